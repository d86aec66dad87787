// Installation of the message protocol: the WebSocket factory that carries it and registers the
// built-in "WebSocketFormat", and JSON-RPC bodies on the HTTP transport.
#include <memory>
#include <utility>

#include "remoting/bindings/remoting_registration.h"
#include "remoting/server/remoting_server.h"
#include "remoting/websocket/websocket_message_protocol.h"

namespace Vesk {
namespace {

using SerializedFormat = RemotingSerializedFormat::Type;

WebSocketTransport::Settings WithMessageProtocol(WebSocketTransport::Settings settings) {
    if (!settings.messageHandling) {
        settings.messageHandling = std::make_shared<WebSocketMessageProtocol>();
    }
    return settings;
}

// Runs on a dispatcher: it only reads the request and answers. The connection's format changes
// on the "Remoting" thread when the reply is written (WebSocketMessageProtocol::WriteCallResult),
// and the format override makes this very reply use the new format.
RemotingResult WebSocketFormat(const RemotingRequest* request, const SerializedFormat* format) {
    const auto* own = dynamic_cast<const WebSocketTransportRequest*>(request);
    if (own == nullptr) {
        RemotingResult refused;
        refused.SetError(kUnavailableFromTransportText);
        refused.GetResponseInfo().statusCode = 404;
        return refused;
    }
    const int32_t current = format != nullptr ? static_cast<int32_t>(*format) : own->responseFormat;
    BindingProperty value;
    value["format"].SetString(SerializedFormatName(current));
    RemotingResult result(std::move(value));
    if (format != nullptr) {
        result.GetFormatOverride().Set(*format);
    }
    return result;
}

}  // namespace

void RegisterWebSocketFormatFunction(RemotingServer& server) {
    RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const SerializedFormat*)>(
        server, server, kWebSocketFormatFunction, &WebSocketFormat)
        .AddArgument("format", "Output format to switch to", kArgumentLocationAny)
        .SetHelp("Controls the console output format")
        .SetRemarks("With no arguments, returns the current output format being used. If a format is specified, "
                    "switches the console output to that format.")
        .AddTags("$builtin", "websocket", {}, {})
        .SetThreadSafe();
}

WebSocketMessageTransportFactory::WebSocketMessageTransportFactory(WebSocketTransport::Settings settings)
    : WebSocketTransportFactory(WithMessageProtocol(std::move(settings))) {}

void WebSocketMessageTransportFactory::Attach(RemotingServer& server) {
    WebSocketTransportFactory::Attach(server);
    RegisterWebSocketFormatFunction(server);
}

void EnableJsonRpcOverHttp(HttpTransportOptions& options) {
    options.messageHandling = std::make_shared<WebSocketMessageProtocol>();
}

}  // namespace Vesk
