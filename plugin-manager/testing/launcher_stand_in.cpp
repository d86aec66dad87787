// The launcher client's stand-in: REST over HTTP/1.1 and the WAMP WebSocket with MessagePack
// messages, on one TLS loopback server.
#include "plugin-manager/testing/launcher_stand_in.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "foundation/encodings.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/message_pack_writer.h"
#include "plugin-manager/app_module.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/client/testing/websocket_test_peer.h"
#include "test-support/http_exchange.h"
#include "test-support/loopback_server.h"
#include "test-support/test_ca.h"

namespace Vesk::Client::Testing {

namespace {

std::string Pack(const BindingProperty& value)
{
    std::vector<uint8_t> bytes;
    EncodeMessagePack(bytes, value, nullptr, false);
    return std::string(bytes.begin(), bytes.end());
}

BindingProperty Signed(int64_t number)
{
    BindingProperty value;
    value.SetSigned(number);
    return value;
}

BindingProperty Text(const std::string& text)
{
    BindingProperty value;
    value.SetString(text);
    return value;
}

// One whole masked client frame off the front of the buffer, unmasked.
std::optional<std::string> TakeFrame(std::string& buffer)
{
    if (buffer.size() < 2)
        return std::nullopt;
    uint64_t length = static_cast<uint8_t>(buffer[1]) & 0x7F;
    size_t at = 2;
    if (length >= 126) {
        const size_t bytes = length == 126 ? 2 : 8;
        if (buffer.size() < at + bytes)
            return std::nullopt;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = (length << 8) | static_cast<uint8_t>(buffer[at + i]);
        at += bytes;
    }
    const bool masked = (static_cast<uint8_t>(buffer[1]) & 0x80) != 0;
    const size_t keyAt = at;
    if (masked)
        at += 4;
    if (buffer.size() < at + length)
        return std::nullopt;
    std::string payload = buffer.substr(at, length);
    for (size_t i = 0; masked && i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ buffer[keyAt + i % 4]);
    buffer.erase(0, at + length);
    return payload;
}

}  // namespace

struct LauncherStandIn::State {
    Vesk::Testing::ServerCertificate certificate =
        Vesk::Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    mutable std::mutex lock;
    std::vector<std::string> wamp;
    std::vector<std::string> requests;
    std::deque<BindingProperty> outbox;
    std::string descriptions = "[]";
    std::string authorization;  // the Authorization header every request must carry; empty: any
    std::map<std::string, std::string> resources;  // URI -> JSON text
    Script script;
    std::atomic<int> sockets{0};
    std::atomic<bool> dropSockets{false};
    std::atomic<bool> refuse{false};
    uint16_t port = 0;
    // Last: its connections end before the records above go.
    std::unique_ptr<Vesk::Testing::LoopbackServer> server;

    bool Admits(const Vesk::Testing::HttpRequest& request)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = request.headers.find("authorization");
        return authorization.empty() || (found != request.headers.end() && found->second == authorization);
    }

    // The answer of the descriptions or of a set resource, when the target is one.
    std::optional<LauncherAnswer> Served(const std::string& target)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (target == "/plugin-manager/v2/descriptions")
            return LauncherAnswer{"200 OK", "application/json", descriptions};
        auto found = resources.find(target);
        if (found != resources.end())
            return LauncherAnswer{"200 OK", "application/json", found->second};
        return std::nullopt;
    }

    void Note(std::vector<std::string>& list, const std::string& line)
    {
        std::lock_guard<std::mutex> hold(lock);
        list.push_back(line);
    }

    void Serve(Vesk::Testing::Connection& connection)
    {
        if (refuse.load())
            return;
        auto request = Vesk::Testing::ReadHttpRequest(connection);
        if (!request)
            return;
        const LauncherAnswer unauthorized{"401 Unauthorized", "application/json", R"({"message": "Unauthorized"})"};
        if (request->headers.count("upgrade") != 0) {
            if (!Admits(*request)) {
                connection.Write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            ServeWebSocket(connection, *request);
            return;
        }
        for (;;) {
            const LauncherRequest seen{request->method, request->target, request->headers["authorization"],
                                       request->body};
            Note(requests, seen.method + " " + seen.target + " " + seen.authorization + " " + seen.body);
            LauncherAnswer answer;
            std::optional<LauncherAnswer> served = seen.method == "GET" ? Served(seen.target) : std::nullopt;
            if (!Admits(*request)) {
                answer = unauthorized;
            } else if (served) {
                answer = *served;
            } else {
                Script current;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    current = script;
                }
                answer = current ? current(seen) : LauncherAnswer{"200 OK", "application/json",
                                                                  R"({"seen": ")" + seen.target + R"("})"};
            }
            if (!connection.Write("HTTP/1.1 " + answer.status + "\r\nContent-Type: " + answer.contentType +
                                  "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" +
                                  answer.body))
                return;
            request = Vesk::Testing::ReadHttpRequest(connection);
            if (!request)
                return;
        }
    }

    void ServeWebSocket(Vesk::Testing::Connection& connection, const Vesk::Testing::HttpRequest& request)
    {
        Vesk::Testing::UpgradeRequest upgrade;
        upgrade.headers = request.headers;
        if (!connection.Write(Vesk::Testing::SwitchingProtocolsResponse(upgrade)))
            return;
        ++sockets;
        // WELCOME: [0, session, 1].
        BindingProperty welcome = BindingProperty::NewCollection();
        welcome.AppendElement().CopyFrom(Signed(0));
        welcome.AppendElement().CopyFrom(Text("session"));
        welcome.AppendElement().CopyFrom(Signed(1));
        connection.Write(Vesk::Testing::ServerFrame(2, Pack(welcome)));
        std::string buffer;
        size_t delivered = 0;
        for (;;) {
            if (dropSockets.load())
                break;
            std::string in;
            const Vesk::Testing::IoResult read = connection.Read(in, 65536, std::chrono::milliseconds(30));
            if (read == Vesk::Testing::IoResult::Closed || read == Vesk::Testing::IoResult::Failed)
                break;
            buffer += in;
            while (auto payload = TakeFrame(buffer)) {
                uint64_t stop = 0;
                BindingResult message = DecodeMessagePack(payload->data(), payload->size(), stop);
                if (!message.IsOk() || !message.value.IsCollection() || message.value.GetSize() < 2)
                    continue;
                const int64_t kind = message.value.GetElement(0).GetIntegerOr(-1);
                const std::string topic = message.value.GetElement(1).ToString();
                if (kind == 5)
                    Note(wamp, "subscribe " + topic);
                else if (kind == 6)
                    Note(wamp, "unsubscribe " + topic);
            }
            std::vector<BindingProperty> toSend;
            {
                std::lock_guard<std::mutex> hold(lock);
                for (; delivered < outbox.size(); ++delivered)
                    toSend.push_back(outbox[delivered]);
            }
            for (const BindingProperty& message : toSend)
                connection.Write(Vesk::Testing::ServerFrame(2, Pack(message)));
        }
        --sockets;
    }
};

