// The HTTP/1.1 transport end to end: a real server on 127.0.0.1:0 with demo functions, driven by
// the curl command-line client and by raw sockets.
#include "remoting/http/http_transport.h"
#include "remoting/server/testing/remoting_test_dispatcher.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/encodings.h"
#include "foundation/values/message_pack_reader.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_users.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_client.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

using Testing::HttpExchange;
using Testing::TcpClient;

constexpr const char* kTransportToken = "s3cret-token";

// Digests without OpenSSL: enough to tell passwords apart.
class TransportTestCryptoProvider final : public RemotingCryptoProvider {
public:
    bool MatchesPublicKey(const std::vector<RemotingPublicKey>&, const evp_pkey_st*) const override { return false; }
    std::string DerivePasswordDigest(const RemotingUser& user, const char* password, const std::string& digestName,
                                     int32_t iterations) const override {
        ++derivations;
        return digestName + ":" + std::to_string(iterations) + ":" + std::to_string(user.salt.size()) + ":" + password;
    }
    mutable std::atomic<int> derivations{0};
};

using Dispatcher = Testing::RemotingTestDispatcher;

// A result body produced piece by piece.
class CountingStream final : public RemotingBodyStream {
public:
    explicit CountingStream(size_t total) : remaining(total) {}
    bool Read(void* buffer, size_t& count, bool& more, uint32_t) override {
        count = std::min(count, remaining);
        std::memset(buffer, 'z', count);
        remaining -= count;
        more = remaining > 0;
        return true;
    }
    uint64_t GetExpectedSize() const override { return 0; }

private:
    size_t remaining;
};

