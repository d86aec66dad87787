#include "foundation/http/http_client.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "test-support/loopback_server.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using namespace std::chrono_literals;
using Testing::Connection;
using Testing::LoopbackServer;
using Testing::TestCertificateAuthority;
using Testing::TlsServerOptions;
using Testing::WaitFor;

struct ReceivedRequest {
    std::string method;
    std::string target;
    HttpHeaderList headers;  // names lower-cased
    std::string body;

    std::optional<std::string> Header(const std::string& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }
};

std::optional<ReceivedRequest> ReadRequest(Connection& connection)
{
    auto head = connection.ReadUntil("\r\n\r\n");
    if (!head)
        return std::nullopt;
    ReceivedRequest request;
    std::istringstream lines(*head);
    std::string line;
    std::getline(lines, line);
    std::istringstream requestLine(line);
    requestLine >> request.method >> request.target;
    while (std::getline(lines, line) && line != "\r") {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
            value.pop_back();
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        request.headers.emplace_back(ToLowerCopy(line.substr(0, colon)), value);
    }
    if (auto length = request.Header("content-length")) {
        auto body = connection.ReadExactly(std::stoul(*length));
        if (!body)
            return std::nullopt;
        request.body = *body;
    } else if (request.Header("transfer-encoding") == "chunked") {
        for (;;) {
            auto sizeLine = connection.ReadUntil("\r\n");
            if (!sizeLine)
                return std::nullopt;
            const size_t size = std::stoul(*sizeLine, nullptr, 16);
            auto chunk = connection.ReadExactly(size + 2);
            if (!chunk)
                return std::nullopt;
            if (size == 0)
                break;
            request.body += chunk->substr(0, size);
        }
    }
    return request;
}

std::string Reply(int status, const std::string& body, const std::string& extraHeaders = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders + "\r\n" + body;
}

// A keep-alive HTTP/1.1 server on loopback that records every request and lets the test answer.
class TestHttpServer {
public:
    using Responder = std::function<void(Connection&, const ReceivedRequest&)>;

    explicit TestHttpServer(Responder responder, std::optional<TlsServerOptions> tls = std::nullopt)
        : responder(std::move(responder))
    {
        auto handler = [this](Connection& connection) {
            while (auto request = ReadRequest(connection)) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    requests.push_back(*request);
                }
                this->responder(connection, *request);
            }
        };
        server = tls ? std::make_unique<LoopbackServer>(handler, *tls) : std::make_unique<LoopbackServer>(handler);
    }

    std::string Url(const std::string& path) const
    {
        return std::string(isTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server->Port()) + path;
    }
    std::string HttpsUrl(const std::string& path) const
    {
        return "https://127.0.0.1:" + std::to_string(server->Port()) + path;
    }
    uint16_t Port() const { return server->Port(); }
    int ConnectionCount() const { return server->AcceptedCount(); }
    std::vector<ReceivedRequest> Requests() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    }
    size_t RequestCount() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return requests.size();
    }

    bool isTls = false;

private:
    Responder responder;
    mutable std::mutex lock;
    std::vector<ReceivedRequest> requests;
    std::unique_ptr<LoopbackServer> server;
};

// Answers by path: "/status/<n>" with that status and body "status <n>", "/echo" with the
// request body, "/chunked" in three chunks, everything else 200 "hello".
void StandardResponder(Connection& connection, const ReceivedRequest& request)
{
    if (request.target.rfind("/status/", 0) == 0) {
        const int status = std::stoi(request.target.substr(8));
        const std::string body = "status " + std::to_string(status);
        connection.Write(status == 304 ? "HTTP/1.1 304 Not Modified\r\n\r\n" : Reply(status, body));
    } else if (request.target == "/echo") {
        connection.Write(Reply(200, request.body));
    } else if (request.target == "/chunked") {
        connection.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nfirst\r\n7\r\n-second\r\n6\r\n-third\r\n0\r\n\r\n");
    } else if (request.target == "/from") {
        connection.Write(Reply(302, "", "Location: /to\r\n"));
    } else {
        connection.Write(Reply(200, "hello", "Content-Type:   text/html  \r\nX-Multi: a\r\n"));
    }
}

HttpRequest MakeRequest(const std::string& method, const std::string& url)
{
    HttpRequest request;
    request.method = method;
    request.url = url;
    return request;
}

HttpResponse Await(HttpRequestHandle& handle)
{
    EXPECT_TRUE(handle.result.WaitFor(20s)) << "request " << handle.id << " never completed";
    return handle.result.Get();
}

