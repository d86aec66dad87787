// The application's local API endpoint over real sockets: a server set up by AppEndpoint, a worker
// thread standing in for the job queues, and the curl command-line client over TLS.
#include "app/app_endpoint.h"
#include "app/testing/recording_app_tracing.h"
#include "app/command_line.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/app_routes.h"
#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "remoting/server/remoting_users.h"
#include "remoting/transports/websocket_frames.h"
#include "remoting/transports/websocket_transport.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

constexpr const char* kToken = "token-for-tests-0123";

// Runs queued jobs one at a time on its own thread, recording where each one was queued.
class Worker {
public:
    Worker() : thread([this] { Run(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
    uint32_t Queue(const std::string& queue, const std::string& source, const std::string& name,
                   std::function<void()> work) {
        std::lock_guard lock(mutex);
        if (refuse) {
            return 0;
        }
        queued.push_back({queue, source, name});
        jobs.push_back(std::move(work));
        wake.notify_all();
        return ++nextId;
    }
    struct Record {
        std::string queue, source, name;
    };
    std::vector<Record> Queued() {
        std::lock_guard lock(mutex);
        return queued;
    }
    void Refuse() {
        std::lock_guard lock(mutex);
        refuse = true;
    }

private:
    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) {
                return;
            }
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::vector<Record> queued;
    uint32_t nextId = 0;
    bool stopping = false;
    bool refuse = false;
    std::thread thread;
};

struct CurlAnswer {
    int status = 0;
    std::string text;
};

class AppEndpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<RemotingServer>();
        endpoint = std::make_unique<AppEndpoint>(*server);
        endpoint->Options().applicationName = "TestApp";
        endpoint->Options().remotingAuthToken = kToken;
        endpoint->Options().identityFolder = dir.Path() + "/identity";
        endpoint->SetJobQueuer([this](const std::string& queue, const std::string& source, const std::string& name,
                                      std::function<void()> work, uint32_t) {
            return worker.Queue(queue, source, name, work);
        });
        endpoint->SetCallerCheck([](const std::string& name) { return name == "qzv-lobby"; });
    }
    void TearDown() override {
        server->Stop(false);
        endpoint.reset();
        server.reset();
    }

    void Start() {
        ASSERT_TRUE(endpoint->InitRemotingSocket());
        DeclareAppRecords(*server);
        endpoint->AddRemotingCalls();
        RegisterRestGetMember(*server, "/veskclient/app-port", endpoint.get(), &AppEndpoint::GetPort)
            .SetHelp("The port.");
        RegisterRestGet(*server, "/qzv-lobby/v2/lobby", [] { return std::string("lobby"); });
        ASSERT_TRUE(endpoint->InitRemotingServer());
        port = endpoint->GetPort();
    }

    CurlAnswer Curl(const std::string& arguments) {
        const std::string command = "curl -s -k --max-time 20 -o /dev/null -w '%{http_code} %{http_version}' " +
                                    arguments + (std::getenv("A4_DEBUG") ? " -v --max-time 3" : " 2>/dev/null");
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            size_t count = 0;
            while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                output.append(buffer, count);
            }
            pclose(pipe);
        }
        CurlAnswer answer;
        answer.status = std::atoi(output.c_str());
        answer.text = output;
        return answer;
    }
    std::string Url(const std::string& path) const {
        return "'https://127.0.0.1:" + std::to_string(port) + path + "'";
    }

    Vesk::Testing::TempDir dir;
    Worker worker;  // outlives the server's calls
    std::unique_ptr<RemotingServer> server;
    std::unique_ptr<AppEndpoint> endpoint;
    uint16_t port = 0;
};