struct CurlResult {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

CurlResult ParseTransportCurlOutput(const std::string& output) {
    CurlResult result;
    size_t position = 0;
    for (;;) {
        const size_t headEnd = output.find("\r\n\r\n", position);
        if (output.compare(position, 5, "HTTP/") != 0 || headEnd == std::string::npos) {
            break;
        }
        const std::string head = output.substr(position, headEnd - position);
        position = headEnd + 4;
        result.status = std::atoi(head.c_str() + head.find(' ') + 1);
        if (result.status >= 100 && result.status < 200) {
            continue;  // interim answer
        }
        result.headers.clear();
        size_t line = head.find("\r\n");
        while (line != std::string::npos) {
            const size_t next = head.find("\r\n", line + 2);
            const std::string field = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            const size_t colon = field.find(':');
            if (colon != std::string::npos) {
                result.headers[Lower(field.substr(0, colon))] = field.substr(field.find_first_not_of(' ', colon + 1));
            }
            line = next;
        }
        break;
    }
    result.body = output.substr(position);
    return result;
}

std::string BasicAuthorization() {
    return "Basic " + Base64Encode(std::string("vesk:") + kTransportToken);
}

class HttpTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpTransportOptions options;
        options.compressionLevel = 6;
        options.redirects["/old/{name}"] = "/demo/v1/items/{name}";
        StartServer(options);
    }

    void StartServer(const HttpTransportOptions& options) {
        server = std::make_unique<RemotingServer>();
        ASSERT_TRUE(server->Bind("127.0.0.1", 0));
        server->Initialize();
        accepted = std::make_shared<RemotingAcceptedDigests>();
        auto context = MakeApplicationRegistrationContext(&provider, accepted);
        ASSERT_TRUE(context.has_value());
        server->SetRegistrationContext(*context);
        RemotingApplicationAuthSettings settings;
        settings.remotingAuthToken = kTransportToken;
        AddApplicationDigests(*server, *accepted, settings);
        RegisterDemoFunctions();
        server->SetRequestCallback(dispatcher.Callback());
        server->AddTransportFactory(std::make_unique<HttpTransportFactory>(options, false, false));
        ASSERT_TRUE(server->Start());
        port = ntohs(server->GetBoundAddress().sin_port);
    }

    void TearDown() override {
        if (server) {
            server->Stop(false);
        }
    }

    void RegisterDemoFunctions() {
        using Request = HttpBaseTransportRequest;
        RemotingServer& s = *server;
        DeclareRoute<RemotingResult(const Request*, const std::string&, int32_t)>(
            s, s, kHttpMethodGet, "/demo/v1/items/{id}",
            [](const Request*, const std::string& id, int32_t count) {
                BindingProperty value = BindingProperty::NewStructure();
                value["id"].SetString(id);
                value["count"].SetSigned(count);
                return RemotingResult(std::move(value));
            })
            .AddPathArgument("id")
            .AddQueryArgument("count");
        DeclareRoute<RemotingResult(const Request*, const std::string&, const BindingProperty&)>(
            s, s, kHttpMethodPut, "/demo/v1/items/{id}",
            [](const Request*, const std::string&, const BindingProperty& body) { return RemotingResult(body); })
            .AddPathArgument("id")
            .AddBodyArgument("body");
        DeclareRoute<RemotingResult(const Request*, const BindingProperty&)>(
            s, s, kHttpMethodPost, "/demo/v1/echo",
            [](const Request*, const BindingProperty& body) { return RemotingResult(body); })
            .AddBodyArgument("body");
        DeclareRoute<RemotingResult(const Request*, const std::string&, const std::string&)>(
            s, s, kHttpMethodPost, "/demo/v1/form",
            [](const Request* request, const std::string& a, const std::string& b) {
                BindingProperty value = BindingProperty::NewStructure();
                value["a"].SetString(a);
                value["b"].SetString(b);
                value["sawAuthorization"].SetBool(request != nullptr && request->headers.count("authorization") != 0);
                return RemotingResult(std::move(value));
            })
            .AddArgument("a", "", kArgumentLocationQuery)
            .AddArgument("b", "", kArgumentLocationQuery);
        DeclareRoute<RemotingResult(const Request*)>(s, s, kHttpMethodGet, "/demo/v1/big", [](const Request*) {
            BindingProperty value;
            value.SetString(std::string(5000, 'b'));
            return RemotingResult(std::move(value));
        });
        // Answers the status asked for, with a body the status may forbid.
        DeclareRoute<RemotingResult(const Request*, int32_t)>(
            s, s, kHttpMethodGet, "/demo/v1/status/{code}",
            [](const Request*, int32_t code) {
                RemotingResult result;
                result.value.SetString("not for every status");
                result.GetResponseInfo().statusCode = code;
                return result;
            })
            .AddPathArgument("code");
        DeclareRoute<RemotingResult(const Request*)>(s, s, kHttpMethodGet, "/demo/v1/fail", [](const Request*) {
            RemotingResult result;
            result.SetError("broken");
            result.value["code"].SetSigned(7);
            return result;
        });
        DeclareRoute<RemotingResult(const Request*)>(s, s, kHttpMethodGet, "/demo/v1/stream", [](const Request*) {
            RemotingResult result;
            result.SetBodyStream(std::make_unique<CountingStream>(200000));
            return result;
        });
        DeclareRoute<RemotingResult(const Request*)>(s, s, kHttpMethodGet, "/demo/v1/header", [](const Request*) {
            RemotingResult result;
            result.value.SetString("x");
            result.GetResponseInfo().headers["X-Fine"] = "yes";
            result.GetResponseInfo().headers["X-Injected"] = "a\r\nset-cookie: stolen=1";
            return result;
        });
        RemotingFunctionRegistrar upload = DeclareRoute<RemotingResult(const Request*)>(
            s, s, kHttpMethodPost, "/demo/v1/upload", [](const Request* request) {
                uint64_t total = 0;
                bool aborted = false;
                if (request != nullptr && request->bodyStream) {
                    char buffer[4096];
                    for (bool more = true; more;) {
                        size_t count = sizeof(buffer);
                        if (!request->bodyStream->Read(buffer, count, more, 5000)) {
                            aborted = true;
                            break;
                        }
                        total += count;
                    }
                }
                BindingProperty value = BindingProperty::NewStructure();
                value["received"].SetUnsigned(total);
                value["aborted"].SetBool(aborted);
                return RemotingResult(std::move(value));
            });
        upload.GetInfo()->streamedBody = true;
    }

    CurlResult Curl(const std::string& arguments, bool withAuth = true) {
        std::string command = "curl -s -i --max-time 20 ";
        if (withAuth) {
            command += std::string("-u vesk:") + kTransportToken + " ";
        }
        command += arguments + " 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t count = 0;
            while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                output.append(buffer, count);
            }
            pclose(pipe);
        }
        return ParseTransportCurlOutput(output);
    }

    std::string Url(const std::string& path) const { return "'http://127.0.0.1:" + std::to_string(port) + path + "'"; }

    // A socket connected to the server (for what the blocking test clients cannot do), or -1.
    int ConnectRawSocket() const {
        const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(socket);
            return -1;
        }
        return socket;
    }

    std::string Raw(const std::string& method, const std::string& path, const std::string& extra = {},
                    const std::string& body = {}) const {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + BasicAuthorization() +
               "\r\n" + extra + "\r\n" + body;
    }

    TransportTestCryptoProvider provider;
    std::shared_ptr<RemotingAcceptedDigests> accepted;
    Dispatcher dispatcher;
    std::unique_ptr<RemotingServer> server;
    uint16_t port = 0;
};

