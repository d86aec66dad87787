// HTTP/2 end to end: a real server on 127.0.0.1:0 with TLS (ALPN "h2"), the HTTP/1.1 and HTTP/2
// factories and demo functions, driven by the curl and nghttp command-line clients; and how the
// HTTP/1.1 transport's cost grows with what a client sends at once, plain and over TLS, through a
// small client of our own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/encodings.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/server/testing/remoting_test_dispatcher.h"
#include "remoting/http/http_transport.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_users.h"
#include "remoting/transports/http2_transport.h"
#include "remoting/transports/tls_crypto_provider.h"
#include "remoting/transports/tls_transport.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"

namespace Vesk {
namespace {

constexpr const char* kToken = "loopback-h2-token";

using Dispatcher = Testing::RemotingTestDispatcher;

std::string RunCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t count = 0;
        while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
            output.append(buffer, count);
        }
        pclose(pipe);
    }
    return output;
}

bool HaveTool(const std::string& name) {
    return RunCommand("command -v " + name).find(name) != std::string::npos;
}

size_t CountOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// The cost tests time each case at two sizes eight times apart: linear costs take about 8 times
// as long, quadratic ones (a step that copies or walks everything buffered for each request or
// chunk) about 64 times. The bound leaves room for a loaded machine.
constexpr double kMaxRatio = 12.0;
constexpr int kAttempts = 3;

