#include "Ecosystem/ServicesAPI/services_http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_message.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk::ServicesAPI {
namespace {

using Testing::Connection;
using Testing::LoopbackServer;
using Testing::TestCertificateAuthority;

using SeenRequest = Vesk::Testing::HttpRequest;

std::string Gzip(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(compressBound(static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Reply(int status, const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// A fake of an online service on 127.0.0.1 over TLS with the test authority's certificate.
class FakeService {
public:
    FakeService()
        : certificate(TestCertificateAuthority::Shared().IssueServerCertificate()),
          server([this](Connection& connection) { Serve(connection); },
                 Testing::TlsServerOptions::From(certificate))
    {
    }

    std::string Url(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
    std::vector<SeenRequest> Requests()
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }
    std::atomic<bool> holdSlow{true};

private:
    void Serve(Connection& connection)
    {
        for (;;) {
            auto read = Vesk::Testing::ReadHttpRequest(connection);
            if (!read)
                return;
            SeenRequest request = std::move(*read);
            {
                std::lock_guard<std::mutex> guard(lock);
                requests.push_back(request);
            }
            const std::string target = request.target.substr(0, request.target.find('?'));
            std::string answer;
            if (target == "/body")
                answer = Reply(200, "{\"name\":\"value\"}", "x-vesk-edge-trace-id: trace-1\r\n");
            else if (target == "/status/404")
                answer = Reply(404, "{\"errorCode\":\"NOT_FOUND\"}");
            else if (target == "/status/404-empty")
                answer = Reply(404, "");
            else if (target == "/status/204")
                answer = "HTTP/1.1 204 No Content\r\n\r\n";
            else if (target == "/status/304")
                answer = "HTTP/1.1 304 Not Modified\r\n\r\n";
            else if (target == "/status/500-long")
                answer = Reply(500, std::string(5000, 'x'));
            else if (target == "/redirect")
                answer = Reply(302, "", "Location: /body\r\n");
            else if (target == "/gzip")
                answer = Reply(200, Gzip("packed body"), "Content-Encoding: gzip\r\n");
            else if (target == "/slow") {
                Testing::WaitFor([this] { return !holdSlow.load(); }, std::chrono::seconds(20));
                answer = Reply(200, "late");
            } else
                answer = Reply(200, request.method + " " + request.body);
            if (!connection.Write(answer))
                return;
        }
    }

    Testing::ServerCertificate certificate;
    std::mutex lock;
    std::vector<SeenRequest> requests;
    LoopbackServer server;
};

ServicesHttpTrust TestTrust()
{
    ServicesHttpTrust trust;
    trust.loadSystemRoots = false;
    trust.extraTrustedPem = TestCertificateAuthority::Shared().CertificatePem();
    return trust;
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ServicesHttpClientTest : public ::testing::Test {
protected:
    // Runs updates as the services thread does until the promise has been processed.
    template <typename T>
    void Drive(Promise<T>& promise, bool& done)
    {
        (void)promise;
        ASSERT_TRUE(Testing::WaitFor(
            [&] {
                client->ProcessCompletions();
                context.Process(true);
                return done;
            },
            std::chrono::seconds(30)));
    }

    struct Outcome {
        bool done = false;
        bool resolved = false;
        std::string body;
        int32_t code = 0;
        std::string message;
        std::string bodyDetail;
    };

    Outcome Run(const std::string& url, const char* method = "GET", std::optional<std::string> body = std::nullopt)
    {
        Outcome outcome;
        Promise<std::string>& reply = client->MakeRequestDefaultHeaders(context, url, method, body);
        reply.Then([&](std::string& text) {
                 outcome.resolved = true;
                 outcome.body = text;
                 outcome.done = true;
             })
            ->Catch([&](Failure&) {});
        reply.Catch([&](Failure& failure) {
            outcome.code = failure.GetCode();
            outcome.message = failure.GetMessage();
            if (failure.GetDetails().count("body"))
                outcome.bodyDetail = failure.GetDetails().at("body").text;
            outcome.done = true;
        });
        Drive(reply, outcome.done);
        return outcome;
    }

    PromiseRegistry registry;
    PromiseContext context;
    std::unique_ptr<ServicesHttpClientImpl> client = std::make_unique<ServicesHttpClientImpl>(TestTrust());
    FakeService service;
};

TEST_F(ServicesHttpClientTest, AnswersBecomeBodiesOrFailures)
{
    struct Row {
        const char* name;
        std::string url;
        bool resolved;
        std::string body;  // or the failure message
        int32_t code;
    };
    const std::string refused = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/body";
    const Row rows[] = {
        {"body", service.Url("/body"), true, "{\"name\":\"value\"}", 0},
        {"redirect followed", service.Url("/redirect"), true, "{\"name\":\"value\"}", 0},
        {"gzip decoded", service.Url("/gzip"), true, "packed body", 0},
        {"204 without body", service.Url("/status/204"), true, "", 0},
        {"404 with body", service.Url("/status/404"), false,
         "Request failed with HTTP code 404: {\"errorCode\":\"NOT_FOUND\"}", 404},
        {"404 without body", service.Url("/status/404-empty"), false, "Request failed with HTTP code 404: ", 404},
        // A final 3xx is no success: there is no service answer to decode.
        {"304", service.Url("/status/304"), false, "Request failed with HTTP code 304: ", 304},
        {"long body cut", service.Url("/status/500-long"), false,
         "Request failed with HTTP code 500: " + std::string(kFailureBodyLimit, 'x') + "...", 500},
        {"refused port", refused, false, "Request failed with error code 7: ", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = Run(row.url);
        ASSERT_TRUE(outcome.done);
        EXPECT_EQ(outcome.resolved, row.resolved);
        if (row.resolved) {
            EXPECT_EQ(outcome.body, row.body);
        } else if (row.code == 7) {
            EXPECT_EQ(outcome.message.rfind(row.body, 0), 0u) << outcome.message;
            EXPECT_GT(outcome.message.size(), row.body.size());  // the transport's error text
            EXPECT_EQ(outcome.code, 7);
        } else {
            EXPECT_EQ(outcome.message, row.body);
            EXPECT_EQ(outcome.code, row.code);
            const std::string quoted = row.body.substr(row.body.find(": ") + 2);
            EXPECT_EQ(outcome.bodyDetail, quoted);
        }
    }
    EXPECT_EQ(client->PendingCount(), 0u);
}

TEST_F(ServicesHttpClientTest, DefaultHeadersFollowTheSessionTokenAndEmptyBodiesAreNotSent)
{
    int published = 0;
    client->GetDefaultHeadersObservable().AddObserver(
        [&](const std::optional<HeaderList>&, uint32_t) { ++published; });
    ApplyBearerHeaders(*client, std::string("token-1"));
    EXPECT_EQ(published, 1);
    Outcome posted = Run(service.Url("/echo"), "POST", std::string("{\"a\":1}"));
    EXPECT_EQ(posted.body, "POST {\"a\":1}");
    Outcome emptyBody = Run(service.Url("/echo"), "PUT", std::string());
    EXPECT_EQ(emptyBody.body, "PUT ");

    ApplyBearerHeaders(*client, std::nullopt);  // signed out: the token must not travel on
    Outcome afterSignOut = Run(service.Url("/echo"));
    EXPECT_EQ(published, 2);

    const std::vector<SeenRequest> seen = service.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer token-1");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[0].headers.at("accept"), "application/json");
    EXPECT_EQ(seen[1].headers.count("content-length") ? seen[1].headers.at("content-length") : "0", "0");
    EXPECT_EQ(seen[2].headers.count("authorization"), 0u);
}

TEST_F(ServicesHttpClientTest, CancelledContextDropsTheAnswerAndShutdownCancels)
{
    bool ran = false;
    Promise<std::string>& slow = client->MakeRequestDefaultHeaders(context, service.Url("/slow"), "GET", std::nullopt);
    slow.Then([&](std::string&) { ran = true; })->Catch([&](Failure&) { ran = true; });
    slow.Catch([&](Failure&) { ran = true; });
    EXPECT_EQ(client->PendingCount(), 1u);
    context.CancelAll();
    EXPECT_EQ(client->PendingCount(), 0u);
    service.holdSlow = false;
    // The answer arrives later and finds nothing to settle.
    const Outcome next = Run(service.Url("/body"));
    EXPECT_TRUE(next.resolved);
    EXPECT_FALSE(ran);

    // A request still running when the client goes: its promise is dropped with the entry.
    service.holdSlow = true;
    client->MakeRequestDefaultHeaders(context, service.Url("/slow"), "GET", std::nullopt);
    client.reset();
    service.holdSlow = false;
    context.CancelAll();
}

std::mutex g_logLock;
std::vector<std::string> g_logLines;

void CaptureLog(uint32_t, uint64_t, const char* format, va_list args)
{
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> guard(g_logLock);
    const std::string line(buffer);
    if (line.rfind("HttpClient: ", 0) == 0 || line.rfind("CertBundle: ", 0) == 0)
        g_logLines.emplace_back(buffer);
}

TEST_F(ServicesHttpClientTest, SuccessLogNamesServiceMethodAndTraceButNoPathOrQuery)
{
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        g_logLines.clear();
    }
    SetLogWriter(&CaptureLog);
    const Outcome outcome = Run(service.Url("/body?puuid=secret-id"));
    SetLogWriter(nullptr);
    EXPECT_EQ(service.Requests().back().target, "/body?puuid=secret-id");
    std::lock_guard<std::mutex> guard(g_logLock);
    ASSERT_EQ(g_logLines.size(), 1u);
    EXPECT_EQ(g_logLines[0], "HttpClient: MakeRequest: HttpRequest: {\"url\":\"" + service.Url("") +
                                 "\",\"method\":\"GET\",\"traceId\":\"trace-1\"}");
}

TEST_F(ServicesHttpClientTest, FuturesClientGetsItsResultOnAnyThread)
{
    ServicesHttpClientFuturesImpl futures(TestTrust());
    futures.SetDefaultHeaders({{"Authorization", "Bearer f"}});
    auto ok = futures.MakeRequestDefaultHeaders(service.Url("/body"), "GET", std::nullopt);
    ASSERT_TRUE(ok.IsReady());  // no later update is needed
    auto body = ok.Get();
    ASSERT_TRUE(body.HasValue());
    EXPECT_EQ(*body, "{\"name\":\"value\"}");
    auto missing = futures.MakeRequest(service.Url("/status/404"), "GET", std::nullopt, {});
    auto failure = missing.Get();
    ASSERT_TRUE(failure.IsFailed());
    EXPECT_EQ(failure.GetFailure().GetCode(), 404);
    EXPECT_EQ(service.Requests().front().headers.at("authorization"), "Bearer f");
}

TEST(ServicesHttpFailureTest, ResponsesMapToTheirFailures)
{
    struct Row {
        const char* name;
        HttpResponse response;
        int32_t code;
        const char* message;  // null: no failure
    };
    auto make = [](bool cancelled, int32_t curlCode, int32_t status, std::string body, std::string error) {
        HttpResponse response;
        response.cancelled = cancelled;
        response.curlCode = curlCode;
        response.status = status;
        response.body = std::move(body);
        response.error = std::move(error);
        return response;
    };
    const Row rows[] = {
        {"200", make(false, 0, 200, "{}", ""), 0, nullptr},
        {"299", make(false, 0, 299, "", ""), 0, nullptr},
        {"300", make(false, 0, 300, "choices", ""), 300, "Request failed with HTTP code 300: choices"},
        {"503", make(false, 0, 503, "", ""), 503, "Request failed with HTTP code 503: "},
        {"time-out", make(false, 28, 0, "", "Operation timed out"), 28,
         "Request failed with error code 28: Operation timed out"},
        {"given up at shutdown", make(true, 0, 0, "", "Cancelled"), 503, "Cancelled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Failure failure = MakeServicesHttpFailure(row.response);
        if (row.message == nullptr) {
            EXPECT_FALSE(failure.HasMessage());
            continue;
        }
        EXPECT_STREQ(failure.GetMessage(), row.message);
        EXPECT_EQ(failure.GetCode(), row.code);
    }
}

// While it exists: the system's root bundle cannot be read, and the "CertBundle: " and
// "HttpClient: " log lines are captured.
class UnreadableSystemRoots {
public:
    UnreadableSystemRoots()
    {
        const char* previous = std::getenv("SSL_CERT_FILE");
        saved = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        setenv("SSL_CERT_FILE", "/nonexistent/roots.pem", 1);
        {
            std::lock_guard<std::mutex> guard(g_logLock);
            g_logLines.clear();
        }
        SetLogWriter(&CaptureLog);
    }
    ~UnreadableSystemRoots()
    {
        SetLogWriter(nullptr);
        if (saved)
            setenv("SSL_CERT_FILE", saved->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> guard(g_logLock);
        return g_logLines;
    }

private:
    std::optional<std::string> saved;
};

TEST(ServicesHttpClientTrustTest, UnreadableSystemBundleIsLoggedAndBuiltinRootsRemain)
{
    UnreadableSystemRoots unreadable;
    CertBundle bundle;
    bundle.LoadSystemRoots();
    EXPECT_EQ(bundle.Size(), 0u);
    bundle.LoadBuiltin();
    EXPECT_GT(bundle.Size(), 0u);
    const std::vector<std::string> lines = unreadable.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "CertBundle: Unable to read system root certificates");
}

// Start-up makes its clients without waiting for certificates: the trust is read at the first use,
// once for every client of the same trust while one holds it.
TEST(ServicesHttpClientTrustTest, CertificatesAreReadAtFirstUseAndSharedByTheClientsOfOneTrust)
{
    UnreadableSystemRoots unreadable;
    {
        ServicesHttpClientImpl first;
        ServicesHttpClientFuturesImpl futures;
        EXPECT_EQ(unreadable.Lines().size(), 0u) << "read while the clients were made";
        const CertBundle& bundle = first.Certificates();
        EXPECT_EQ(unreadable.Lines().size(), 1u);
        EXPECT_GT(bundle.Size(), 0u);  // the built-in roots
        ServicesHttpClientImpl second;
        EXPECT_EQ(&second.Certificates(), &bundle);
        ServicesHttpTrust builtinOnly;
        builtinOnly.loadSystemRoots = false;
        ServicesHttpClientImpl other(builtinOnly);
        EXPECT_NE(&other.Certificates(), &bundle);
        EXPECT_EQ(unreadable.Lines().size(), 1u);
    }
    // None holds the bundle any more: the next client reads the trust again.
    ServicesHttpClientImpl later;
    later.Certificates();
    EXPECT_EQ(unreadable.Lines().size(), 2u);
}

TEST(ServicesHttpClientTrustTest, UntrustedServerIsRefused)
{
    PromiseRegistry registry;
    PromiseContext context;
    FakeService service;
    ServicesHttpTrust trust;
    trust.loadSystemRoots = false;  // built-in roots only: the test authority is not among them
    ServicesHttpClientImpl client(trust);
    std::string message;
    int32_t code = 0;
    Promise<std::string>& reply = client.MakeRequestDefaultHeaders(context, service.Url("/body"), "GET", std::nullopt);
    reply.Catch([&](Failure& failure) {
        message = failure.GetMessage();
        code = failure.GetCode();
    });
    ASSERT_TRUE(Testing::WaitFor([&] {
        client.ProcessCompletions();
        context.Process(true);
        return !message.empty();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(code, 60);  // the peer certificate cannot be verified
    EXPECT_EQ(message.rfind("Request failed with error code 60: ", 0), 0u) << message;
}

}  // namespace
}  // namespace Vesk::ServicesAPI
