// Stand-ins in tests for the web services of the login, on 127.0.0.1 over TLS with the test
// authority's certificate: the login queue, the queue bypass, the platform session token and the
// session IP token services. Each path answers from its own script, one answer per request, the
// last answer repeating; every request is recorded. `MintJwt` signs test tokens (HS256 with a
// test key) the way the services issue them.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "legacy/login/login_web.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

namespace Vesk::Testing {

// header.payload.signature, the payload given as JSON text.
inline std::string MintJwt(const std::string& payloadJson, const std::string& key = "stand-in-signing-key")
{
    const std::string header = R"({"alg":"HS256","typ":"JWT"})";
    const std::string input = Base64UrlEncodeNoPadding(header.data(), header.size()) + "." +
                              Base64UrlEncodeNoPadding(payloadJson.data(), payloadJson.size());
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
         input.size(), mac, &macLength);
    return input + "." + Base64UrlEncodeNoPadding(mac, macLength);
}

struct StandInAnswer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

struct StandInRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

class LoginStandInServices {
public:
    static constexpr const char* kRegion = "na1";

    LoginStandInServices()
        : certificate(TestCertificateAuthority::Shared().IssueServerCertificate()),
          server([this](Connection& connection) { Serve(connection); }, TlsServerOptions::From(certificate))
    {
    }

    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(server.Port()); }
    static std::string QueuePath() { return std::string("/login-queue/v2/login/products/qzv/regions/") + kRegion; }
    static std::string BypassPath() { return std::string("/login-bypass/v1/products/qzv/regions/") + kRegion; }
    static std::string SessionPath() { return "/session-external/v1/session/create"; }
    static std::string SiptPath() { return "/sipt/v1/sipt/token"; }

    // The answers of a path, in order; the last one repeats.
    void Script(const std::string& path, std::vector<StandInAnswer> answers)
    {
        std::lock_guard guard(lock);
        scripts[path] = std::deque<StandInAnswer>(answers.begin(), answers.end());
    }
    std::vector<StandInRequest> Requests(const std::string& path)
    {
        std::lock_guard guard(lock);
        std::vector<StandInRequest> found;
        for (const auto& request : requests)
            if (request.target == path)
                found.push_back(request);
        return found;
    }

private:
    void Serve(Connection& connection)
    {
        for (;;) {
            auto read = ReadHttpRequest(connection);
            if (!read)
                return;
            StandInAnswer answer{404, "{}"};
            {
                std::lock_guard guard(lock);
                requests.push_back(StandInRequest{read->method, read->target, read->headers, read->body});
                auto script = scripts.find(read->target);
                if (script != scripts.end() && !script->second.empty()) {
                    answer = script->second.front();
                    if (script->second.size() > 1)
                        script->second.pop_front();
                }
            }
            std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Status\r\n";
            for (const auto& [name, value] : answer.headers)
                reply += name + ": " + value + "\r\n";
            reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
            if (!connection.Write(reply))
                return;
        }
    }

    ServerCertificate certificate;
    std::mutex lock;
    std::map<std::string, std::deque<StandInAnswer>> scripts;
    std::vector<StandInRequest> requests;
    LoopbackServer server;  // last: its connections end before the records above go
};

}  // namespace Vesk::Testing