BindingProperty ParseJson(const std::string& text) {
    BindingResult parsed = ParseJsonToBindingProperty(text);
    EXPECT_TRUE(parsed.ok) << text;
    return parsed.value;
}

TEST_F(HttpTransportTest, AuthenticatedGetAnswersJson) {
    CurlResult result = Curl(Url("/demo/v1/items/7?count=5"));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.headers["content-type"], "application/json");
    const BindingProperty value = ParseJson(result.body);
    EXPECT_EQ(value.GetMember("id").ToString(), "7");
    EXPECT_EQ(value.GetMember("count").ToInt64Or(0), 5);
}

TEST_F(HttpTransportTest, ApiDocumentsAreServedUnderTheDocsPath) {
    CurlResult openApi = Curl(Url("/swagger/v3/openapi.json"));
    EXPECT_EQ(openApi.status, 200);
    EXPECT_EQ(ParseJson(openApi.body).GetMember("openapi").ToString(), "3.0.0");
    CurlResult swagger = Curl(Url("/swagger/v2/swagger.json"));
    EXPECT_EQ(swagger.status, 200);
    EXPECT_EQ(ParseJson(swagger.body).GetMember("swagger").ToString(), "2.0");
}

TEST_F(HttpTransportTest, MissingOrWrongCredentialsAnswer401WithChallenge) {
    for (const std::string& credentials : {std::string(), std::string("-u vesk:wrong "), std::string("-u other:x ")}) {
        SCOPED_TRACE(credentials);
        CurlResult result = Curl(credentials + Url("/demo/v1/items/7?count=5"), false);
        EXPECT_EQ(result.status, 401);
        EXPECT_EQ(result.headers["www-authenticate"], "Basic realm=\"VeskRemoting\"");
        const BindingProperty value = ParseJson(result.body);
        EXPECT_EQ(value.GetMember("errorCode").ToString(), "CREDENTIALS_INVALID");
        EXPECT_EQ(value.GetMember("httpStatus").ToInt64Or(0), 401);
        EXPECT_EQ(value.GetMember("message").ToString(), "Invalid username or password");
    }
}

// A password is derived once however many requests and connections present it; whether its
// digest is accepted is decided on every request, so revoking or changing it acts at once.
TEST_F(HttpTransportTest, CredentialsAreDerivedOnceAndRevocationActsAtOnce) {
    const auto get = [&](TcpClient& client, const std::string& password) {
        const std::string request = "GET /demo/v1/items/1?count=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                    Base64Encode("vesk:" + password) + "\r\n\r\n";
        const auto response = HttpExchange(client, request);
        return response ? response->status : 0;
    };
    const int before = provider.derivations.load();
    TcpClient first;
    TcpClient second;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(second.Connect(port));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(get(first, kTransportToken), 200);
        EXPECT_EQ(get(second, kTransportToken), 200);
    }
    EXPECT_LE(provider.derivations.load() - before, 1);

    // Revoked: refused on the very next request of an open connection.
    const std::string tokenDigest = server->HashUserPassword("vesk", kTransportToken);
    accepted->Remove(tokenDigest);
    EXPECT_EQ(get(first, kTransportToken), 401);
    // Changed: the new password is accepted, the old one stays refused.
    accepted->Add(server->HashUserPassword("vesk", "changed"));
    TcpClient third;
    ASSERT_TRUE(third.Connect(port));
    EXPECT_EQ(get(third, "changed"), 200);
    EXPECT_EQ(get(third, kTransportToken), 401);
    EXPECT_EQ(get(third, "wrong"), 401);
    EXPECT_EQ(get(third, "changed"), 200);
    accepted->Add(tokenDigest);
    EXPECT_EQ(get(second, kTransportToken), 200);
}

TEST_F(HttpTransportTest, WrongMethodAnswers405WithAllow) {
    CurlResult result = Curl("-X DELETE " + Url("/demo/v1/items/7"));
    EXPECT_EQ(result.status, 405);
    EXPECT_EQ(result.headers["allow"], "GET, OPTIONS, PUT");
    EXPECT_EQ(ParseJson(result.body).GetMember("errorCode").ToString(), "WRONG_METHOD");
}