TEST_F(AppEndpointTest, AnswersByCredentialsAndHost) {
    Start();
    ASSERT_NE(port, 0);
    struct Row {
        const char* name;
        std::string arguments;
        int status;
    };
    const std::string auth = std::string("-u vesk:") + kToken + " ";
    const std::vector<Row> rows = {
        {"no credentials", Url("/veskclient/app-port"), 401},
        {"right token", auth + "--http1.1 " + Url("/veskclient/app-port"), 200},
        {"right token over HTTP/2", auth + "--http2 " + Url("/veskclient/app-port"), 200},
        {":authority wrong over HTTP/2", auth + "--http2 -H 'Host: localhost:" + std::to_string(port) + "' " +
                                             Url("/veskclient/app-port"), 403},
        {"wrong password", "-u vesk:nope " + Url("/veskclient/app-port"), 401},
        {"other user", std::string("-u admin:") + kToken + " " + Url("/veskclient/app-port"), 403},
        {"lower-case scheme", "-H 'Authorization: basic dmVzazp4' " + Url("/veskclient/app-port"), 403},
        {"host localhost", auth + "-H 'Host: localhost:" + std::to_string(port) + "' " + Url("/veskclient/app-port"),
         403},
        {"host without port", auth + "-H 'Host: 127.0.0.1' " + Url("/veskclient/app-port"), 403},
        {"token route from outside", auth + "-X PUT " + Url("/veskclient/v1/auth-tokens/abc"), 403},
        {"auth token from outside", auth + Url("/veskclient/auth-token"), 403},
        {"plain http refused", auth + "--max-time 1 'http://127.0.0.1:" + std::to_string(port) + "/veskclient/app-port'", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Curl(row.arguments).status, row.status);
    }
}

// JSON answers, errors included, are compact over both HTTP versions.
TEST_F(AppEndpointTest, JsonAnswersAreCompact) {
    Start();
    for (const char* version : {"--http1.1", "--http2"}) {
        SCOPED_TRACE(version);
        const std::string command = std::string("curl -s -k --max-time 20 ") + version + " -u vesk:" + kToken + " " +
                                    Url("/veskclient/auth-token") + " 2>/dev/null";
        std::string body;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            size_t count = 0;
            while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                body.append(buffer, count);
            }
            pclose(pipe);
        }
        EXPECT_NE(body.find("External requests are unauthorized."), std::string::npos) << body;
        EXPECT_EQ(body.find('\n'), std::string::npos) << body;
    }
}