// One connection, plain or TLS, driven from one thread with non-blocking I/O so that writing
// never waits for reading: `requests` are written while the answers are read and the occurrences
// of `marker` counted until `expected` came. The time from the first write to the last answer, or
// a negative value when the answers did not all come within the limit.
double TimeExchange(uint16_t port, SSL_CTX* context, const std::string& requests, std::string_view marker,
                    int expected) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ADD_FAILURE() << "connect failed";
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(context != nullptr ? SSL_new(context) : nullptr, &SSL_free);
    if (ssl != nullptr && (SSL_set_fd(ssl.get(), fd) != 1 || SSL_connect(ssl.get()) != 1)) {
        ADD_FAILURE() << "TLS handshake failed";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(60);
    size_t sent = 0;
    int answered = 0;
    std::string tail;  // the end of what came, so that a marker cut in two is still found
    char buffer[65536];
    bool open = true;
    while (open && answered < expected && std::chrono::steady_clock::now() < deadline) {
        const bool writing = sent < requests.size();
        pollfd entry{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (ssl == nullptr || SSL_pending(ssl.get()) == 0) {
            ::poll(&entry, 1, 100);
        } else {
            entry.revents = POLLIN;
        }
        if (writing && (entry.revents & POLLOUT) != 0) {
            const size_t chunk = std::min<size_t>(requests.size() - sent, 16384);
            const long count = ssl != nullptr ? SSL_write(ssl.get(), requests.data() + sent, static_cast<int>(chunk))
                                              : ::send(fd, requests.data() + sent, chunk, MSG_NOSIGNAL);
            if (count > 0) {
                sent += static_cast<size_t>(count);
            } else if (ssl != nullptr) {
                ERR_clear_error();
            }
        }
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        for (;;) {
            long count = 0;
            if (ssl != nullptr) {
                count = SSL_read(ssl.get(), buffer, sizeof(buffer));
                if (count <= 0) {
                    const int error = SSL_get_error(ssl.get(), static_cast<int>(count));
                    open = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
                    ERR_clear_error();
                    break;
                }
            } else {
                count = ::recv(fd, buffer, sizeof(buffer), 0);
                if (count <= 0) {
                    open = count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
                    break;
                }
            }
            tail.append(buffer, static_cast<size_t>(count));
            for (size_t at = tail.find(marker); at != std::string::npos; at = tail.find(marker, at + marker.size())) {
                ++answered;
            }
            tail.erase(0, tail.size() - std::min(tail.size(), marker.size() - 1));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    EXPECT_EQ(answered, expected);
    return answered == expected ? seconds : -1;
}

// Times a case at two sizes: the larger must take less than kMaxRatio times as long as the
// smaller in one of a few attempts (a loaded machine may stall any one run).
template <typename Run>
void ExpectLinear(const char* name, Run run, int small, int large) {
    SCOPED_TRACE(name);
    double best = 1e9;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const double smallTime = std::max(run(small), 1e-3);
        const double largeTime = run(large);
        if (smallTime < 0 || largeTime < 0) {
            return;  // the failure is reported
        }
        best = std::min(best, largeTime / smallTime);
        if (best < kMaxRatio) {
            return;
        }
    }
    ADD_FAILURE() << large << " took " << best << " times as long as " << small;
}

class Http2LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        certificate = Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
        auto loaded =
            TlsServerIdentity::FromPem(certificate.certificatePem + certificate.caCertificatePem, certificate.keyPem);
        ASSERT_FALSE(loaded.IsFailed());
        identity = *loaded;
        ASSERT_TRUE(provider.InitTlsContext({"h2", "http/1.1"}));
        caPath = directory.Path() + "/ca.pem";
        std::ofstream(caPath) << certificate.caCertificatePem;

        server = std::make_unique<RemotingServer>();
        ASSERT_TRUE(server->Bind("127.0.0.1", 0));
        server->Initialize();
        accepted = std::make_shared<RemotingAcceptedDigests>();
        auto context = MakeApplicationRegistrationContext(&provider, accepted);
        ASSERT_TRUE(context.has_value());
        server->SetRegistrationContext(*context);
        RemotingApplicationAuthSettings auth;
        auth.remotingAuthToken = kToken;
        AddApplicationDigests(*server, *accepted, auth);
        RegisterDemoFunctions();
        server->SetRequestCallback(dispatcher.Callback());

        SecureSocketTransport::Settings tls;
        tls.context = provider.GetTlsContext();
        tls.certificates = identity->Certificates();
        tls.privateKey = identity->PrivateKey();
        tls.requireClientCertificate = false;
        server->AddTransportFactory(std::make_unique<SecureSocketTransportFactory>(tls));
        // Plain HTTP/1.1 only from this machine, for the cost tests.
        server->AddTransportFactory(std::make_unique<HttpTransportFactory>(HttpTransportOptions{}, true, true));
        Http2TransportSettings h2;
        h2.secureOnly = true;
        h2.prettyErrorBodies = false;
        server->AddTransportFactory(std::make_unique<Http2TransportFactory>(h2));
        port = ntohs(server->GetBoundAddress().sin_port);
        RemotingServerDescription description;
        description.url = "https://127.0.0.1:";
        description.url += std::to_string(port);
        ASSERT_TRUE(server->Start(description));
    }

    void TearDown() override {
        if (server) {
            server->Stop(false);
        }
    }

    void RegisterDemoFunctions() {
        using Req = HttpBaseTransportRequest;
        RemotingServer& s = *server;
        DeclareRoute<RemotingResult(const Req*, const std::string&)>(
            s, s, kHttpMethodGet, "/demo/v1/items/{id}",
            [](const Req*, const std::string& id) {
                BindingProperty value = BindingProperty::NewStructure();
                value["id"].SetString(id);
                value["protocol"].SetString("h2");
                return RemotingResult(std::move(value));
            })
            .AddPathArgument("id");
        DeclareRoute<RemotingResult(const Req*, const BindingProperty&)>(
            s, s, kHttpMethodPost, "/demo/v1/echo",
            [](const Req*, const BindingProperty& body) { return RemotingResult(body); })
            .AddBodyArgument("body");
        // Reads its body as a stream and answers how many bytes came.
        RemotingFunctionRegistrar upload =
            DeclareRoute<RemotingResult(const Req*)>(s, s, kHttpMethodPost, "/demo/v1/upload", [](const Req* request) {
                uint64_t total = 0;
                if (request != nullptr && request->bodyStream) {
                    char buffer[4096];
                    for (bool more = true; more;) {
                        size_t count = sizeof(buffer);
                        if (!request->bodyStream->Read(buffer, count, more, 5000)) {
                            break;
                        }
                        total += count;
                    }
                }
                BindingProperty value = BindingProperty::NewStructure();
                value["received"].SetUnsigned(total);
                return RemotingResult(std::move(value));
            });
        upload.GetInfo()->streamedBody = true;
    }

    // A TLS client context that offers "http/1.1" and trusts any certificate.
    static std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> Http11ClientContext() {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        if (context != nullptr) {
            SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
            SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
            SSL_CTX_set_alpn_protos(context.get(), kHttp11, sizeof(kHttp11));
        }
        return context;
    }

    std::string Head(const std::string& method, const std::string& path, const std::string& extra = {}) const {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
               Base64Encode(std::string("vesk:") + kToken) + "\r\n" + extra + "\r\n";
    }

    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + path;
    }

    std::string Curl(const std::string& arguments, bool withCredentials = true) const {
        std::string command = "curl -s -i --http2 --max-time 20 --cacert '" + caPath + "' ";
        if (withCredentials) {
            command += std::string("-u vesk:") + kToken + " ";
        }
        return RunCommand(command + arguments);
    }

    Testing::TempDir directory;
    Testing::ServerCertificate certificate;
    std::shared_ptr<TlsServerIdentity> identity;
    TlsCryptoProvider provider;
    std::string caPath;
    std::shared_ptr<RemotingAcceptedDigests> accepted;
    Dispatcher dispatcher;
    std::unique_ptr<RemotingServer> server;
    uint16_t port = 0;
};

