// HTTP/2 end to end: a real server on 127.0.0.1:0 with TLS (ALPN "h2"), the HTTP/1.1 and HTTP/2
// factories and a demo function, driven by the curl and nghttp command-line clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
        server->AddTransportFactory(std::make_unique<HttpTransportFactory>(HttpTransportOptions{}, true, false));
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

}  // namespace
}  // namespace Vesk