LauncherStandIn::LauncherStandIn() : state(std::make_unique<State>())
{
    State* raw = state.get();
    state->server = std::make_unique<Vesk::Testing::LoopbackServer>(
        [raw](Vesk::Testing::Connection& connection) { raw->Serve(connection); },
        Vesk::Testing::TlsServerOptions::From(state->certificate));
    state->port = state->server->Port();
}

LauncherStandIn::~LauncherStandIn()
{
    state->server.reset();
}

uint16_t LauncherStandIn::Port() const { return state->port; }

void LauncherStandIn::RequireCredentials(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->authorization = "Basic " + Base64Encode(user + ":" + password);
}

void LauncherStandIn::SetResource(const std::string& uri, const BindingProperty& value)
{
    std::string json = BindingPropertyToJson(value, nullptr, nullptr);
    std::lock_guard<std::mutex> hold(state->lock);
    state->resources[uri] = std::move(json);
}

void LauncherStandIn::RemoveResource(const std::string& uri)
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->resources.erase(uri);
}

void LauncherStandIn::PublishResource(const std::string& uri, const std::string& eventType, const BindingProperty& data)
{
    if (eventType == "Delete")
        RemoveResource(uri);
    else
        SetResource(uri, data);
    BindingProperty event = BindingProperty::NewStructure();
    event["uri"].SetString(uri);
    event["eventType"].SetString(eventType);
    if (!data.IsEmpty())
        event["data"] = data;
    PushEvent(JsonApiEventName(uri), event);
}

void LauncherStandIn::Stop()
{
    state->dropSockets = true;
    state->server.reset();
}

const std::string& LauncherStandIn::CaPem() const { return state->certificate.caCertificatePem; }

void LauncherStandIn::SetDescriptions(std::string json)
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->descriptions = std::move(json);
}

void LauncherStandIn::SetScript(Script script)
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->script = std::move(script);
}

void LauncherStandIn::Push(const BindingProperty& message)
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->outbox.push_back(message);
}

void LauncherStandIn::PushEvent(const std::string& topic, const BindingProperty& payload)
{
    BindingProperty message = BindingProperty::NewCollection();
    message.AppendElement().CopyFrom(Signed(8));
    message.AppendElement().CopyFrom(Text(topic));
    message.AppendElement().CopyFrom(payload);
    Push(message);
}

std::vector<std::string> LauncherStandIn::Wamp() const
{
    std::lock_guard<std::mutex> hold(state->lock);
    return state->wamp;
}

std::vector<std::string> LauncherStandIn::Requests() const
{
    std::lock_guard<std::mutex> hold(state->lock);
    return state->requests;
}

int LauncherStandIn::Sockets() const { return state->sockets.load(); }

int LauncherStandIn::AcceptedCount() const { return state->server ? state->server->AcceptedCount() : 0; }

void LauncherStandIn::DropSockets(bool drop) { state->dropSockets = drop; }

void LauncherStandIn::Refuse(bool refuse) { state->refuse = refuse; }

}  // namespace Vesk::Client::Testing
