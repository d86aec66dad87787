// The WebSocket upgrade handshake: the accept value, the Host and Origin rules, header entries,
// and the answers of a real server to upgrade requests over loopback.
#include "remoting/transports/websocket_handshake.h"

#include <gtest/gtest.h>

#include <chrono>

#include "remoting/transports/testing/websocket_test_fixture.h"

namespace Vesk {
namespace {

using Testing::WebSocketTestClient;

TEST(WebSocketHandshakeTest, AcceptValueOfTheRfcSampleKey) {
    EXPECT_EQ(ComputeWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshakeTest, HostMustNameThisServer) {
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:5000", true},  {"LocalHost:5000", true},     {"127.0.0.2:5000", true},
        {"127.0.0.1:5001", false}, {"127.0.0.1", false},         {"evil.example:5000", false},
        {"localhost:", false},     {"localhost:05000x", false},  {"127.0.0.1.evil.example:5000", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(IsAllowedUpgradeHost(row.host, 5000, "127.0.0.2"), row.allowed);
    }
}

TEST(WebSocketHandshakeTest, WithoutAListOnlyLoopbackOriginsPass) {
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"https://127.0.0.1:5000", true}, {"http://localhost", true},       {"HTTP://LOCALHOST:8080", true},
        {"http://[::1]:1", true},         {"null", false},                  {"https://evil.example", false},
        {"http://127.0.0.1.evil.example", false}, {"http://localhost:80/x", false}, {"file://", false},
        {"http://localhost.evil.example:80", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.origin);
        EXPECT_EQ(IsLoopbackOrigin(row.origin), row.allowed);
    }
}

TEST(WebSocketHandshakeTest, HeaderEntriesWithParameters) {
    const auto entries = ParseWebSocketHeaderEntries("permessage-deflate; S2C_Max_Window_Bits=20; x, WAMP ,json");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "permessage-deflate");
    EXPECT_EQ(entries[0].parameters.at("s2c_max_window_bits"), "20");
    EXPECT_EQ(entries[0].parameters.count("x"), 1u);
    EXPECT_EQ(entries[1].name, "wamp");
    EXPECT_EQ(entries[2].name, "json");
}