TEST_F(HttpTransportTest, AcceptSelectsTheFormat) {
    CurlResult yaml = Curl("-H 'Accept: application/x-yaml' " + Url("/demo/v1/items/3?count=1"));
    EXPECT_EQ(yaml.status, 200);
    EXPECT_EQ(yaml.headers["content-type"], "application/x-yaml");
    BindingResult parsedYaml = ParseYamlToBindingProperty(yaml.body);
    ASSERT_TRUE(parsedYaml.ok) << yaml.body;
    EXPECT_EQ(parsedYaml.value.GetMember("count").ToInt64Or(0), 1);

    CurlResult msgpack = Curl("-H 'Accept: application/x-msgpack' " + Url("/demo/v1/items/3?count=2"));
    EXPECT_EQ(msgpack.status, 200);
    EXPECT_EQ(msgpack.headers["content-type"], "application/x-msgpack");
    uint64_t stop = 0;
    BindingResult decoded = DecodeMessagePack(msgpack.body.data(), msgpack.body.size(), stop);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.value.GetMember("count").ToInt64Or(0), 2);

    for (const char* accept : {"text/html", "*/*;q=0"}) {
        SCOPED_TRACE(accept);
        CurlResult refused = Curl(std::string("-H 'Accept: ") + accept + "' " + Url("/demo/v1/items/3?count=2"));
        EXPECT_EQ(refused.status, 406);
        EXPECT_EQ(ParseJson(refused.body).GetMember("errorCode").ToString(), "BAD_RESPONSE_FORMAT");
    }
    // Equal qualities prefer JSON.
    CurlResult tie = Curl("-H 'Accept: application/x-yaml, application/json' " + Url("/demo/v1/items/3?count=2"));
    EXPECT_EQ(tie.headers["content-type"], "application/json");
}

TEST_F(HttpTransportTest, PutAnswers201AndOptionsAnswers204) {
    CurlResult put = Curl("-X PUT -H 'Content-Type: application/json' -d '{\"name\":\"x\"}' " +
                                Url("/demo/v1/items/9"));
    EXPECT_EQ(put.status, 201);
    EXPECT_EQ(ParseJson(put.body).GetMember("name").ToString(), "x");

    CurlResult options = Curl("-X OPTIONS -H 'Access-Control-Request-Headers: x-a' " + Url("/demo/v1/items/9"),
                                    false);
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.headers["allow"], "GET, OPTIONS, PUT");
    EXPECT_EQ(options.headers["access-control-allow-headers"], "x-a");
    EXPECT_EQ(options.headers.count("content-length"), 0u);
    // No web origin is trusted unless configured.
    EXPECT_EQ(options.headers.count("access-control-allow-origin"), 0u);
}

// 204 and 304 answers carry neither content nor "content-length" (nor a chunked coding), whether
// a result or the OPTIONS answer sets the status; the next answer on the connection is intact.
TEST_F(HttpTransportTest, AnswersWithoutContentHaveNoLengthOrBody) {
    const struct {
        std::string request;
        int status;
    } rows[] = {
        {"OPTIONS /demo/v1/items/9 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 204},
        {Raw("GET", "/demo/v1/status/204"), 204},
        {Raw("GET", "/demo/v1/status/304"), 304},
        {Raw("GET", "/demo/v1/status/200"), 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request.substr(0, row.request.find('\r')));
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Write(row.request + Raw("GET", "/demo/v1/items/3?count=3")));
        const auto head = client.ReadUntil("\r\n\r\n");
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->substr(0, 12), "HTTP/1.1 " + std::to_string(row.status));
        const std::string fields = Lower(*head);
        if (row.status == 200) {
            EXPECT_NE(fields.find("\r\ncontent-length: 22\r\n"), std::string::npos) << *head;
            ASSERT_TRUE(client.ReadExactly(22).has_value());
        } else {
            EXPECT_EQ(fields.find("content-length"), std::string::npos) << *head;
            EXPECT_EQ(fields.find("transfer-encoding"), std::string::npos) << *head;
        }
        const auto next = Testing::ReadHttpResponse(client);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->status, 200);
        EXPECT_EQ(ParseJson(next->body).GetMember("id").ToString(), "3");
    }
}

TEST_F(HttpTransportTest, CompressedAnswersDecodeToTheSameBody) {
    CurlResult plain = Curl(Url("/demo/v1/big"));
    CurlResult gzip = Curl("--compressed " + Url("/demo/v1/big"));
    EXPECT_EQ(gzip.status, 200);
    EXPECT_EQ(gzip.headers["content-encoding"], "gzip");
    EXPECT_LT(std::stoul(gzip.headers["content-length"]), 1000u);
    EXPECT_EQ(gzip.body, plain.body);
    CurlResult deflate = Curl("-H 'Accept-Encoding: deflate' " + Url("/demo/v1/big"));
    EXPECT_EQ(deflate.headers["content-encoding"], "deflate");
    // Small bodies are never compressed.
    CurlResult small = Curl("--compressed " + Url("/demo/v1/items/1?count=1"));
    EXPECT_EQ(small.headers.count("content-encoding"), 0u);
}