TEST_F(AppEndpointTest, IdentityIsMadeOnceWithAPrivateKey) {
    Start();
    struct stat keyStat {};
    ASSERT_EQ(::stat((dir.Path() + "/identity/" + AppEndpoint::kKeyFileName).c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
    struct stat folderStat {};
    ASSERT_EQ(::stat((dir.Path() + "/identity").c_str(), &folderStat), 0);
    EXPECT_EQ(folderStat.st_mode & 0777, 0700u);

    std::ifstream first(dir.Path() + "/identity/" + AppEndpoint::kCertificateFileName);
    std::stringstream certificate;
    certificate << first.rdbuf();
    ASSERT_TRUE(AppEndpoint::LoadOrCreateIdentity(dir.Path() + "/identity").HasValue());
    std::ifstream second(dir.Path() + "/identity/" + AppEndpoint::kCertificateFileName);
    std::stringstream again;
    again << second.rdbuf();
    EXPECT_EQ(certificate.str(), again.str());

    // A key readable by others is not trusted: a new pair replaces it.
    ::chmod((dir.Path() + "/identity/" + AppEndpoint::kKeyFileName).c_str(), 0644);
    ASSERT_TRUE(AppEndpoint::LoadOrCreateIdentity(dir.Path() + "/identity").HasValue());
    std::ifstream third(dir.Path() + "/identity/" + AppEndpoint::kCertificateFileName);
    std::stringstream replaced;
    replaced << third.rdbuf();
    EXPECT_NE(certificate.str(), replaced.str());
    ASSERT_EQ(::stat((dir.Path() + "/identity/" + AppEndpoint::kKeyFileName).c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
}

TEST(AppEndpointIdentity, ANewPairIsUsableBeforeItsSyncAndATornPairIsMadeAnew) {
    Vesk::Testing::TempDir dir;
    const std::string folder = dir.Path() + "/identity";
    const std::string keyPath = folder + "/" + AppEndpoint::kKeyFileName;
    const std::string certificatePath = folder + "/" + AppEndpoint::kCertificateFileName;
    const auto read = &Vesk::Testing::TempDir::ReadFile;

    // A new pair is in place (key private) before the sync, which is left to the caller.
    std::vector<std::string> unsynced;
    ASSERT_TRUE(AppEndpoint::LoadOrCreateIdentity(folder, unsynced).HasValue());
    EXPECT_EQ(unsynced, (std::vector<std::string>{keyPath, certificatePath, folder}));
    struct stat keyStat {};
    ASSERT_EQ(::stat(keyPath.c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);
    EXPECT_TRUE(AppEndpoint::SyncIdentityFiles(unsynced));
    const std::string certificate = read(certificatePath);

    // A stored pair is loaded: nothing to sync.
    ASSERT_TRUE(AppEndpoint::LoadOrCreateIdentity(folder, unsynced).HasValue());
    EXPECT_TRUE(unsynced.empty());
    EXPECT_EQ(read(certificatePath), certificate);

    // What a crash before the sync may leave: an empty key, or a key of another pair.
    struct Row {
        const char* name;
        std::function<void()> damage;
    };
    Vesk::Testing::TempDir other;
    std::vector<std::string> otherUnsynced;
    ASSERT_TRUE(AppEndpoint::LoadOrCreateIdentity(other.Path(), otherUnsynced).HasValue());
    const Row rows[] = {
        {"empty key", [&] { std::ofstream(keyPath, std::ios::trunc).close(); }},
        {"empty certificate", [&] { std::ofstream(certificatePath, std::ios::trunc).close(); }},
        {"key of another pair",
         [&] { std::ofstream(keyPath, std::ios::trunc) << read(other.Path() + "/" + AppEndpoint::kKeyFileName); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = read(certificatePath);
        row.damage();
        ASSERT_TRUE(AppEndpoint::LoadOrCreateIdentity(folder, unsynced).HasValue());
        EXPECT_FALSE(unsynced.empty());
        EXPECT_NE(read(certificatePath), before);
        ASSERT_TRUE(AppEndpoint::LoadOrCreateIdentity(folder, unsynced).HasValue());
        EXPECT_TRUE(unsynced.empty());
    }

    EXPECT_FALSE(AppEndpoint::SyncIdentityFiles({dir.Path() + "/missing"}));
}

TEST(AppEndpointIdentity, APairMadeAheadIsStoredOnlyWhenTheFolderHasNone) {
    Vesk::Testing::TempDir dir;
    const std::string folder = dir.Path() + "/identity";
    const std::string certificatePath = folder + "/" + AppEndpoint::kCertificateFileName;
    const auto read = &Vesk::Testing::TempDir::ReadFile;

    // Made ahead while the folder holds nothing (and writing nothing there), then stored as made.
    PreparedIdentitySource prepared = AppEndpoint::PrepareIdentity(folder);
    ASSERT_TRUE(prepared.valid());
    ASSERT_NE(prepared.get(), nullptr);
    EXPECT_TRUE(prepared.get()->failure.empty());
    struct stat info {};
    EXPECT_NE(::stat(certificatePath.c_str(), &info), 0);
    std::vector<std::string> unsynced;
    auto identity = AppEndpoint::LoadOrCreateIdentity(folder, unsynced, prepared);
    ASSERT_TRUE(identity.HasValue());
    EXPECT_EQ(identity.GetValue(), prepared.get()->identity);
    EXPECT_EQ(read(certificatePath), prepared.get()->certificateText);
    EXPECT_FALSE(unsynced.empty());

    // A stored pair needs none; one made ahead anyway is left unused.
    EXPECT_FALSE(AppEndpoint::PrepareIdentity(folder).valid());
    auto again = AppEndpoint::LoadOrCreateIdentity(folder, unsynced, std::async(std::launch::deferred, [] {
                                                       return AppEndpoint::MakePreparedIdentity();
                                                   }).share());
    ASSERT_TRUE(again.HasValue());
    EXPECT_TRUE(unsynced.empty());
    EXPECT_EQ(read(certificatePath), prepared.get()->certificateText);

    // A pair that could not be made ahead fails the load and stores nothing.
    Vesk::Testing::TempDir empty;
    auto failed = std::make_shared<PreparedIdentity>();
    failed->failure = "Couldn't generate the server key";
    std::promise<std::shared_ptr<const PreparedIdentity>> promise;
    promise.set_value(failed);
    auto refused = AppEndpoint::LoadOrCreateIdentity(empty.Path() + "/identity", unsynced, promise.get_future().share());
    ASSERT_TRUE(refused.IsFailed());
    EXPECT_STREQ(refused.GetFailure().GetMessage(), "Couldn't generate the server key");
    EXPECT_NE(::stat((empty.Path() + "/identity/" + AppEndpoint::kKeyFileName).c_str(), &info), 0);
}

TEST_F(AppEndpointTest, TokensRegisteredInProcessAreAccepted) {
    Start();
    const std::string url = Url("/veskclient/app-port");
    EXPECT_TRUE(endpoint->RegisterAuthToken(nullptr, "second").IsOk());
    RemotingResult again = endpoint->RegisterAuthToken(nullptr, "second");
    EXPECT_EQ(again.GetResponseInfo().statusCode, 409);
    EXPECT_EQ(again.GetErrorMessage(), "AuthToken already exists.");
    EXPECT_EQ(Curl("-u vesk:second " + url).status, 200);

    endpoint->AddAcceptedPassword("lockfile-password");
    EXPECT_EQ(Curl("-u vesk:lockfile-password " + url).status, 200);

    EXPECT_TRUE(endpoint->UnregisterAuthToken(nullptr, kToken).IsOk());
    EXPECT_EQ(Curl(std::string("-u vesk:") + kToken + " " + url).status, 401);
    RemotingResult missing = endpoint->UnregisterAuthToken(nullptr, kToken);
    EXPECT_EQ(missing.GetResponseInfo().statusCode, 404);
    EXPECT_EQ(missing.GetErrorMessage(), "AuthToken not found.");
}

TEST_F(AppEndpointTest, CallsAreQueuedByFirstPathSegment) {
    Start();
    const std::string auth = std::string("-u vesk:") + kToken + " ";
    EXPECT_EQ(Curl(auth + "-H 'x-vesk-source: qzv-lobby' " + Url("/qzv-lobby/v2/lobby")).status, 200);
    EXPECT_EQ(Curl(auth + "-H 'x-vesk-source: made-up' " + Url("/veskclient/app-port")).status, 200);
    const auto queued = worker.Queued();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].queue, "qzv-lobby");
    EXPECT_EQ(queued[0].source, "qzv-lobby");
    EXPECT_EQ(queued[0].name, "GET /qzv-lobby/v2/lobby");
    EXPECT_EQ(queued[1].queue, "veskclient");
    EXPECT_EQ(queued[1].source, "external");  // unknown caller names are not taken

    // Job names never carry an auth token.
    EXPECT_EQ(Curl(auth + "-X PUT " + Url("/veskclient/v1/auth-tokens/s3cret")).status, 403);
    const auto named = worker.Queued();
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[2].queue, "veskclient");
    EXPECT_EQ(named[2].name, "PUT /veskclient/v1/auth-tokens/<redacted>");

    // Nothing can be queued any more: the call is still answered.
    worker.Refuse();
    EXPECT_EQ(Curl(auth + Url("/veskclient/app-port")).status, 503);
}

// Each call leaves a start and an end record, the path of the start redacted like the job name.
TEST_F(AppEndpointTest, CallsLeaveStartAndEndRecords) {
    RecordingAppTracing tracing;
    uint32_t nextJob = 100;
    uint64_t nextNumber = 7;
    endpoint->SetCallTracing(EndpointCallTracing{[&] { return nextJob++; }, [&] { return nextNumber++; },
                                                 [&] { return static_cast<AppTracing*>(&tracing); }});
    Start();
    const std::string auth = std::string("-u vesk:") + kToken + " ";
    EXPECT_EQ(Curl(auth + Url("/qzv-lobby/v2/lobby")).status, 200);
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return tracing.Calls().size() >= 2; }));
    const auto calls = tracing.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "call-start 7 2 /qzv-lobby/v2/lobby job=100 connection=yes");
    EXPECT_EQ(calls[1], "call-end 7 200 ok value");

    // Later calls leave nothing of earlier ones in their records: a token redacted, then a
    // shorter path.
    EXPECT_EQ(Curl(auth + "-X PUT " + Url("/veskclient/v1/auth-tokens/s3cret")).status, 403);
    EXPECT_EQ(Curl(auth + Url("/veskclient/app-port")).status, 200);
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] { return tracing.Calls().size() >= 6; }));
    const auto later = tracing.Calls();
    ASSERT_EQ(later.size(), 6u);
    EXPECT_EQ(later[2], "call-start 8 7 /veskclient/v1/auth-tokens/<redacted> job=101 connection=yes");
    EXPECT_EQ(later[4], "call-start 9 2 /veskclient/app-port job=102 connection=yes");
    EXPECT_EQ(later[5], "call-end 9 200 ok value");
}