class WebSocketUpgradeTest : public Testing::WebSocketServerTest {
protected:
    // The request head with one line replaced ("Name: value", or "Name:" alone to drop it) or
    // added.
    std::string Head(const std::string& requestLine, const std::vector<std::string>& changes) const {
        std::vector<std::pair<std::string, std::string>> lines = {
            {"Host", "127.0.0.1:" + std::to_string(port)},
            {"Upgrade", "websocket"},
            {"Connection", "Upgrade"},
            {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
            {"Sec-WebSocket-Version", "13"},
            {"Authorization", "Basic " + Base64Encode(std::string("vesk:token"))},
        };
        for (const std::string& change : changes) {
            const size_t colon = change.find(':');
            const std::string name = change.substr(0, colon);
            const std::string value = colon + 1 < change.size() ? change.substr(colon + 2) : std::string();
            bool found = false;
            for (auto& line : lines) {
                if (line.first == name) {
                    line.second = value;
                    found = true;
                }
            }
            if (!found) {
                lines.emplace_back(name, value);
            }
        }
        std::string head = requestLine + "\r\n";
        for (const auto& [name, value] : lines) {
            if (!value.empty()) {
                head += name + ": " + value + "\r\n";
            }
        }
        return head + "\r\n";
    }
};

TEST_F(WebSocketUpgradeTest, AnswersFollowTheRequest) {
    settings.allowedOrigins = {"https://127.0.0.1:1234"};
    ASSERT_TRUE(Start());
    const std::string get = "GET / HTTP/1.1";
    const std::string port80 = "Host: 127.0.0.1:" + std::to_string(port == 80 ? 81 : 80);
    const struct {
        const char* name;
        std::string requestLine;
        std::vector<std::string> changes;
        std::string statusLine;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"accepted", get, {}, "HTTP/1.1 101 Switching Protocols",
         {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
         {"Sec-WebSocket-Protocol", "Sec-WebSocket-Extensions"}},
        {"upgrade in capitals, connection list", get, {"Upgrade: WebSocket", "Connection: keep-alive, Upgrade"},
         "HTTP/1.1 101 Switching Protocols", {}, {}},
        {"connection without upgrade", get, {"Connection: keep-alive"}, "HTTP/1.1 400 Bad Request",
         {"Content-Length: 0"}, {}},
        {"no host", get, {"Host:"}, "HTTP/1.1 400 Bad Request", {}, {}},
        {"foreign host", get, {"Host: evil.example:" + std::to_string(port)}, "HTTP/1.1 403 Forbidden", {}, {}},
        {"other port", get, {port80}, "HTTP/1.1 403 Forbidden", {}, {}},
        {"no key", get, {"Sec-WebSocket-Key:"}, "HTTP/1.1 400 Bad Request", {}, {}},
        {"version 8", get, {"Sec-WebSocket-Version: 8"}, "HTTP/1.1 400 Bad Request",
         {"Sec-WebSocket-Version: 13", "Content-Length: 0"}, {}},
        {"allowed origin in capitals", get, {"Origin: HTTPS://127.0.0.1:1234"}, "HTTP/1.1 101 Switching Protocols", {},
         {}},
        {"foreign origin", get, {"Origin: https://evil.example"}, "HTTP/1.1 403 Forbidden", {}, {}},
        {"no credentials", get, {"Authorization:"}, "HTTP/1.1 401 Unauthorized",
         {"WWW-Authenticate: Basic realm=\"VeskRemoting\"", "Content-Length: 0"}, {}},
        {"wrong password", get, {"Authorization: Basic " + Base64Encode(std::string("vesk:nope"))},
         "HTTP/1.1 401 Unauthorized", {}, {}},
        {"password with a colon", get, {"Authorization: Basic " + Base64Encode(std::string("vesk:tok:en"))},
         "HTTP/1.1 401 Unauthorized", {}, {}},
        {"deflate offer declined", get, {"Sec-WebSocket-Extensions: permessage-deflate; s2c_max_window_bits=20"},
         "HTTP/1.1 101 Switching Protocols", {}, {"Sec-WebSocket-Extensions"}},
        {"other protocols ignored", get, {"Sec-WebSocket-Protocol: chat, superchat"},
         "HTTP/1.1 101 Switching Protocols", {}, {"Sec-WebSocket-Protocol"}},
        {"absolute target with query", "GET http://127.0.0.1/json?a=b HTTP/1.1", {},
         "HTTP/1.1 101 Switching Protocols", {}, {}},
        {"unknown format", "GET /xml HTTP/1.1", {}, "HTTP/1.1 404 Not Found", {}, {}},
        {"format then segment", "GET /json/x HTTP/1.1", {}, "HTTP/1.1 404 Not Found", {}, {}},
        {"HTTP/1.0", "GET / HTTP/1.0", {}, "HTTP/1.1 400 Bad Request", {}, {}},
        {"line without colon", get, {"Broken"}, "HTTP/1.1 400 Bad Request", {}, {}},
    };
    // A refusal's close follows its answer at once: the table's dozen refusals used to wait about
    // a second each for the server loop's longest sleep.
    const auto started = std::chrono::steady_clock::now();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        WebSocketTestClient client;
        ASSERT_TRUE(client.Connect(port));
        std::string head = Head(row.requestLine, row.changes);
        if (std::string(row.name) == "line without colon") {
            head.insert(head.size() - 2, "Broken\r\n");
        }
        const std::string response = client.Upgrade(head);
        EXPECT_EQ(response.substr(0, response.find("\r\n")), row.statusLine) << response;
        for (const std::string& line : row.present) {
            EXPECT_NE(response.find("\r\n" + line + "\r\n"), std::string::npos) << line;
        }
        for (const std::string& name : row.absent) {
            EXPECT_EQ(response.find("\r\n" + name + ":"), std::string::npos) << name;
        }
        if (row.statusLine.find(" 101 ") == std::string::npos) {
            EXPECT_TRUE(client.ClosedByServer());
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(WebSocketUpgradeTest, EmptyOriginListStillRefusesForeignPages) {
    settings.allowedOrigins.clear();
    ASSERT_TRUE(Start());
    const struct {
        std::string origin;
        const char* status;
    } cases[] = {
        {"", "101"}, {"http://localhost:3000", "101"}, {"https://evil.example", "403"}, {"null", "403"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.origin);
        WebSocketTestClient client;
        ASSERT_TRUE(client.Connect(port));
        const std::string response =
            client.Upgrade(Head("GET / HTTP/1.1", {row.origin.empty() ? "Origin:" : "Origin: " + row.origin}));
        EXPECT_EQ(response.substr(9, 3), row.status) << response;
    }
}

TEST_F(WebSocketUpgradeTest, RequestHeadLimit) {
    ASSERT_TRUE(Start());
    {
        SCOPED_TRACE("a head of exactly 4095 bytes");
        std::string head = Head("GET / HTTP/1.1", {});
        const std::string filler = "X-Fill: ";
        head.insert(head.size() - 2, filler + std::string(4095 - head.size() - filler.size() - 2, 'f') + "\r\n");
        ASSERT_EQ(head.size(), 4095u);
        WebSocketTestClient client;
        ASSERT_TRUE(client.Connect(port));
        EXPECT_EQ(client.Upgrade(head).substr(9, 3), "101");
    }
    {
        SCOPED_TRACE("4095 bytes without the end of the head");
        std::string head = Head("GET / HTTP/1.1", {});
        head.resize(head.size() - 2);
        head += "X-Fill: " + std::string(4095 - head.size() - 8, 'f');
        ASSERT_EQ(head.size(), 4095u);
        WebSocketTestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.tcp.Write(head));
        const auto response = client.tcp.ReadUntil("\r\n\r\n");
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->substr(0, 24), "HTTP/1.1 400 Bad Request");
    }
}

}  // namespace
}  // namespace Vesk
