// Test helper: a stand-in for an online service on 127.0.0.1 over TLS (the test authority's
// certificate). It records every request (verb, target, headers, body) and answers from a table
// of canned answers by path, or 200 "{}" when no entry matches.
#pragma once

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Ecosystem/ServicesAPI/services_http_client.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

namespace Vesk::ServicesAPI::Testing {

struct RecordedRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool hasBody = false;
};

struct CannedAnswer {
    int status = 200;
    std::string body = "{}";
};

class RecordingService {
public:
    RecordingService()
        : certificate(Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate()),
          server([this](Vesk::Testing::Connection& connection) { Serve(connection); },
                 Vesk::Testing::TlsServerOptions::From(certificate))
    {
    }

    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(server.Port()); }

    // The answer for requests whose path (without the query) is `path`.
    void Answer(const std::string& path, int status, std::string body)
    {
        std::lock_guard<std::mutex> guard(lock);
        answers[path] = CannedAnswer{status, std::move(body)};
    }
    std::vector<RecordedRequest> Requests()
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }
    size_t RequestCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests.size();
    }

    static ServicesHttpTrust Trust()
    {
        ServicesHttpTrust trust;
        trust.loadSystemRoots = false;
        trust.loadBuiltin = false;
        trust.extraTrustedPem = Vesk::Testing::TestCertificateAuthority::Shared().CertificatePem();
        return trust;
    }

private:
    void Serve(Vesk::Testing::Connection& connection)
    {
        for (;;) {
            auto read = Vesk::Testing::ReadHttpRequest(connection);
            if (!read)
                return;
            RecordedRequest request;
            request.method = read->method;
            request.target = read->target;
            request.headers = std::move(read->headers);
            request.body = std::move(read->body);
            request.hasBody = !request.body.empty();
            CannedAnswer answer;
            {
                std::lock_guard<std::mutex> guard(lock);
                requests.push_back(request);
                auto found = answers.find(request.target.substr(0, request.target.find('?')));
                if (found != answers.end())
                    answer = found->second;
            }
            const std::string reply = "HTTP/1.1 " + std::to_string(answer.status) +
                                      " Status\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                      "\r\n\r\n" + answer.body;
            if (!connection.Write(reply))
                return;
        }
    }

    Vesk::Testing::ServerCertificate certificate;
    std::mutex lock;
    std::vector<RecordedRequest> requests;
    std::map<std::string, CannedAnswer> answers;
    Vesk::Testing::LoopbackServer server;
};

}  // namespace Vesk::ServicesAPI::Testing
