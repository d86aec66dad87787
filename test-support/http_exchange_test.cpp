#include "test-support/http_exchange.h"

#include "test-support/loopback_client.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

#include <mutex>

#include <gtest/gtest.h>

using namespace Vesk::Testing;

namespace {

const char kChunkedResponse[] =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Test:  yes \r\n\r\n"
    "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nTrailer: x\r\n\r\n";

// Answers each request head with the next canned response, written a few bytes at a time so
// the reader gets it split up; keeps the connection open afterwards unless told otherwise.
LoopbackServer::Handler CannedResponses(std::vector<std::string> responses, bool closeAfter,
                                        std::vector<std::string>& requests, std::mutex& mutex)
{
    return [=, &requests, &mutex](Connection& connection) {
        for (const std::string& response : responses) {
            std::optional<std::string> head = connection.ReadUntil("\r\n\r\n");
            if (!head)
                return;
            {
                std::lock_guard lock(mutex);
                requests.push_back(*head);
            }
            for (std::size_t at = 0; at < response.size(); at += 3) {
                if (!connection.Write(std::string_view(response).substr(at, 3)))
                    return;
            }
        }
        if (!closeAfter)
            connection.ReadUntilClosed();
    };
}

}  // namespace

TEST(HttpExchange, ReadsEachKindOfFramingAndRejectsMalformedResponses)
{
    struct Row {
        const char* name;
        std::string request;
        std::string response;
        bool serverCloses;
        int status;  // 0: the exchange fails
        std::string reason;
        std::string body;
        std::string error;
    };
    const std::string get = "GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const Row rows[] = {
        {"chunked", get, kChunkedResponse, false, 200, "OK", "hello, world", ""},
        {"content length", get, "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nabcde", false, 404, "Not Found",
         "abcde", ""},
        {"until close", get, "HTTP/1.0 200 OK\r\n\r\nall of it", true, 200, "OK", "all of it", ""},
        {"interim response", get,
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false, 201, "Created",
         "ok", ""},
        {"no body after HEAD", "HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", false, 200, "OK", "", ""},
        {"no body with 204", get, "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "No Content", "", ""},
        {"bad status line", get, "garbage\r\n\r\n", false, 0, "", "", "malformed status line"},
        {"bad chunk size", get, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 0, "", "",
         "malformed chunk size"},
        {"truncated body", get, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", true, 0, "", "",
         "connection closed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex mutex;
        std::vector<std::string> requests;
        LoopbackServer server(CannedResponses({row.response}, row.serverCloses, requests, mutex));
        TcpClient client;
        ASSERT_TRUE(client.Connect(server.Port())) << client.LastError();
        std::string error;
        std::optional<HttpResponse> response = HttpExchange(client, row.request, kIoTimeout, &error);
        if (row.status == 0) {
            EXPECT_FALSE(response);
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(response) << error;
        EXPECT_EQ(response->status, row.status);
        EXPECT_EQ(response->reason, row.reason);
        EXPECT_EQ(response->body, row.body);
        std::lock_guard lock(mutex);
        EXPECT_EQ(requests, std::vector<std::string>{row.request});
    }
}

TEST(HttpExchange, KeepsTheConnectionForTheNextExchangeOverTls)
{
    ServerCertificate certificate = TestCertificateAuthority::Shared().IssueServerCertificate();
    std::mutex mutex;
    std::vector<std::string> requests;
    LoopbackServer server(
        CannedResponses({kChunkedResponse, "HTTP/1.1 200 OK\r\ncontent-length: 3\r\nX-Second: 2\r\n\r\nabc"}, false,
                        requests, mutex),
        TlsServerOptions::From(certificate, {"http/1.1"}));
    TlsClient client({.trustedCaPem = certificate.caCertificatePem, .alpnProtocols = {"http/1.1"}});
    ASSERT_TRUE(client.Connect(server.Port())) << client.LastError();

    std::optional<HttpResponse> first = HttpExchange(client, "GET /1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->version, "HTTP/1.1");
    EXPECT_EQ(first->body, "hello, world");
    EXPECT_EQ(first->Header("x-test"), "yes");
    EXPECT_EQ(first->Header("Trailer"), std::nullopt);

    std::optional<HttpResponse> second = HttpExchange(client, "GET /2 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "abc");
    EXPECT_EQ(second->Header("X-SECOND"), "2");
    EXPECT_EQ(server.AcceptedCount(), 1);
}