TEST(HttpClientTest, FirstRequestsGetIdsOneAndTwoAndSendTheDefaultHeaders)
{
    TestHttpServer server(StandardResponder);
    HttpClientOptions options;
    options.applicationName = "App";
    options.applicationVersion = "1.2";
    HttpClient client(options);

    auto first = client.Send(MakeRequest("GET", server.Url("/plain")));
    auto second = client.Send(MakeRequest("GET", server.Url("/plain")));
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(second.id, 2u);

    const HttpResponse response = Await(first);
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.curlCode, 0);
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.primaryIp, "127.0.0.1");
    EXPECT_GT(response.bytesDownloaded, 0);
    // Names lower-cased, values trimmed, in arrival order.
    bool sawContentType = false;
    for (const auto& [name, value] : response.headers) {
        if (name == "content-type") {
            EXPECT_EQ(value, "text/html");
            sawContentType = true;
        }
    }
    EXPECT_TRUE(sawContentType);
    EXPECT_TRUE(Await(second).ok);

    const ReceivedRequest sent = server.Requests().at(0);
    EXPECT_EQ(sent.Header("accept"), "application/json");
    EXPECT_EQ(sent.Header("user-agent"), "VeskNetwork/1.0.0 App/1.2");
    EXPECT_FALSE(sent.Header("expect").has_value());
}

TEST(HttpClientTest, StatusesOutsideTwoHundredToThreeNinetyNineAreNotOkButKeepTheBody)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});
    struct Row {
        int status;
        bool ok;
    };
    for (const Row& row : {Row{200, true}, Row{204, true}, Row{304, true}, Row{399, true}, Row{404, false},
                           Row{500, false}}) {
        SCOPED_TRACE(row.status);
        auto handle = client.Send(MakeRequest("GET", server.Url("/status/" + std::to_string(row.status))));
        const HttpResponse response = Await(handle);
        EXPECT_EQ(response.curlCode, 0);
        EXPECT_EQ(response.status, row.status);
        EXPECT_EQ(response.ok, row.ok);
        if (row.status == 404 || row.status == 500) {
            EXPECT_EQ(response.body, "status " + std::to_string(row.status));
        }
    }
}

TEST(HttpClientTest, GetYieldsTheBodyOrTheResponseFailure)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});

    auto good = client.Get(server.Url("/plain"));
    ASSERT_TRUE(good.WaitFor(20s));
    auto body = good.Get();
    ASSERT_TRUE(body.HasValue());
    EXPECT_EQ(*body, "hello");

    auto missing = client.Get(server.Url("/status/404"));
    ASSERT_TRUE(missing.WaitFor(20s));
    auto failed = missing.Get();
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_EQ(failed.GetFailure().GetCode(), 404);
    EXPECT_STREQ(failed.GetFailure().GetMessage(), "HTTP request failed with response code 404: status 404");

    // Nothing listens on this port (the server was bound and released).
    uint16_t closedPort = 0;
    {
        LoopbackServer probe([](Connection&) {});
        closedPort = probe.Port();
    }
    auto refused = client.Get("http://127.0.0.1:" + std::to_string(closedPort) + "/");
    ASSERT_TRUE(refused.WaitFor(20s));
    auto transportFailure = refused.Get();
    ASSERT_TRUE(transportFailure.IsFailed());
    EXPECT_EQ(transportFailure.GetFailure().GetCode(), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(std::string(transportFailure.GetFailure().GetMessage()).rfind("HTTP request failed with error code 7: ", 0), 0u)
        << transportFailure.GetFailure().GetMessage();
}

TEST(HttpClientTest, FailureMessageShowsOnlyTheStartOfALongBody)
{
    HttpResponse response;
    response.status = 500;
    response.body = std::string(5000, 'x');
    const Failure failure = MakeHttpFailure(response);
    EXPECT_EQ(failure.GetCode(), 500);
    EXPECT_EQ(std::string(failure.GetMessage()),
              "HTTP request failed with response code 500: " + std::string(1024, 'x'));
}