TEST_F(Http2LoopbackTest, CurlGetsJsonOverH2AndNeedsCredentials) {
    if (!HaveTool("curl")) {
        GTEST_SKIP() << "the curl command-line client is not installed";
    }
    std::string output = Curl("'" + Url("/demo/v1/items/7") + "'");
    EXPECT_NE(output.find("HTTP/2 200"), std::string::npos) << output;
    EXPECT_NE(output.find("content-type: application/json"), std::string::npos) << output;
    EXPECT_NE(output.find("{\"id\":\"7\",\"protocol\":\"h2\"}"), std::string::npos) << output;

    output = Curl("'" + Url("/demo/v1/items/7") + "'", false);
    EXPECT_NE(output.find("HTTP/2 401"), std::string::npos) << output;
    EXPECT_NE(output.find("www-authenticate: Basic realm=\"VeskRemoting\""), std::string::npos) << output;
    EXPECT_NE(output.find("CREDENTIALS_INVALID"), std::string::npos) << output;
}

TEST_F(Http2LoopbackTest, CurlPostsABodyAndMultiplexesStreams) {
    if (!HaveTool("curl")) {
        GTEST_SKIP() << "the curl command-line client is not installed";
    }
    std::string output = Curl("-H 'content-type: application/json' -d '{\"hello\":\"world\",\"n\":3}' '" +
                              Url("/demo/v1/echo") + "'");
    EXPECT_NE(output.find("HTTP/2 200"), std::string::npos) << output;
    EXPECT_NE(output.find("{\"hello\":\"world\",\"n\":3}"), std::string::npos) << output;

    std::string urls;
    for (int i = 0; i < 8; ++i) {
        urls += "'" + Url("/demo/v1/items/" + std::to_string(i)) + "' ";
    }
    output = Curl("--parallel --parallel-immediate " + urls);
    EXPECT_EQ(CountOf(output, "HTTP/2 200"), 8u) << output;
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(output.find("{\"id\":\"" + std::to_string(i) + "\""), std::string::npos) << output;
    }
}