TEST_F(HttpTransportTest, ChunkedUploadsAndExpectContinue) {
    Testing::TempDir dir;
    const std::string file = dir.Path() + "/body.json";
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("{\"list\":[1,2,3],\"text\":\"chunked\"}", out);
        std::fclose(out);
    }
    CurlResult chunked = Curl("-H 'Transfer-Encoding: chunked' -H 'Content-Type: application/json' "
                                    "--data-binary @" + file + " " + Url("/demo/v1/echo"));
    EXPECT_EQ(chunked.status, 200);
    EXPECT_EQ(ParseJson(chunked.body).GetMember("text").ToString(), "chunked");

    CurlResult continued = Curl("-H 'Expect: 100-continue' -H 'Content-Type: application/json' "
                                      "--data-binary @" + file + " " + Url("/demo/v1/echo"));
    EXPECT_EQ(continued.status, 200);
    EXPECT_EQ(ParseJson(continued.body).GetMember("list").GetSize(), 3u);
}

TEST_F(HttpTransportTest, FailedCallAnswersRpcError) {
    CurlResult result = Curl(Url("/demo/v1/fail"));
    EXPECT_EQ(result.status, 400);
    const BindingProperty value = ParseJson(result.body);
    EXPECT_EQ(value.GetMember("errorCode").ToString(), "RPC_ERROR");
    EXPECT_EQ(value.GetMember("message").ToString(), "broken");
    EXPECT_EQ(value.GetMember("implementationDetails").GetMember("code").ToInt64Or(0), 7);
    EXPECT_FALSE(value.GetMember("implementationDetails").HasMember("error"));
}

TEST_F(HttpTransportTest, RoutingErrorsUseTheErrorCodes) {
    struct Row {
        std::string path;
        int status;
        std::string code;
        std::string message;
    };
    const Row rows[] = {
        {"/nowhere/at/all", 404, "RESOURCE_NOT_FOUND", "Invalid URI format"},
        {"/NoSuchFunction", 404, "RESOURCE_NOT_FOUND", "Invalid function"},
        {"/demo/v1/items/1?count=abc", 400, "BAD_REQUEST", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        CurlResult result = Curl(Url(row.path));
        EXPECT_EQ(result.status, row.status);
        const BindingProperty value = ParseJson(result.body);
        EXPECT_EQ(value.GetMember("errorCode").ToString(), row.code);
        if (!row.message.empty()) {
            EXPECT_EQ(value.GetMember("message").ToString(), row.message);
        }
    }
}

TEST_F(HttpTransportTest, FormBodyAndQueryBindAndCredentialsStayWithTheTransport) {
    CurlResult result = Curl("-d 'a=from%20form' " + Url("/demo/v1/form?a=query&b=q"));
    EXPECT_EQ(result.status, 200);
    const BindingProperty value = ParseJson(result.body);
    EXPECT_EQ(value.GetMember("a").ToString(), "from form");
    EXPECT_EQ(value.GetMember("b").ToString(), "q");
    EXPECT_FALSE(value.GetMember("sawAuthorization").ToBool());
}

TEST_F(HttpTransportTest, MultipartPartsBindAsFormFields) {
    CurlResult result = Curl("-F 'a=one' -F 'b=two' " + Url("/demo/v1/form"));
    // Multipart parts have location 3; the arguments are declared for the query.
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(ParseJson(result.body).GetMember("message").ToString(),
              "Argument 'a' for 'PostDemoV1Form' was specified in an invalid location.");
}

TEST_F(HttpTransportTest, RedirectRoutesAnswer302WithEncodedLocation) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    auto response = HttpExchange(client, Raw("GET", "/old/a%0d%0aset-cookie:x"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->Header("location").value_or(""), "/demo/v1/items/a%0D%0Aset-cookie%3Ax");
    EXPECT_FALSE(response->Header("set-cookie").has_value());
}

TEST_F(HttpTransportTest, HandlerHeadersWithControlCharactersAreDropped) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    auto response = HttpExchange(client, Raw("GET", "/demo/v1/header"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->Header("x-fine").value_or(""), "yes");
    EXPECT_FALSE(response->Header("x-injected").has_value());
    EXPECT_FALSE(response->Header("set-cookie").has_value());
}

TEST_F(HttpTransportTest, ResultFieldsCorsAndTheResponseHook) {
    server->Stop(false);
    HttpTransportOptions options;
    options.allowedOrigins = {"https://a.example", "https://b.example"};
    options.cacheControl = "no-store";
    options.responseHook = [](HttpBaseTransportResponse& response, const HttpBaseTransportRequest& request) {
        if (request.headers.count("x-hook") != 0) {
            response.status = 299;
            response.headers.erase("cache-control");
            response.headers["x-hooked"] = "yes";
            response.headers["content-length"] = "6";
            response.body = "hooked";
        }
    };
    StartServer(options);
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    auto plain = HttpExchange(client, Raw("GET", "/demo/v1/header", "Origin: https://b.example\r\n"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->status, 200);
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : plain->headers) {
        EXPECT_TRUE(fields.emplace(name, value).second) << name << " twice";
    }
    const std::string exposed = fields["access-control-expose-headers"];
    fields.erase("access-control-expose-headers");
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"x-fine", "yes"},
                                                          {"content-type", "application/json"},
                                                          {"content-length", "3"},
                                                          {"cache-control", "no-store"},
                                                          {"access-control-allow-origin", "https://b.example"},
                                                          {"vary", "origin"}}));
    EXPECT_NE(exposed.find("x-fine"), std::string::npos) << exposed;
    EXPECT_NE(exposed.find("content-length"), std::string::npos) << exposed;
    EXPECT_EQ(plain->body, "\"x\"");

    auto hooked = HttpExchange(client, Raw("GET", "/demo/v1/header", "X-Hook: 1\r\n"));
    ASSERT_TRUE(hooked.has_value());
    EXPECT_EQ(hooked->status, 299);
    EXPECT_EQ(hooked->Header("x-hooked").value_or(""), "yes");
    EXPECT_EQ(hooked->Header("x-fine").value_or(""), "yes");
    EXPECT_FALSE(hooked->Header("cache-control").has_value());
    EXPECT_FALSE(hooked->Header("x-injected").has_value());
    EXPECT_EQ(hooked->body, "hooked");
}