TEST(HttpClientTest, HeadersAndBodiesFollowTheMethodRules)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});

    HttpRequest ownAccept = MakeRequest("GET", server.Url("/a"));
    ownAccept.headers = {{"ACCEPT", "text/plain"}, {"X-Custom", "1"}};
    HttpRequest post = MakeRequest("POST", server.Url("/echo"));
    post.body = "payload";
    HttpRequest emptyPost = MakeRequest("POST", server.Url("/echo"));
    HttpRequest emptyDelete = MakeRequest("DELETE", server.Url("/d"));
    HttpRequest put = MakeRequest("PUT", server.Url("/echo"));
    put.body = "put body";
    HttpRequest ownAgent = MakeRequest("GET", server.Url("/ua"));
    ownAgent.headers = {{"user-agent", "Mine/2"}};

    std::vector<HttpRequestHandle> handles;
    for (HttpRequest* request : {&ownAccept, &post, &emptyPost, &emptyDelete, &put, &ownAgent})
        handles.push_back(client.Send(std::move(*request)));
    for (auto& handle : handles)
        EXPECT_TRUE(Await(handle).ok);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    auto find = [&](const std::string& method, const std::string& target) {
        for (const auto& request : requests) {
            if (request.method == method && request.target == target)
                return request;
        }
        ADD_FAILURE() << method << " " << target << " not received";
        return ReceivedRequest{};
    };
    const ReceivedRequest accept = find("GET", "/a");
    EXPECT_EQ(accept.Header("accept"), "text/plain");
    int acceptCount = 0;
    for (const auto& header : accept.headers)
        acceptCount += header.first == "accept";
    EXPECT_EQ(acceptCount, 1);
    EXPECT_EQ(accept.Header("x-custom"), "1");

    ReceivedRequest posted;
    for (const auto& request : requests) {
        if (request.method == "POST" && !request.body.empty())
            posted = request;
    }
    EXPECT_EQ(posted.body, "payload");
    // The empty Expect header keeps curl from asking for 100-continue.
    EXPECT_FALSE(posted.Header("expect").has_value());

    bool sawEmptyPost = false;
    for (const auto& request : requests) {
        if (request.method == "POST" && request.body.empty()) {
            sawEmptyPost = true;
            EXPECT_EQ(request.Header("content-length"), "0");
        }
    }
    EXPECT_TRUE(sawEmptyPost);
    EXPECT_FALSE(find("DELETE", "/d").Header("content-length").has_value());
    EXPECT_EQ(find("PUT", "/echo").body, "put body");
    EXPECT_EQ(find("GET", "/ua").Header("user-agent"), "Mine/2");
}

TEST(HttpClientTest, ChunkedBodiesAndRedirectsWithinHttp)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});

    auto chunked = client.Send(MakeRequest("GET", server.Url("/chunked")));
    const HttpResponse chunkedResponse = Await(chunked);
    EXPECT_TRUE(chunkedResponse.ok);
    EXPECT_EQ(chunkedResponse.body, "first-second-third");

    auto followed = client.Send(MakeRequest("GET", server.Url("/from")));
    const HttpResponse followedResponse = Await(followed);
    EXPECT_TRUE(followedResponse.ok);
    EXPECT_EQ(followedResponse.status, 200);
    EXPECT_EQ(followedResponse.body, "hello");

    HttpRequest notFollowed = MakeRequest("GET", server.Url("/from"));
    notFollowed.followRedirects = false;
    auto kept = client.Send(std::move(notFollowed));
    const HttpResponse keptResponse = Await(kept);
    EXPECT_TRUE(keptResponse.ok);  // a 3xx that is not followed is ok
    EXPECT_EQ(keptResponse.status, 302);
}

TEST(HttpClientTest, SlowAnswerEndsWithTheTimeOutCode)
{
    std::atomic<bool> release{false};
    TestHttpServer server([&](Connection& connection, const ReceivedRequest&) {
        WaitFor([&] { return release.load(); }, 15s);
        connection.Write(Reply(200, "late"));
    });
    HttpClient client(HttpClientOptions{});
    HttpRequest request = MakeRequest("GET", server.Url("/slow"));
    request.timeoutMs = 300;
    auto handle = client.Send(std::move(request));
    const HttpResponse response = Await(handle);
    release = true;
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.curlCode, CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(response.error.empty());
}

TEST(HttpClientTest, CancelMidTransferCompletesAsCancelled)
{
    std::atomic<bool> release{false};
    TestHttpServer server([&](Connection& connection, const ReceivedRequest&) {
        connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial");
        WaitFor([&] { return release.load(); }, 15s);
    });
    HttpClient client(HttpClientOptions{});
    std::atomic<bool> gotData{false};
    HttpRequest request = MakeRequest("GET", server.Url("/big"));
    request.onData = [&](const char*, size_t, bool&) {
        gotData = true;
        return true;
    };
    auto handle = client.Send(std::move(request));
    ASSERT_TRUE(WaitFor([&] { return gotData.load(); }));
    client.Cancel(handle.id);
    // Cancel returns once the worker has handled it: the future is ready now.
    ASSERT_TRUE(handle.result.IsReady());
    const HttpResponse response = handle.result.Get();
    release = true;
    EXPECT_TRUE(response.cancelled);
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.error, "Cancelled");
    EXPECT_EQ(response.curlCode, 0);

    // Unknown and already completed ids change nothing.
    client.Cancel(9999);
    client.Cancel(handle.id);
}

