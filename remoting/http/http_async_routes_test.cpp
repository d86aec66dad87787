// Asynchronous operations over HTTP/1.1 end to end: a real server on 127.0.0.1:0 with an
// asynchronous demo function, driven by the curl command-line client.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/binding/binding_event.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/server/testing/remoting_test_dispatcher.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/http/http_transport.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_users.h"

namespace Vesk {
namespace {

constexpr const char* kToken = "async-token";
constexpr const char* kOtherPassword = "other-password";

class TestCryptoProvider final : public RemotingCryptoProvider {
public:
    bool MatchesPublicKey(const std::vector<RemotingPublicKey>&, const evp_pkey_st*) const override { return false; }
    std::string DerivePasswordDigest(const RemotingUser&, const char* password, const std::string& digestName,
                                     int32_t iterations) const override {
        return digestName + ":" + std::to_string(iterations) + ":" + password;
    }
};

using Dispatcher = Testing::RemotingTestDispatcher;

struct CurlAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    BindingProperty Json() const {
        BindingResult parsed = ParseJsonToBindingProperty(body);
        EXPECT_TRUE(parsed.ok) << body;
        return parsed.value;
    }
};

CurlAnswer ParseCurlOutput(const std::string& output) {
    CurlAnswer answer;
    size_t position = 0;
    for (;;) {
        const size_t headEnd = output.find("\r\n\r\n", position);
        if (output.compare(position, 5, "HTTP/") != 0 || headEnd == std::string::npos) {
            break;
        }
        const std::string head = output.substr(position, headEnd - position);
        position = headEnd + 4;
        answer.status = std::atoi(head.c_str() + head.find(' ') + 1);
        answer.headers.clear();
        for (size_t line = head.find("\r\n"); line != std::string::npos;) {
            const size_t next = head.find("\r\n", line + 2);
            const std::string field = head.substr(line + 2, next == std::string::npos ? next : next - line - 2);
            const size_t colon = field.find(':');
            if (colon != std::string::npos) {
                std::string name = field.substr(0, colon);
                for (char& c : name) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                answer.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
            }
            line = next;
        }
        if (answer.status >= 200) {
            break;
        }
    }
    answer.body = output.substr(position);
    return answer;
}

class HttpAsyncRoutesTest : public ::testing::Test {
protected:
    void SetUp() override { StartServer(HttpTransportOptions{}); }

    void TearDown() override { StopServer(); }

    void StopServer() {
        if (server) {
            server->Stop(false);
            server.reset();
        }
    }

    void StartServer(const HttpTransportOptions& options) {
        StopServer();
        server = std::make_unique<RemotingServer>();
        ASSERT_TRUE(server->Bind("127.0.0.1", 0));
        server->Initialize();
        accepted = std::make_shared<RemotingAcceptedDigests>();
        auto context = MakeApplicationRegistrationContext(&provider, accepted);
        ASSERT_TRUE(context.has_value());
        server->SetRegistrationContext(*context);
        // Two credentials of the user: the token, and a second password that stands for another
        // caller (the browser password of the application's settings).
        RemotingApplicationAuthSettings settings;
        settings.remotingAuthToken = kToken;
        settings.apiDocsBrowserSupport = true;
        settings.apiDocsBrowserPassword = kOtherPassword;
        AddApplicationDigests(*server, *accepted, settings);
        RegisterAsyncDemo();
        server->SetRequestCallback(dispatcher.Callback());
        server->AddTransportFactory(std::make_unique<HttpTransportFactory>(options, false, false));
        ASSERT_TRUE(server->Start());
        port = ntohs(server->GetBoundAddress().sin_port);
    }