TEST_F(HttpTransportTest, PipelinedRequestsAreAnsweredInOrder) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Write(Raw("GET", "/demo/v1/items/1?count=1") + Raw("GET", "/nope/x/y") +
                             Raw("GET", "/demo/v1/items/2?count=2")));
    auto first = Testing::ReadHttpResponse(client);
    auto second = Testing::ReadHttpResponse(client);
    auto third = Testing::ReadHttpResponse(client);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(ParseJson(first->body).GetMember("id").ToString(), "1");
    EXPECT_EQ(second->status, 404);
    EXPECT_EQ(ParseJson(third->body).GetMember("id").ToString(), "2");
}

// Each pipelined request costs the same however many wait behind it: 10 000 requests written at
// once are all answered well within the bound (a per-request cost growing with the backlog took
// minutes).
TEST_F(HttpTransportTest, TenThousandPipelinedRequestsAreAnsweredPromptly) {
    constexpr int kRequests = 10000;
    const int socket = ConnectRawSocket();
    ASSERT_GE(socket, 0);
    timeval receiveTimeout{1, 0};
    ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof(receiveTimeout)), 0);

    std::string all;
    for (int i = 0; i < kRequests; ++i) {
        all += Raw("GET", "/demo/v1/items/" + std::to_string(i) + "?count=1");
    }
    // One write; the reader below runs at the same time, so neither side waits for the other.
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < all.size()) {
            const ssize_t count = ::send(socket, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return;
            }
            sent += static_cast<size_t>(count);
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string marker = "HTTP/1.1 200 ";
    std::string pending;
    int answered = 0;
    int lastId = -1;
    bool inOrder = true;
    char buffer[65536];
    while (answered < kRequests && std::chrono::steady_clock::now() < deadline) {
        const ssize_t count = ::recv(socket, buffer, sizeof(buffer), 0);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
        if (count < 0) {
            continue;
        }
        pending.append(buffer, static_cast<size_t>(count));
        // Every answer is a head with the marker and a JSON body with "id": "<n>".
        size_t position = 0;
        for (;;) {
            const size_t head = pending.find(marker, position);
            const size_t key = head == std::string::npos ? head : pending.find("\"id\":", head);
            const size_t id = key == std::string::npos ? key : pending.find('"', key + 5);
            const size_t idEnd = id == std::string::npos ? id : pending.find('"', id + 1);
            if (idEnd == std::string::npos) {
                break;
            }
            const int value = std::atoi(pending.c_str() + id + 1);
            inOrder = inOrder && value == lastId + 1;
            lastId = value;
            ++answered;
            position = idEnd + 1;
        }
        pending.erase(0, position);
    }
    ::shutdown(socket, SHUT_RDWR);
    writer.join();
    ::close(socket);
    EXPECT_EQ(answered, kRequests);
    EXPECT_TRUE(inOrder);
}