TEST(HttpClientTest, WaitingRequestsStartInIdOrderAndCancelWithoutNetwork)
{
    std::atomic<bool> release{false};
    TestHttpServer server([&](Connection& connection, const ReceivedRequest& request) {
        if (request.target == "/hold")
            WaitFor([&] { return release.load(); }, 15s);
        connection.Write(Reply(200, request.target));
    });
    HttpClientOptions options;
    options.maxConcurrentTransfers = 1;
    HttpClient client(options);

    auto holding = client.Send(MakeRequest("GET", server.Url("/hold")));
    ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 1; }));
    auto second = client.Send(MakeRequest("GET", server.Url("/second")));
    auto third = client.Send(MakeRequest("GET", server.Url("/third")));
    auto fourth = client.Send(MakeRequest("GET", server.Url("/fourth")));

    client.Cancel(third.id);
    ASSERT_TRUE(third.result.IsReady());
    const HttpResponse cancelled = third.result.Get();
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.error, "Cancelled");
    EXPECT_EQ(cancelled.status, 0);
    EXPECT_EQ(server.RequestCount(), 1u);  // the waiting ones never touched the network
    EXPECT_FALSE(second.result.IsReady());

    release = true;
    EXPECT_EQ(Await(holding).body, "/hold");
    EXPECT_EQ(Await(second).body, "/second");
    EXPECT_EQ(Await(fourth).body, "/fourth");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].target, "/second");
    EXPECT_EQ(requests[2].target, "/fourth");
}

TEST(HttpClientTest, ManyParallelRequestsAllComplete)
{
    TestHttpServer server(StandardResponder);
    HttpClientOptions options;
    options.maxConcurrentTransfers = 8;
    options.maxHostConnections = 4;
    HttpClient client(options);
    std::vector<HttpRequestHandle> handles;
    for (int index = 0; index < 200; ++index) {
        HttpRequest request = MakeRequest("POST", server.Url("/echo"));
        request.body = "request " + std::to_string(index);
        handles.push_back(client.Send(std::move(request)));
    }
    for (size_t index = 0; index < handles.size(); ++index) {
        const HttpResponse response = Await(handles[index]);
        EXPECT_TRUE(response.ok);
        EXPECT_EQ(response.body, "request " + std::to_string(index));
    }
}

// One request at a time: each next request is sent while the worker, having just completed the
// previous one, is on its way to waiting for the network. It must still wake the worker: none may
// sit until the worker's periodic one-second look at its queue.
TEST(HttpClientTest, RequestsSentWhileTheWorkerGoesIdleStartAtOnce)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});
    int slow = 0;
    for (int index = 0; index < 200; ++index) {
        const auto start = std::chrono::steady_clock::now();
        auto handle = client.Send(MakeRequest("GET", server.Url("/plain")));
        EXPECT_TRUE(Await(handle).ok);
        if (std::chrono::steady_clock::now() - start >= 950ms)
            ++slow;
    }
    EXPECT_EQ(slow, 0);
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(HttpClientTest, DestroyingTheClientCancelsEverythingPending)
{
    std::atomic<bool> release{false};
    TestHttpServer server([&](Connection& connection, const ReceivedRequest&) {
        WaitFor([&] { return release.load(); }, 15s);
        connection.Write(Reply(200, "late"));
    });
    std::vector<HttpRequestHandle> handles;
    std::atomic<int> callbacks{0};
    {
        HttpClientOptions options;
        options.maxConcurrentTransfers = 2;
        HttpClient client(options);
        for (int index = 0; index < 5; ++index)
            handles.push_back(client.Send(MakeRequest("GET", server.Url("/slow"))));
        HttpRequest withCallback = MakeRequest("GET", server.Url("/slow"));
        withCallback.onComplete = [&](HttpResponse&& response) {
            EXPECT_TRUE(response.cancelled);
            ++callbacks;
        };
        handles.push_back(client.Send(std::move(withCallback)));
        ASSERT_TRUE(WaitFor([&] { return server.RequestCount() == 2; }));
    }
    release = true;
    EXPECT_EQ(callbacks.load(), 1);
    for (size_t index = 0; index + 1 < handles.size(); ++index) {
        ASSERT_TRUE(handles[index].result.IsReady());
        const HttpResponse response = handles[index].result.Get();
        EXPECT_TRUE(response.cancelled);
        EXPECT_EQ(response.error, "Cancelled");
    }
    // With onComplete the future holds an empty response.
    EXPECT_FALSE(handles.back().result.Get().cancelled);
}

