// ClientWebSocketTransport: messages in JSON, YAML or MessagePack over a WebSocketClient.
#include "remoting/client/client_websocket_transport.h"

#include <netinet/in.h>

#include "foundation/clocks.h"
#include "foundation/values/binding_result.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/message_pack_writer.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"

namespace Vesk {

namespace {

// Close status for a message that does not parse in the connection's format.
constexpr uint16_t kUnsupportedData = 1003;

}  // namespace

ClientWebSocketTransport::ClientWebSocketTransport() = default;

ClientWebSocketTransport::~ClientWebSocketTransport() {
    ClientWebSocketTransport::Close();
}

std::string ClientWebSocketTransport::HandshakeUri(const std::string& uri, RemotingSerializedFormat::Type format) {
    const std::string name = SerializedFormatName(format);
    if (name.empty()) {
        return uri;
    }
    // The server reads the format from the path's segment; without the "/" the name would land
    // behind the port and the server would keep its default format.
    const bool endsWithSlash = !uri.empty() && uri.back() == '/';
    return uri + (endsWithSlash ? "" : "/") + name;
}

bool ClientWebSocketTransport::Connect(const RemotingClientSettings& newSettings, const sockaddr_in& address,
                                       const std::string& uri, const std::string& origin, BindingManager* manager) {
    settings = newSettings;
    Close();
    bindingManager = manager;
    format = settings.format;
    connected = true;

    const std::string handshakeUri = HandshakeUri(uri, format);
    client.SetSettings(settings);
    client.CreateInputBuffer();
    if (!client.Connect(address, handshakeUri, origin)) {
        client.Close();
        Close();
        return false;
    }
    return true;
}

bool ClientWebSocketTransport::Send(const BindingProperty& message) {
    if (!connected) {
        return false;
    }
    switch (format) {
    case RemotingSerializedFormat::Json: {
        const std::string text = BindingPropertyToJson(message, bindingManager, settings.prettyJson ? "\r\n" : nullptr);
        client.SendMessage(text.data(), text.size(), true);
        break;
    }
    case RemotingSerializedFormat::Yaml: {
        const std::string text = BindingPropertyToYaml(message, bindingManager, "\r\n", true);
        client.SendMessage(text.data(), text.size(), true);
        break;
    }
    case RemotingSerializedFormat::MsgPack: {
        std::vector<uint8_t> bytes;
        if (!EncodeMessagePack(bytes, message, bindingManager, false)) {
            return false;
        }
        client.SendMessage(bytes.data(), bytes.size(), false);
        break;
    }
    default:
        break;
    }
    bool timedOut = false;
    const bool written = client.Write(timedOut, 0);
    if (!client.IsSocketOpen()) {
        Close();
    }
    return written;
}

MaybeType<Failure, BindingProperty> ClientWebSocketTransport::DecodeMessage() {
    const std::string bytes = client.TakeMessage();
    BindingResult parsed;
    switch (format) {
    case RemotingSerializedFormat::Json:
        parsed = ParseJsonToBindingProperty(bytes);
        break;
    case RemotingSerializedFormat::Yaml:
        parsed = ParseYamlToBindingProperty(bytes);
        break;
    case RemotingSerializedFormat::MsgPack: {
        uint64_t stopPosition = 0;
        parsed = DecodeMessagePack(bytes.data(), bytes.size(), stopPosition);
        break;
    }
    default:
        return BindingProperty();
    }
    if (!parsed.IsOk()) {
        std::string reason = parsed.GetErrorMessage();
        if (reason.empty()) {
            reason = "The message does not parse.";
        }
        client.SendClose(kUnsupportedData);
        return Failure(std::move(reason));
    }
    return std::move(parsed.value);
}

MaybeType<Failure, BindingProperty> ClientWebSocketTransport::Receive(uint32_t timeoutMs) {
    if (!connected) {
        return Failure("Disconnected");
    }
    MaybeType<Failure, BindingProperty> result{Failure()};
    const bool limited = timeoutMs != kWebSocketClientNoTimeout;
    const double deadline = GetSteadyTimeMs() + static_cast<double>(timeoutMs);
    const auto timeLeft = [&]() -> uint32_t {
        if (!limited) {
            return kWebSocketClientNoTimeout;
        }
        const double left = deadline - GetSteadyTimeMs();
        return left > 0 ? static_cast<uint32_t>(left) : 0;
    };

    bool readOnce = false;
    for (;;) {
        bool complete = false;
        const bool assembled = client.ReadMessage(complete);
        if (assembled || client.IsSocketOpen()) {
            if (complete) {
                result = DecodeMessage();
            }
        } else {
            result = Failure("Error reading message");
        }
        if (result.HasValue()) {
            return result;
        }
        if (result.GetFailure().HasMessage()) {
            Close();
            return result;
        }
        // One pass (decode, write, read) always runs, so a time-out of 0 still takes what arrives at once.
        if (readOnce && limited && GetSteadyTimeMs() >= deadline) {
            return result;
        }
        while (client.HasPendingOutput()) {
            bool timedOut = false;
            if (!client.Write(timedOut, timeLeft())) {
                Close();
                return Failure("Error sending data");
            }
            if (timedOut) {
                // The peer takes nothing within the time-out; the rest stays queued.
                break;
            }
        }
        bool timedOut = false;
        if (!client.Read(timedOut, timeLeft())) {
            Close();
            return Failure("Error receiving data");
        }
        readOnce = true;
    }
}

void ClientWebSocketTransport::Close() {
    client.Close();
    RemotingClientTransport::Close();
}

}  // namespace Vesk