// The resident memory of this process in KiB (0 when unknown).
size_t ResidentKib() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    size_t kib = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// A client that pipelines requests and reads none of the answers: the server stops taking its
// requests once about a megabyte of answers waits, instead of piling up every answer (here 20 000
// of 5 000 bytes, some 100 MB).
TEST_F(HttpTransportTest, AnswersAClientDoesNotReadDoNotPileUp) {
    constexpr int kRequests = 20000;
    const int socket = ConnectRawSocket();
    ASSERT_GE(socket, 0);
    std::string all;
    for (int i = 0; i < kRequests; ++i) {
        all += Raw("GET", "/demo/v1/big");
    }
    const size_t before = ResidentKib();
    // Written as far as the server and the kernel take it, for a while; nothing is read.
    size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (sent < all.size() && std::chrono::steady_clock::now() < until) {
        const ssize_t count = ::send(socket, all.data() + sent, all.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<size_t>(count);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t after = ResidentKib();
    ::close(socket);
    EXPECT_LT(after, before + 32 * 1024) << "resident memory grew from " << before << " KiB to " << after << " KiB";
    EXPECT_TRUE(server->IsLoopRunning());
}

TEST_F(HttpTransportTest, ResponseStreamsAreChunked) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Write(Raw("GET", "/demo/v1/stream")));
    auto head = client.ReadUntil("\r\n\r\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_NE(Lower(*head).find("transfer-encoding: chunked"), std::string::npos);
    size_t total = 0;
    for (;;) {
        auto sizeLine = client.ReadUntil("\r\n");
        ASSERT_TRUE(sizeLine.has_value());
        const size_t size = std::stoul(*sizeLine, nullptr, 16);
        EXPECT_LE(size, 16384u);
        auto data = client.ReadExactly(size + 2);
        ASSERT_TRUE(data.has_value());
        if (size == 0) {
            break;
        }
        total += size;
    }
    EXPECT_EQ(total, 200000u);
    // The connection stays open for the next request.
    auto next = HttpExchange(client, Raw("GET", "/demo/v1/items/4?count=4"));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->status, 200);
}

TEST_F(HttpTransportTest, StreamedRequestBodiesReachTheHandler) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    const std::string body(100000, 'u');
    auto whole = HttpExchange(client, Raw("POST", "/demo/v1/upload", "Content-Length: 100000\r\n", body));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(ParseJson(whole->body).GetMember("received").ToInt64Or(0), 100000);
    auto chunked = HttpExchange(client, Raw("POST", "/demo/v1/upload", "Transfer-Encoding: chunked\r\n",
                                            "5;ext=1\r\nhello\r\n3\r\nabc\r\n0\r\nx-trailer: 1\r\n\r\n"));
    ASSERT_TRUE(chunked.has_value());
    EXPECT_EQ(ParseJson(chunked->body).GetMember("received").ToInt64Or(0), 8);
    EXPECT_FALSE(ParseJson(chunked->body).GetMember("aborted").ToBool());
}