TEST(HttpClientTest, CancelFromARequestCallbackDoesNotWaitForItself)
{
    std::atomic<bool> release{false};
    TestHttpServer server([&](Connection& connection, const ReceivedRequest& request) {
        if (request.target == "/hold")
            WaitFor([&] { return release.load(); }, 15s);
        connection.Write(Reply(200, "x"));
    });
    HttpClient client(HttpClientOptions{});
    auto holding = client.Send(MakeRequest("GET", server.Url("/hold")));
    HttpRequest trigger = MakeRequest("GET", server.Url("/quick"));
    const uint64_t holdingId = holding.id;
    trigger.onComplete = [&client, holdingId](HttpResponse&&) { client.Cancel(holdingId); };
    auto triggered = client.Send(std::move(trigger));
    EXPECT_TRUE(triggered.result.WaitFor(20s));
    const HttpResponse response = Await(holding);
    release = true;
    EXPECT_TRUE(response.cancelled);
}

TEST(HttpClientTest, CallbacksThatRefuseAbortTheTransfer)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});
    struct Row {
        const char* name;
        std::function<void(HttpRequest&)> setUp;
        int expectedCode;
    };
    const Row rows[] = {
        {"onData", [](HttpRequest& r) { r.onData = [](const char*, size_t, bool&) { return false; }; },
         CURLE_WRITE_ERROR},
        {"onProgress", [](HttpRequest& r) { r.onProgress = [](int64_t, int64_t, int64_t, int64_t) { return false; }; },
         CURLE_ABORTED_BY_CALLBACK},
        {"onHeader", [](HttpRequest& r) { r.onHeader = [](const std::string&, const std::string&) { return false; }; },
         CURLE_WRITE_ERROR},
        {"onStatusLine", [](HttpRequest& r) { r.onStatusLine = [](const std::string&) { return false; }; },
         CURLE_WRITE_ERROR},
        {"onSocket", [](HttpRequest& r) { r.onSocket = [](int32_t) { return false; }; }, CURLE_ABORTED_BY_CALLBACK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest request = MakeRequest("GET", server.Url("/plain"));
        row.setUp(request);
        auto handle = client.Send(std::move(request));
        const HttpResponse response = Await(handle);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.curlCode, row.expectedCode);
    }
}

TEST(HttpClientTest, HandlersReceiveHeadersBodyAndDebugText)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});
    std::vector<std::string> statusLines;
    HttpHeaderList headers;
    std::string body;
    std::vector<std::string> debugLines;
    bool debugLengthKept = true;
    HttpRequest request = MakeRequest("GET", server.Url("/plain"));
    request.onStatusLine = [&](const std::string& line) {
        statusLines.push_back(line);
        return true;
    };
    request.onHeader = [&](const std::string& name, const std::string& value) {
        headers.emplace_back(name, value);
        return true;
    };
    request.onData = [&](const char* data, size_t size, bool&) {
        body.append(data, size);
        return true;
    };
    request.onDebug = [&](const char* text, size_t length) {
        // A line that ended in a line feed arrives with a zero byte in its place.
        if (length > 0 && text[length - 1] == '\n')
            debugLengthKept = false;
        debugLines.emplace_back(text, length);
    };
    auto handle = client.Send(std::move(request));
    const HttpResponse response = Await(handle);
    EXPECT_TRUE(response.ok);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(body, "hello");
    ASSERT_GE(statusLines.size(), 2u);
    EXPECT_EQ(statusLines.front().rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(statusLines.back(), "\r\n");
    EXPECT_NE(std::find(headers.begin(), headers.end(), std::make_pair(std::string("content-type"), std::string("text/html"))),
              headers.end());
    EXPECT_FALSE(debugLines.empty());
    EXPECT_TRUE(debugLengthKept);
    // Informational text only: no header or data blocks.
    for (const auto& line : debugLines)
        EXPECT_EQ(line.find("hello"), std::string::npos) << line;
}

TEST(HttpClientTest, UploadHandlerSendsItsPiecesAndEndsTheBody)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});
    std::vector<std::string> pieces = {"one-", "two-", "three"};
    size_t next = 0;
    HttpRequest request = MakeRequest("POST", server.Url("/echo"));
    request.onRead = [&](char* buffer, size_t& size, bool& more) {
        const std::string& piece = pieces[next++];
        std::memcpy(buffer, piece.data(), piece.size());
        size = piece.size();
        more = next < pieces.size();
        return true;
    };
    auto handle = client.Send(std::move(request));
    const HttpResponse response = Await(handle);
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.body, "one-two-three");
    EXPECT_EQ(next, 3u);
}