// A body over the limit is answered 413 whether its length is announced or not, and the client
// ends cleanly: the rest of the body it still sends is read and dropped.
TEST_F(Http2LoopbackTest, BodyOverTheLimitIsAnswered413) {
    if (!HaveTool("curl")) {
        GTEST_SKIP() << "the curl command-line client is not installed";
    }
    const std::string bodyPath = directory.Path() + "/body.json";
    // Also a POST to a route that takes only GET, answered 405 before its body is in: the rest of
    // the body is drained the same way (a RST_STREAM NO_ERROR would make curl drop the answer).
    const struct {
        const char* path;
        const char* status;
    } routes[] = {{"/demo/v1/echo", "HTTP/2 413"}, {"/demo/v1/items/9", "HTTP/2 405"}};
    for (const auto& route : routes) {
        for (const size_t size : {size_t{70'000}, size_t{8'000'000}}) {
            for (const bool chunked : {false, true}) {
                SCOPED_TRACE(std::string(route.path) + " " + std::to_string(size) +
                             (chunked ? " chunked" : " with length"));
                std::ofstream(bodyPath, std::ios::trunc) << '"' << std::string(size - 2, 'x') << '"';
                const std::string output =
                    Curl(std::string("-w '\\nexit-ok\\n' -H 'content-type: application/json' ") +
                         (chunked ? "-H 'transfer-encoding: chunked' " : "") + "--data-binary @'" + bodyPath + "' '" +
                         Url(route.path) + "'; echo \"curl-exit $?\"");
                EXPECT_NE(output.find(route.status), std::string::npos) << output.substr(0, 2000);
                EXPECT_NE(output.find("curl-exit 0"), std::string::npos) << output.substr(0, 2000);
            }
        }
    }
    // The connection's other streams are unaffected.
    const std::string output = Curl("'" + Url("/demo/v1/items/9") + "'");
    EXPECT_NE(output.find("HTTP/2 200"), std::string::npos) << output;
}

TEST_F(Http2LoopbackTest, AttachingTheFactoryRegistersItsBuiltInRoutes) {
    for (const char* name : {"Http2AsyncStatus", "Http2AsyncResult", "Http2AsyncDelete"}) {
        SCOPED_TRACE(name);
        const BindingFunction* function = server->FindFunction(name);
        ASSERT_NE(function, nullptr);
        EXPECT_NE(server->FindFunctionInfo(function), nullptr);
    }
    RemotingServer other;
    Http2TransportSettings settings;
    settings.apiDocsPath = "docs";
    other.AddTransportFactory(std::make_unique<Http2TransportFactory>(settings));
    const BindingFunction* document = other.FindFunction("Http2ApiDocsV3");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(other.FindFunctionInfo(document)->path, "/docs/v3/openapi.json");
    EXPECT_NE(other.FindFunction("Http2AsyncStatus"), nullptr);
}

TEST_F(Http2LoopbackTest, NghttpSeesTheServerPrefaceAndConcurrentStreams) {
    if (!HaveTool("nghttp")) {
        GTEST_SKIP() << "nghttp (Debian package nghttp2-client) is not installed";
    }
    const std::string authorization = "authorization: Basic " + Base64Encode(std::string("vesk:") + kToken);
    std::string urls;
    for (int i = 0; i < 4; ++i) {
        urls += "'" + Url("/demo/v1/items/" + std::to_string(i)) + "' ";
    }
    const std::string output = RunCommand("timeout 20 nghttp -nv -H '" + authorization + "' " + urls);
    EXPECT_NE(output.find("recv SETTINGS frame"), std::string::npos) << output;
    EXPECT_NE(output.find("[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):1024]"), std::string::npos) << output;
    EXPECT_NE(output.find("window_size_increment=2147418112"), std::string::npos) << output;
    EXPECT_EQ(CountOf(output, ":status: 200"), 4u) << output;
    EXPECT_EQ(output.find("recv RST_STREAM"), std::string::npos) << output;
    EXPECT_EQ(output.find("recv GOAWAY"), std::string::npos) << output;

    const std::string refused = RunCommand("timeout 20 nghttp -nv '" + Url("/demo/v1/items/1") + "'");
    EXPECT_NE(refused.find(":status: 401"), std::string::npos) << refused;
}

// Many streams at once on several connections, and pipelined HTTP/1.1 bursts over TLS: every
// request of a burst is answered, with success, however the server's passes batch them.
TEST_F(Http2LoopbackTest, H2loadBurstsOfStreamsAndPipelinedRequestsAllSucceed) {
    if (!HaveTool("h2load")) {
        GTEST_SKIP() << "h2load (Debian package nghttp2-client) is not installed";
    }
    const std::string authorization = "authorization: Basic " + Base64Encode(std::string("vesk:") + kToken);
    const struct {
        const char* name;
        std::string total;
        const char* arguments;
    } cases[] = {
        {"h2, 4 connections x 64 streams", "2000", "-c 4 -m 64"},
        {"http/1.1, 4 connections x 16 pipelined", "1000", "--h1 -c 4 -m 16"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string output = RunCommand("timeout 60 h2load -t 1 -n " + row.total + " " + row.arguments + " -H '" +
                                              authorization + "' '" + Url("/demo/v1/items/7") + "'");
        const std::string& total = row.total;
        EXPECT_NE(output.find("requests: " + total + " total, " + total + " started, " + total + " done, " + total +
                              " succeeded, 0 failed, 0 errored, 0 timeout"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("status codes: " + total + " 2xx"), std::string::npos) << output;
    }
}

// Every request is written at once; each must cost the same however many wait behind it.
TEST_F(Http2LoopbackTest, PipelinedRequestsCostTheSameHoweverManyWait) {
    const auto clientContext = Http11ClientContext();
    ASSERT_NE(clientContext, nullptr);
    for (const bool tls : {false, true}) {
        ExpectLinear(
            tls ? "TLS" : "plain",
            [&](int count) {
                std::string all;
                for (int i = 0; i < count; ++i) {
                    all += Head("GET", "/demo/v1/items/" + std::to_string(i));
                }
                return TimeExchange(port, tls ? clientContext.get() : nullptr, all, "HTTP/1.1 200 ", count);
            },
            2000, 16000);
    }
}

// A body read as a stream, sent in one-byte chunks: each chunk is passed on as it is read, without
// copying or walking again what is buffered behind it.
TEST_F(Http2LoopbackTest, ManySmallChunksOfAStreamedBody) {
    ExpectLinear(
        "streamed",
        [&](int chunks) {
            std::string request = Head("POST", "/demo/v1/upload", "Transfer-Encoding: chunked\r\n");
            for (int i = 0; i < chunks; ++i) {
                request += "1\r\nx\r\n";
            }
            request += "0\r\n\r\n";
            return TimeExchange(port, nullptr, request, "\"received\": " + std::to_string(chunks), 1);
        },
        2000, 16000);
}

}  // namespace
}  // namespace Vesk