// Requests written a few bytes at a time are answered as when written whole: the search for the end
// of a header section and the walk over a chunked body go on where they stopped, and a body that
// holds a NUL byte (which ends the search for a header section) is still taken as a body.
TEST_F(HttpTransportTest, RequestsArrivingInPiecesAreAnsweredAsWhole) {
    const std::string json = "Content-Type: application/json\r\n";
    std::string chunked;
    for (const char c : std::string("{\"k\":[1,2,3]}")) {
        chunked += "1\r\n" + std::string(1, c) + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const struct {
        const char* name;
        std::string request;
        size_t piece;
        int status;
        std::string expected;  // in the body
    } rows[] = {
        {"long header section", Raw("GET", "/demo/v1/items/4?count=4", "X-Pad: " + std::string(3000, 'p') + "\r\n"), 7,
         200, "\"id\": \"4\""},
        {"body with a NUL byte", Raw("POST", "/demo/v1/echo", json + "Content-Length: 5\r\n", std::string("\"a\0b\"", 5)),
         1, 400, "BAD_REQUEST\""},
        {"chunked body", Raw("POST", "/demo/v1/echo", json + "Transfer-Encoding: chunked\r\n", chunked), 3, 200,
         "\"k\": ["},
        {"NUL in the header section", "GET /demo/v1/big HTTP/1.1\r\nX: a" + std::string(1, '\0') + "b\r\n\r\n" +
                                          std::string(16400, 'z'),
         1000, 400, "Couldn't find end of request headers"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        for (size_t at = 0; at < row.request.size(); at += row.piece) {
            ASSERT_TRUE(client.Write(std::string_view(row.request).substr(at, row.piece)));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto response = Testing::ReadHttpResponse(client);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, row.status);
        EXPECT_NE(response->body.find(row.expected), std::string::npos) << response->body;
    }
}

TEST_F(HttpTransportTest, MalformedRequestsGetTheirErrors) {
    struct Row {
        std::string name;
        std::string request;
        int status;
        std::string message;
        bool closes;
    };
    const std::string auth = "Authorization: " + BasicAuthorization() + "\r\n";
    const Row rows[] = {
        {"bad request line", "GET  /demo/v1/big HTTP/1.1\r\n\r\n", 400, "Invalid request line", true},
        {"version", "GET /demo/v1/big HTTP/2.0\r\n\r\n", 400, "Invalid request line", true},
        {"header without colon", "GET /demo/v1/big HTTP/1.1\r\nbroken\r\n\r\n", 400, "Invalid headers", true},
        {"oversized header", "GET /demo/v1/big HTTP/1.1\r\nx-big: " + std::string(17000, 'a'), 400,
         "Couldn't find end of request headers", true},
        {"bad chunk size", "POST /demo/v1/echo HTTP/1.1\r\n" + auth +
                               "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
         400, "Invalid chunked body", true},
        {"chunk without line end", "POST /demo/v1/echo HTTP/1.1\r\n" + auth +
                                       "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n",
         400, "Invalid chunked body", true},
        {"content length letters", "POST /demo/v1/echo HTTP/1.1\r\nContent-Length: 12ab\r\n\r\n", 400,
         "Content length not found", true},
        {"too large", "POST /demo/v1/echo HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413,
         "Content length is too large", true},
        {"fits alone, not with its head", "POST /demo/v1/echo HTTP/1.1\r\nContent-Length: 65536\r\n\r\n", 413,
         "Content length is too large", true},
        {"both framings", "POST /demo/v1/echo HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
         400, "Invalid headers", true},
        {"expect", "GET /demo/v1/big HTTP/1.1\r\nExpect: later\r\n\r\n", 417, "Unsupported Expect header value",
         false},
        {"coding list", "GET /demo/v1/big HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501,
         "Unsupported transfer encoding", true},
        {"body left after routing error", "POST /no/such/route HTTP/1.1\r\nContent-Length: 4\r\n\r\nGET ", 404,
         "Invalid URI format", true},
        // As the connection's first request, too: the bytes that name the transport come later.
        {"long request line", "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n\r\n", 404, "Invalid function", false},
        {"request line past the header limit", "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\n\r\n", 400,
         "Couldn't find end of request headers", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TcpClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Write(row.request));
        auto response = Testing::ReadHttpResponse(client);
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, row.status);
        EXPECT_EQ(ParseJson(response->body).GetMember("message").ToString(), row.message);
        if (row.closes) {
            EXPECT_TRUE(client.ReadUntilClosed().has_value());
        } else {
            auto next = HttpExchange(client, Raw("GET", "/demo/v1/items/5?count=5"));
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(next->status, 200);
        }
    }
    EXPECT_TRUE(server->IsLoopRunning());
}

// "HTTP/" within a header section names the transport; until then, bytes that begin with a method
// may still; a request line as long as a header section is taken (and answered 400).
TEST(HttpTransportFactoryTest, RecognisesRequestsByTheirFirstBytes) {
    HttpTransportFactory factory({}, false, false);
    const std::string longLine = "GET /" + std::string(HttpTransportFactory::kIdentifyScan, 'a');
    const struct {
        const char* name;
        std::string bytes;
        bool identified;
        bool later;
    } rows[] = {
        {"request line", "GET / HTTP/1.1\r\n", true, false},
        {"version anywhere in the first 16384 bytes", "GET /" + std::string(16000, 'a') + " HTTP/1.1", true, false},
        {"method only", "OPTIONS", false, true},
        {"method and path", "GET /" + std::string(5000, 'a'), false, true},
        {"request line longer than a header section", longLine, true, false},
        {"no method", " / HTTP", false, false},
        {"control byte in the method", std::string("\x16\x03\x01", 3), false, false},
        {"line end before a space", "hello\n", false, false},
        {"16384 bytes without a method", std::string(HttpTransportFactory::kIdentifyScan, '\x01'), false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(row.bytes.data());
        EXPECT_EQ(factory.Identify(bytes, row.bytes.size()), row.identified);
        if (!row.identified) {
            EXPECT_EQ(factory.MayIdentifyLater(bytes, row.bytes.size()), row.later);
        }
    }
}

TEST_F(HttpTransportTest, ConnectionCloseClosesAfterTheResponse) {
    TcpClient client;
    ASSERT_TRUE(client.Connect(port));
    auto response = HttpExchange(client, Raw("GET", "/demo/v1/items/1?count=1", "Connection: close\r\n"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(client.ReadUntilClosed().has_value());
}

}  // namespace
}  // namespace Vesk