TEST(HttpClientTest, PausedTransfersStayPausedUntilCancelled)
{
    TestHttpServer server(StandardResponder);
    HttpClient client(HttpClientOptions{});
    HttpRequest request = MakeRequest("GET", server.Url("/plain"));
    request.startPaused = true;
    auto handle = client.Send(std::move(request));

    std::atomic<int> pieces{0};
    HttpRequest pausing = MakeRequest("GET", server.Url("/chunked"));
    pausing.onData = [&](const char*, size_t, bool& pause) {
        ++pieces;
        pause = true;
        return true;
    };
    auto paused = client.Send(std::move(pausing));
    ASSERT_TRUE(WaitFor([&] { return pieces.load() == 1; }));

    EXPECT_FALSE(handle.result.WaitFor(300ms));
    EXPECT_FALSE(paused.result.IsReady());
    client.Cancel(handle.id);
    client.Cancel(paused.id);
    EXPECT_TRUE(handle.result.Get().cancelled);
    EXPECT_TRUE(paused.result.Get().cancelled);
}

TEST(HttpClientTest, DownloadsToFilesKeepOnlySuccessfulBodies)
{
    TestHttpServer server(StandardResponder);
    Testing::TempDir directory;
    HttpClient client(HttpClientOptions{});
    const std::string goodPath = directory.Path() + "/good.bin";
    const std::string badPath = directory.Path() + "/bad.bin";

    HttpRequest good = MakeRequest("GET", server.Url("/plain"));
    good.downloadFilePath = goodPath;
    HttpRequest bad = MakeRequest("GET", server.Url("/status/500"));
    bad.downloadFilePath = badPath;
    HttpRequest unopenable = MakeRequest("GET", server.Url("/plain"));
    unopenable.downloadFilePath = directory.Path() + "/missing/dir/file";
    HttpRequest noUpload = MakeRequest("PUT", server.Url("/echo"));
    noUpload.uploadFilePath = directory.Path() + "/absent";

    auto goodHandle = client.Send(std::move(good));
    auto badHandle = client.Send(std::move(bad));
    auto unopenableHandle = client.Send(std::move(unopenable));
    auto noUploadHandle = client.Send(std::move(noUpload));

    const HttpResponse goodResponse = Await(goodHandle);
    EXPECT_TRUE(goodResponse.ok);
    EXPECT_TRUE(goodResponse.body.empty());
    std::ifstream file(goodPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "hello");

    EXPECT_EQ(Await(badHandle).status, 500);
    EXPECT_FALSE(std::ifstream(badPath).good());

    const HttpResponse unopenableResponse = Await(unopenableHandle);
    EXPECT_FALSE(unopenableResponse.ok);
    EXPECT_EQ(unopenableResponse.status, 0);
    EXPECT_EQ(unopenableResponse.curlCode, 0);
    EXPECT_EQ(unopenableResponse.error.rfind("Error opening download file: ", 0), 0u) << unopenableResponse.error;
    EXPECT_EQ(Await(noUploadHandle).error.rfind("Error opening upload file: ", 0), 0u);
}

TEST(HttpClientTest, UploadsAFile)
{
    TestHttpServer server(StandardResponder);
    Testing::TempDir directory;
    const std::string path = directory.Path() + "/upload.txt";
    std::ofstream(path, std::ios::binary) << "file contents";
    HttpClient client(HttpClientOptions{});
    HttpRequest request = MakeRequest("PUT", server.Url("/echo"));
    request.uploadFilePath = path;
    auto handle = client.Send(std::move(request));
    const HttpResponse response = Await(handle);
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.body, "file contents");
    EXPECT_EQ(response.bytesUploaded, 13);
}

// TLS against a loopback server whose certificate the shared test authority issued.
class HttpClientTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        certificate = new Testing::ServerCertificate(TestCertificateAuthority::Shared().IssueServerCertificate());
    }
    static void TearDownTestSuite()
    {
        delete certificate;
        certificate = nullptr;
    }

    static inline Testing::ServerCertificate* certificate = nullptr;
};

std::vector<std::string> capturedLogLines;
std::mutex capturedLogLock;
void CaptureLog(uint32_t, uint64_t, const char* format, va_list args)
{
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    std::lock_guard<std::mutex> guard(capturedLogLock);
    capturedLogLines.emplace_back(line);
}