TEST_F(AppEndpointTest, PlainFormServesHttp) {
    endpoint->Options().useHttp = true;
    Start();
    const std::string auth = std::string("-u vesk:") + kToken + " ";
    EXPECT_EQ(Curl(auth + "'http://127.0.0.1:" + std::to_string(port) + "/veskclient/app-port'").status, 200);
    EXPECT_EQ(Curl(auth + Url("/veskclient/app-port")).status, 200);
}

TEST_F(AppEndpointTest, DeveloperModeAcceptsTheDocumentPassword) {
    endpoint->Options().developerMode = true;
    Start();
    EXPECT_EQ(Curl(std::string("-u vesk:") + kDefaultApiDocsBrowserPassword + " " + Url("/veskclient/app-port")).status,
              200);
    EXPECT_EQ(Curl(std::string("-u vesk:") + kToken + " " + Url("/veskclient/app-port")).status, 200);
}

// The hook's checks in order: transport, host, authorization scheme and user (the password is the
// server's to check). Status 0: the request goes on to the server's authorisation.
TEST(AppEndpointHook, AnswersByTransportHostAndCredentials) {
    const std::string valid = "Basic " + Base64Encode(std::string("vesk:any-password"));
    struct Row {
        const char* name;
        std::string listenAddress;
        bool useHttp;
        bool insecure;
        RemotingStringMap headers;
        int32_t status;
    };
    const std::vector<Row> rows = {
        {"plain connection without --use-http", "127.0.0.1", false, false,
         {{"host", "127.0.0.1:5000"}, {"authorization", valid}}, 403},
        {"right host and user", "127.0.0.1", true, false, {{"host", "127.0.0.1:5000"}, {"authorization", valid}}, 0},
        {"no authorization", "127.0.0.1", true, false, {{"host", "127.0.0.1:5000"}}, 401},
        {"host localhost", "127.0.0.1", true, false, {{"host", "localhost:5000"}, {"authorization", valid}}, 403},
        {"host without port", "127.0.0.1", true, false, {{"host", "127.0.0.1"}, {"authorization", valid}}, 403},
        {"port with a digit more", "127.0.0.1", true, false, {{"host", "127.0.0.1:50000"}, {"authorization", valid}}, 403},
        {"port with a digit less", "127.0.0.1", true, false, {{"host", "127.0.0.1:500"}, {"authorization", valid}}, 403},
        {"other loopback address", "127.0.0.1", true, false, {{"host", "127.0.0.2:5000"}, {"authorization", valid}}, 403},
        {"no host", "127.0.0.1", true, false, {{"authorization", valid}}, 403},
        {":authority wins over a wrong host", "127.0.0.1", true, false,
         {{":authority", "127.0.0.1:5000"}, {"host", "evil:1"}, {"authorization", valid}}, 0},
        {"wrong :authority over a right host", "127.0.0.1", true, false,
         {{":authority", "evil:1"}, {"host", "127.0.0.1:5000"}, {"authorization", valid}}, 403},
        {"host unchecked on another listen address", "0.0.0.0", true, false,
         {{"host", "evil:1"}, {"authorization", valid}}, 0},
        {"host and transport unchecked when insecure", "127.0.0.1", false, true, {{"authorization", valid}}, 0},
        {"lower-case scheme", "127.0.0.1", true, false,
         {{"host", "127.0.0.1:5000"}, {"authorization", "basic " + Base64Encode(std::string("vesk:x"))}}, 403},
        {"other user", "127.0.0.1", true, false,
         {{"host", "127.0.0.1:5000"}, {"authorization", "Basic " + Base64Encode(std::string("admin:x"))}}, 403},
        {"not base64", "127.0.0.1", true, false, {{"host", "127.0.0.1:5000"}, {"authorization", "Basic !!!"}}, 403},
    };
    RemotingServer server;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppEndpoint endpoint(server);
        endpoint.Options().appPort = 5000;
        endpoint.Options().listenAddress = row.listenAddress;
        endpoint.Options().useHttp = row.useHttp;
        endpoint.Options().insecure = row.insecure;
        HttpBaseTransportRequest request;
        request.method = kHttpMethodGet;
        request.uri = "/veskclient/app-port";
        request.headers = row.headers;
        HttpBaseTransportResponse response;
        endpoint.PreRequestHook(response, request);
        EXPECT_EQ(response.status, row.status);
        const auto challenge = response.headers.find("www-authenticate");
        EXPECT_EQ(challenge != response.headers.end(), row.status == 401);
        if (challenge != response.headers.end()) {
            EXPECT_EQ(challenge->second, "Basic realm=\"VeskRemoting\"");
        }
        EXPECT_EQ(request.headers.count("session"), 0u);  // the password is not handed to handlers
    }
}

