// A capture server for analytics posts in tests: HTTPS on 127.0.0.1 with a certificate of the
// shared test authority; every request (headers and body) is kept; each is answered with the
// configured status.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

namespace Vesk::Testing {

struct CapturedRequest {
    std::string head;  // request line and headers, lower-case names as sent
    std::string body;
};

class CaptureServer {
public:
    explicit CaptureServer(int status = 200)
        : status(status),
          server([this](Connection& connection) { Serve(connection); },
                 TlsServerOptions::From(TestCertificateAuthority::Shared().IssueServerCertificate()))
    {
    }

    std::string Url(const std::string& path = "/messages") const
    {
        return "https://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
    static std::string CaPem() { return TestCertificateAuthority::Shared().CertificatePem(); }

    std::vector<CapturedRequest> Requests()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return requests.size();
    }
    void SetStatus(int value) { status = value; }

private:
    void Serve(Connection& connection)
    {
        while (true) {
            auto request = ReadHttpRequest(connection);
            if (!request)
                return;
            {
                std::lock_guard lock(mutex);
                requests.push_back({request->head, request->body});
            }
            const std::string reply = "HTTP/1.1 " + std::to_string(status.load()) +
                                      " Captured\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            connection.Write(reply);
            return;
        }
    }

    std::atomic<int> status;
    std::mutex mutex;
    std::vector<CapturedRequest> requests;
    LoopbackServer server;  // last: its threads stop before the fields above go
};

}  // namespace Vesk::Testing