TEST_F(HttpClientTlsTest, TrustedAuthorityVerifiesAndUntrustedOnesAreRefused)
{
    TestHttpServer server(StandardResponder, TlsServerOptions::From(*certificate));
    server.isTls = true;
    {
        std::lock_guard<std::mutex> guard(capturedLogLock);
        capturedLogLines.clear();
    }
    SetLogWriter(&CaptureLog);

    HttpClientOptions trusting;
    trusting.trustedCertificatesPem = TestCertificateAuthority::Shared().CertificatePem();
    trusting.loadSystemRoots = true;
    trusting.collectCertificateChain = true;
    // A repeat of a certificate the context already holds is not an error.
    trusting.trustedCertificatesPem += TestCertificateAuthority::Shared().CertificatePem();
    {
        HttpClient client(trusting);
        auto handle = client.Send(MakeRequest("GET", server.Url("/plain")));
        const HttpResponse response = Await(handle);
        EXPECT_TRUE(response.ok) << response.error;
        EXPECT_EQ(response.body, "hello");
        EXPECT_GT(response.appConnectTime, 0.0);
        EXPECT_FALSE(response.certificates.empty());
    }
    SetLogWriter(nullptr);
    {
        std::lock_guard<std::mutex> guard(capturedLogLock);
        EXPECT_TRUE(capturedLogLines.empty()) << capturedLogLines.front();
    }

    // The system roots alone do not know the test authority; neither does another authority.
    HttpClientOptions systemOnly;
    systemOnly.loadSystemRoots = true;
    TestCertificateAuthority stranger("Stranger CA");
    HttpClientOptions wrongAuthority;
    wrongAuthority.trustedCertificatesPem = stranger.CertificatePem();
    for (const HttpClientOptions* options : {&systemOnly, &wrongAuthority}) {
        HttpClient client(*options);
        auto handle = client.Send(MakeRequest("GET", server.Url("/plain")));
        const HttpResponse response = Await(handle);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.curlCode, CURLE_PEER_FAILED_VERIFICATION) << response.error;
        EXPECT_EQ(server.RequestCount(), 1u);
    }
}

// The built-in roots are decoded by the worker before its first transfer: they verify no local
// authority by themselves and keep none out. A client made while libcurl's global set-up runs on
// another thread waits for it.
TEST_F(HttpClientTlsTest, BuiltinRootsAndTheGlobalSetUpAreReadyForTheFirstTransfer)
{
    TestHttpServer server(StandardResponder, TlsServerOptions::From(*certificate));
    server.isTls = true;
    const CurlGlobalWarmUp warmUp;

    HttpClientOptions builtinOnly;
    builtinOnly.loadBuiltinRoots = true;
    HttpClientOptions builtinAndLocal = builtinOnly;
    builtinAndLocal.trustedCertificatesPem = TestCertificateAuthority::Shared().CertificatePem();
    struct Row {
        const char* name;
        const HttpClientOptions* options;
        bool verified;
    };
    const Row rows[] = {{"built-in roots only", &builtinOnly, false},
                        {"built-in roots and the local authority", &builtinAndLocal, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpClient client(*row.options);
        auto handle = client.Send(MakeRequest("GET", server.Url("/plain")));
        const HttpResponse response = Await(handle);
        EXPECT_EQ(response.ok, row.verified) << response.error;
        if (!row.verified) {
            EXPECT_EQ(response.curlCode, CURLE_PEER_FAILED_VERIFICATION) << response.error;
        }
    }
}

// Puts a CA certificate into the directory that libcurl searches by default (its built-in CA
// path), under the hashed name OpenSSL looks up, and takes it out again.
class DefaultPathAuthority {
public:
    explicit DefaultPathAuthority(const std::string& pem)
    {
        const char* directory = curl_version_info(CURLVERSION_NOW)->capath;
        if (directory == nullptr || ::access(directory, W_OK) != 0)
            return;
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (certificate == nullptr)
            return;
        char name[16];
        std::snprintf(name, sizeof(name), "%08lx", X509_subject_name_hash(certificate));
        X509_free(certificate);
        for (int suffix = 0; suffix < 10 && path.empty(); ++suffix) {
            const std::string candidate = std::string(directory) + "/" + name + "." + std::to_string(suffix);
            if (::access(candidate.c_str(), F_OK) != 0)
                path = candidate;
        }
        if (!path.empty())
            std::ofstream(path) << pem;
    }
    ~DefaultPathAuthority()
    {
        if (!path.empty())
            std::remove(path.c_str());
    }
    bool Placed() const { return !path.empty(); }

private:
    std::string path;
};

// Only the configured certificates are trusted: an authority in libcurl's default CA path is not,
// for a client that does not load the system roots.
TEST_F(HttpClientTlsTest, DefaultCaPathIsNotTrusted)
{
    TestCertificateAuthority local("Vesk Default Path CA " + std::to_string(::getpid()));
    TestHttpServer server(StandardResponder, TlsServerOptions::From(local.IssueServerCertificate()));
    server.isTls = true;
    DefaultPathAuthority placed(local.CertificatePem());
    if (!placed.Placed())
        GTEST_SKIP() << "libcurl's default CA path is not writable here";

    // libcurl left to its defaults finds the authority there.
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    const std::string url = server.Url("/plain");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
    curl_easy_cleanup(easy);

    HttpClientOptions nothingTrusted;
    nothingTrusted.loadSystemRoots = false;
    HttpClientOptions otherAuthority;
    otherAuthority.loadSystemRoots = false;
    otherAuthority.trustedCertificatesPem = TestCertificateAuthority::Shared().CertificatePem();
    for (const HttpClientOptions* options : {&nothingTrusted, &otherAuthority}) {
        HttpClient client(*options);
        auto handle = client.Send(MakeRequest("GET", url));
        const HttpResponse response = Await(handle);
        EXPECT_FALSE(response.ok);
        EXPECT_EQ(response.curlCode, CURLE_PEER_FAILED_VERIFICATION) << response.error;
    }
}

TEST_F(HttpClientTlsTest, RedirectFromHttpsToHttpIsRefused)
{
    TestHttpServer plain(StandardResponder);
    const std::string target = plain.Url("/plain");
    TestHttpServer secure(
        [&](Connection& connection, const ReceivedRequest& request) {
            if (request.target == "/to-http")
                connection.Write(Reply(302, "", "Location: " + target + "\r\n"));
            else if (request.target == "/to-https")
                connection.Write(Reply(302, "", "Location: /plain\r\n"));
            else
                connection.Write(Reply(200, "secure"));
        },
        TlsServerOptions::From(*certificate));
    HttpClientOptions options;
    options.trustedCertificatesPem = TestCertificateAuthority::Shared().CertificatePem();
    HttpClient client(options);

    auto downgrade = client.Send(MakeRequest("GET", secure.HttpsUrl("/to-http")));
    const HttpResponse refused = Await(downgrade);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.curlCode, CURLE_UNSUPPORTED_PROTOCOL) << refused.error;
    EXPECT_EQ(plain.RequestCount(), 0u);

    auto staysSecure = client.Send(MakeRequest("GET", secure.HttpsUrl("/to-https")));
    const HttpResponse followed = Await(staysSecure);
    EXPECT_TRUE(followed.ok) << followed.error;
    EXPECT_EQ(followed.body, "secure");

    // Other schemes are never fetched.
    auto file = client.Send(MakeRequest("GET", "file:///etc/hostname"));
    EXPECT_EQ(Await(file).curlCode, CURLE_UNSUPPORTED_PROTOCOL);
}