// Captures the log lines of a test with their level and categories.
class EndpointLogCapture {
public:
    struct Line {
        uint32_t level;
        uint64_t categories;
        std::string text;
    };
    EndpointLogCapture() {
        Lines().clear();
        SetLogWriter(&Write);
    }
    ~EndpointLogCapture() { SetLogWriter(nullptr); }
    static std::vector<Line> Taken() {
        std::lock_guard<std::mutex> guard(Mutex());
        return Lines();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Line>& Lines() {
        static std::vector<Line> lines;
        return lines;
    }
    static void Write(uint32_t level, uint64_t categories, const char* format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
        std::vsnprintf(text.data(), text.size() + 1, format, args);
        std::lock_guard<std::mutex> guard(Mutex());
        Lines().push_back({level, categories, std::move(text)});
    }
};

TEST(AppEndpointLogHooks, WebSocketCloseAndInvalidMessage) {
    {
        EndpointLogCapture capture;
        AppEndpoint::LogWebSocketClose({true, "Normal", "bye"});
        AppEndpoint::LogWebSocketClose({false, "ProtocolError", ""});
        const auto lines = EndpointLogCapture::Taken();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "RemotingServerWebSocketTransport: Closing: Normal - \"bye\"");
        EXPECT_EQ(lines[0].level, uint32_t(kLogLevelOkay));
        EXPECT_EQ(lines[0].categories, kLogCategoryGen | kLogCategoryNet);
        EXPECT_EQ(lines[1].text, "RemotingServerWebSocketTransport: Closing: ProtocolError");
        EXPECT_EQ(lines[1].level, uint32_t(kLogLevelError));
        EXPECT_EQ(lines[1].categories, kLogCategoryDbg | kLogCategoryNet);
    }
    EndpointLogCapture capture;
    WebSocketInvalidMessage message;
    message.failure = kWebSocketFailureValidateUtf8;
    message.messageType = kWebSocketMessageText;
    message.context = kWebSocketContextReceive;
    message.data = std::string(3000, '\xff');  // 4000 characters of base64
    AppEndpoint::LogWebSocketInvalidMessage(message);
    const auto lines = EndpointLogCapture::Taken();
    ASSERT_EQ(lines.size(), 4u);
    const std::string prefix = "RemotingServerWebSocketTransport: Invalid Message";
    EXPECT_EQ(lines[0].text, prefix + ": Receive - Text - ValidateUtf8");
    EXPECT_EQ(lines[1].text, prefix + ": Base64 encoded chunks follow.");
    const std::string encoded = Base64Encode(message.data);
    EXPECT_EQ(lines[2].text, prefix + ": " + encoded.substr(0, 2048));
    EXPECT_EQ(lines[3].text, prefix + ": " + encoded.substr(2048));
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].level, uint32_t(kLogLevelError));
        EXPECT_EQ(lines[i].categories, i < 2 ? (kLogCategoryDbg | kLogCategoryNet) : kLogCategoryDbg);
    }
}