    // POST /demo/v1/jobs starts an operation owned by the caller and answers its token; the test
    // finishes it with Finish.
    void RegisterAsyncDemo() {
        using Request = HttpBaseTransportRequest;
        RemotingServer* owner = server.get();
        RemotingFunctionRegistrar jobs = DeclareRoute<RemotingResult(const Request*)>(
            *server, *server, kHttpMethodPost, "/demo/v1/jobs", [this, owner](const Request* request) {
                auto operation = std::make_unique<BindingAsyncOperation>();
                const uint32_t token = nextToken.fetch_add(1);
                operation->token = token;
                operation->owner = request != nullptr ? request->callerKey : std::string();
                operation->lastUpdate = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count();
                operation->cancelHandler = [this](uint32_t) { ++cancelCalls; };
                if (!owner->AddAsyncOperation(std::move(operation))) {
                    RemotingResult failed;
                    failed.SetError("token in use");
                    return failed;
                }
                BindingProperty value;
                value.SetUnsigned(token);
                return RemotingResult(std::move(value));
            });
        jobs.GetFunction()->async = true;
    }

    void Finish(uint32_t token, bool succeeded) {
        BindingAsyncOperationRef operation = server->FindAsyncOperation(token);
        ASSERT_TRUE(operation);
        std::lock_guard lock(operation->mutex);
        if (succeeded) {
            BindingProperty value;
            value["answer"].SetSigned(42);
            operation->result = BindingResult(std::move(value));
        } else {
            operation->result = BindingResult::Failed("job broke");
        }
        operation->state.store(static_cast<int32_t>(succeeded ? BindingAsyncState::Succeeded : BindingAsyncState::Failed));
    }

    CurlAnswer Curl(const std::string& method, const std::string& path, const char* password = kToken) {
        const std::string command = "curl -s -i --max-time 20 -u vesk:" + std::string(password) + " -X " + method +
                                    " 'http://127.0.0.1:" + std::to_string(port) + path + "' 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t count = 0;
            while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                output.append(buffer, count);
            }
            pclose(pipe);
        }
        return ParseCurlOutput(output);
    }

    // Starts an operation; its token from the answer's location.
    uint32_t Start(const std::string& base = "/") {
        CurlAnswer started = Curl("POST", base + "demo/v1/jobs");
        EXPECT_EQ(started.status, 202);
        const std::string prefix = base + "async/v1/status/";
        EXPECT_EQ(started.headers["location"].rfind(prefix, 0), 0u) << started.headers["location"];
        const uint32_t token = static_cast<uint32_t>(std::stoul(started.headers["location"].substr(prefix.size())));
        EXPECT_EQ(started.Json().GetUnsignedOr(0), token);
        return token;
    }

    TestCryptoProvider provider;
    std::shared_ptr<RemotingAcceptedDigests> accepted;
    Dispatcher dispatcher;
    std::unique_ptr<RemotingServer> server;
    uint16_t port = 0;
    std::atomic<uint32_t> nextToken{1000};
    std::atomic<int> cancelCalls{0};
};

TEST_F(HttpAsyncRoutesTest, RoutesAreDeclaredWithTheirNamesAndTags) {
    struct Row {
        const char* name;
        int32_t method;
        const char* path;
    };
    for (const Row& row : {Row{"HttpAsyncStatus", kHttpMethodGet, "/async/v1/status/{asyncToken}"},
                           Row{"HttpAsyncDelete", kHttpMethodDelete, "/async/v1/status/{asyncToken}"},
                           Row{"HttpAsyncResult", kHttpMethodGet, "/async/v1/result/{asyncToken}"}}) {
        SCOPED_TRACE(row.name);
        BindingFunction* function = server->FindFunction(row.name);
        ASSERT_NE(function, nullptr);
        const RemotingFunctionInfo* info = server->FindFunctionInfo(function);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->httpMethod, row.method);
        EXPECT_EQ(info->path, row.path);
        EXPECT_EQ(function->tags, (std::vector<std::string>{"$builtin", "http", "async"}));
        EXPECT_TRUE(function->threadSafe);
        ASSERT_EQ(function->arguments.size(), 1u);
        EXPECT_EQ(function->arguments[0].name, "asyncToken");
        EXPECT_EQ(info->ArgumentLocation(0), kArgumentLocationPath);
    }
}