// Requests to one host go over one kept-alive connection; a new connection to the host resumes the
// TLS session of the earlier one instead of a full handshake.
TEST_F(HttpClientTlsTest, RequestsToOneHostReuseTheConnectionAndTheTlsSession)
{
    TestHttpServer plain(StandardResponder);
    TestHttpServer secure(StandardResponder, TlsServerOptions::From(*certificate));
    secure.isTls = true;
    HttpClientOptions options;
    options.trustedCertificatesPem = TestCertificateAuthority::Shared().CertificatePem();
    HttpClient client(options);
    for (TestHttpServer* server : {&plain, &secure}) {
        SCOPED_TRACE(server->isTls ? "https" : "http");
        for (int index = 0; index < 4; ++index) {
            auto handle = client.Send(MakeRequest("GET", server->Url("/plain")));
            const HttpResponse response = Await(handle);
            EXPECT_TRUE(response.ok) << response.error;
        }
        EXPECT_EQ(server->ConnectionCount(), 1);
    }

    // Each of these closes its connection after it: the first still uses the kept-alive one, each
    // later one connects anew.
    std::mutex lock;
    std::vector<std::string> debugLines;
    for (int index = 0; index < 3; ++index) {
        HttpRequest request = MakeRequest("GET", secure.Url("/plain"));
        request.forbidReuse = true;
        request.onDebug = [&](const char* text, size_t length) {
            std::lock_guard<std::mutex> guard(lock);
            debugLines.emplace_back(text, strnlen(text, length));
        };
        auto handle = client.Send(std::move(request));
        const HttpResponse response = Await(handle);
        EXPECT_TRUE(response.ok) << response.error;
        if (index > 0) {
            EXPECT_GT(response.appConnectTime, 0.0);
        }
    }
    EXPECT_EQ(secure.ConnectionCount(), 3);
    std::lock_guard<std::mutex> guard(lock);
    const size_t resumed = std::count_if(debugLines.begin(), debugLines.end(), [](const std::string& line) {
        return line.find("session ID") != std::string::npos &&
               (line.find("re-using") != std::string::npos || line.find("reusing") != std::string::npos);
    });
    EXPECT_EQ(resumed, 2u);
}

}  // namespace
}  // namespace Vesk
