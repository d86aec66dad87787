// The transport of the outbound remoting client: RemotingClientTransport is the interface through
// which the client exchanges messages (one BindingProperty each) with a remote local API;
// ClientWebSocketTransport implements it over a WebSocketClient. JSON and YAML messages travel as
// WebSocket text messages, MessagePack as binary ones.
//
// One thread at a time; the remoting client's lock serialises every call.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/client/websocket_client.h"

struct sockaddr_in;

namespace Vesk {

class BindingManager;

struct RemotingClientSettings : WebSocketClientSettings {
    RemotingSerializedFormat::Type format = RemotingSerializedFormat::MsgPack;
    // JSON written indented, with "\r\n" line ends.
    bool prettyJson = true;
};

class RemotingClientTransport {
public:
    virtual ~RemotingClientTransport() = default;

    // Serialises and sends one message; false when it could not be sent.
    virtual bool Send(const BindingProperty& message) = 0;
    // One whole message within timeoutMs (kWebSocketClientNoTimeout: no limit). A failure with a
    // message text means the connection failed or a message did not decode (the transport is then
    // closed); a failure without message text means nothing whole arrived in time.
    virtual MaybeType<Failure, BindingProperty> Receive(uint32_t timeoutMs) = 0;
    // Marks the transport disconnected.
    virtual void Close() { connected = false; }

    bool IsConnected() const { return connected; }
    BindingManager* GetBindingManager() const { return bindingManager; }
    RemotingSerializedFormat::Type GetFormat() const { return format; }

    // Opens a non-blocking TCP connection to the address, waiting at most timeoutMs (0: no limit).
    // Returns the socket, or -1 after logging why it failed.
    static int ConnectSocket(const sockaddr_in& address, uint32_t timeoutMs);

protected:
    BindingManager* bindingManager = nullptr;
    RemotingSerializedFormat::Type format = RemotingSerializedFormat::MsgPack;
    bool connected = false;
};

class ClientWebSocketTransport final : public RemotingClientTransport {
public:
    ClientWebSocketTransport();
    ~ClientWebSocketTransport() override;

    // Connects to the address and upgrades to a WebSocket at the URI's path followed by "/" and
    // the format's name ("json", "yaml", "msgpack"), so the server speaks the asked format. The
    // host of the URI is used for TLS (SNI and verification) and the Host header.
    bool Connect(const RemotingClientSettings& newSettings, const sockaddr_in& address, const std::string& uri,
                 const std::string& origin, BindingManager* manager);

    // Queues the message and writes once without waiting; what is left leaves with later writes.
    bool Send(const BindingProperty& message) override;
    MaybeType<Failure, BindingProperty> Receive(uint32_t timeoutMs) override;
    void Close() override;

    // The URI the handshake asks for: the URI, "/" unless it ends in one, and the format's name.
    static std::string HandshakeUri(const std::string& uri, RemotingSerializedFormat::Type format);

    WebSocketClient& GetClient() { return client; }

private:
    // Parses the assembled message in the transport's format; on a parse failure closes the
    // connection with 1003.
    MaybeType<Failure, BindingProperty> DecodeMessage();

    WebSocketClient client;
    RemotingClientSettings settings;
};

}  // namespace Vesk