TEST_F(HttpAsyncRoutesTest, StatusPollResultAndDelete) {
    const uint32_t token = Start();
    const std::string id = std::to_string(token);

    CurlAnswer running = Curl("GET", "/async/v1/status/" + id);
    EXPECT_EQ(running.status, 200);
    EXPECT_EQ(running.headers["location"], "/async/v1/result/" + id);
    EXPECT_EQ(running.Json().GetMember("asyncToken").GetUnsignedOr(0), token);
    EXPECT_EQ(running.Json().GetMember("state").ToString(), "Running");

    CurlAnswer early = Curl("GET", "/async/v1/result/" + id);
    EXPECT_EQ(early.status, 303);
    EXPECT_EQ(early.headers["location"], "/async/v1/status/" + id);
    EXPECT_EQ(early.Json().GetMember("message").ToString(), "The asynchronous operation is still in progress.");

    Finish(token, true);
    CurlAnswer finished = Curl("GET", "/async/v1/status/" + id);
    EXPECT_EQ(finished.status, 303);
    EXPECT_EQ(finished.headers["location"], "/async/v1/result/" + id);
    EXPECT_EQ(finished.Json().GetMember("state").ToString(), "Succeeded");

    CurlAnswer result = Curl("GET", "/async/v1/result/" + id);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.Json().GetMember("answer").ToInt64Or(0), 42);

    EXPECT_EQ(Curl("DELETE", "/async/v1/status/" + id).status, 204);
    EXPECT_EQ(Curl("DELETE", "/async/v1/status/" + id).status, 404);
    CurlAnswer gone = Curl("GET", "/async/v1/status/" + id);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.Json().GetMember("message").ToString(), "Unknown asynchronous operation.");
    EXPECT_EQ(Curl("GET", "/async/v1/result/" + id).status, 404);
}

TEST_F(HttpAsyncRoutesTest, FailedOperationAnswersItsStoredFailure) {
    const uint32_t token = Start();
    Finish(token, false);
    CurlAnswer result = Curl("GET", "/async/v1/result/" + std::to_string(token));
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.Json().GetMember("message").ToString(), "job broke");
}

TEST_F(HttpAsyncRoutesTest, DeletingARunningOperationAsksItToCancel) {
    const uint32_t token = Start();
    const std::string id = std::to_string(token);
    EXPECT_EQ(Curl("DELETE", "/async/v1/status/" + id).status, 202);
    EXPECT_EQ(cancelCalls.load(), 1);
    CurlAnswer cancelling = Curl("GET", "/async/v1/status/" + id);
    EXPECT_EQ(cancelling.status, 200);
    EXPECT_EQ(cancelling.Json().GetMember("state").ToString(), "Cancelling");
}

TEST_F(HttpAsyncRoutesTest, AnotherCallerCannotSeeTheOperation) {
    const uint32_t token = Start();
    const std::string id = std::to_string(token);
    Finish(token, true);
    CurlAnswer status = Curl("GET", "/async/v1/status/" + id, kOtherPassword);
    EXPECT_EQ(status.status, 404);
    EXPECT_EQ(status.Json().GetMember("message").ToString(), "Unknown asynchronous operation.");
    EXPECT_EQ(Curl("GET", "/async/v1/result/" + id, kOtherPassword).status, 404);
    EXPECT_EQ(Curl("DELETE", "/async/v1/status/" + id, kOtherPassword).status, 404);
    // The owner still has it, untouched.
    EXPECT_EQ(Curl("GET", "/async/v1/result/" + id).status, 200);
    EXPECT_EQ(Curl("DELETE", "/async/v1/status/" + id).status, 204);
}

TEST_F(HttpAsyncRoutesTest, LocationsFollowTheBaseUri) {
    HttpTransportOptions options;
    options.baseUri = "/api";
    StartServer(options);
    const uint32_t token = Start("/api/");
    const std::string id = std::to_string(token);
    CurlAnswer running = Curl("GET", "/api/async/v1/status/" + id);
    EXPECT_EQ(running.status, 200);
    EXPECT_EQ(running.headers["location"], "/api/async/v1/result/" + id);
    EXPECT_EQ(Curl("GET", "/api/async/v1/result/" + id).headers["location"], "/api/async/v1/status/" + id);
}

}  // namespace
}  // namespace Vesk