TEST(AppEndpointHelpers, PathsTokensAndStatuses) {
    struct Row {
        std::string path, queue;
    };
    for (const Row& row : std::vector<Row>{{"/qzv-lobby/v2/lobby", "qzv-lobby"},
                                           {"/swagger/v3/openapi.json", "swagger"},
                                           {"/x", ""},
                                           {"/", ""},
                                           {"", ""}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(AppEndpoint::QueueNameFromPath(row.path), row.queue);
    }
    EXPECT_EQ(AppEndpoint::RedactPath("/veskclient/v1/auth-tokens/s3cret"), "/veskclient/v1/auth-tokens/<redacted>");
    EXPECT_EQ(AppEndpoint::RedactPath("/veskclient/v1/auth-tokens/s3cret?x=1"),
              "/veskclient/v1/auth-tokens/<redacted>?x=1");
    EXPECT_EQ(AppEndpoint::RedactPath("/qzv-lobby/v2/lobby"), "/qzv-lobby/v2/lobby");

    const std::string token = MakeRandomToken();
    EXPECT_EQ(token.size(), 22u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_NE(token, MakeRandomToken());

    RemotingResult empty;
    EXPECT_EQ(AppEndpoint::EffectiveStatus(kHttpMethodPut, empty), 201);
    EXPECT_EQ(AppEndpoint::EffectiveStatus(kHttpMethodPost, empty), 204);
    RemotingResult valued;
    valued.value.SetUnsigned(3);
    EXPECT_EQ(AppEndpoint::EffectiveStatus(kHttpMethodGet, valued), 200);
    valued.GetResponseInfo().statusCode = 202;
    EXPECT_EQ(AppEndpoint::EffectiveStatus(kHttpMethodGet, valued), 202);
}

}  // namespace
}  // namespace Vesk::Client
