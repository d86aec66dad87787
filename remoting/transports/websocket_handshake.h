// The pieces of the WebSocket upgrade handshake that stand on their own: the accept value, the
// Host and Origin rules that keep web pages of other sites (and DNS-rebound names) away from the
// local API, and the entries of list-valued upgrade headers. WebSocketTransport::Handshake
// (websocket_handshake.cpp) runs the whole handshake.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk {

// Base64 of the SHA-1 digest of the key followed by the RFC 6455 GUID.
std::string ComputeWebSocketAccept(const std::string& key);

// A Host header naming this server: "127.0.0.1", "localhost" (any letter case) or `boundHost`
// (the listening address as dotted text), each followed by ":" and exactly `port`. A Host without
// a port, with another port or another name is refused, so that a page whose own name was made to
// resolve to 127.0.0.1 cannot reach the server.
bool IsAllowedUpgradeHost(std::string_view host, uint16_t port, std::string_view boundHost);

// An Origin of a page served from this machine: "http://" or "https://", then "127.0.0.1",
// "localhost" or "[::1]", optionally ":" and a decimal port, nothing else (compared lower-cased).
// "null" and every other site are refused. Used when no list of allowed origins is configured.
bool IsLoopbackOrigin(std::string_view origin);

// One entry of a header value such as "wamp, json" or "permessage-deflate; x=1": a lower-cased
// name and its lower-cased parameter names with their values.
struct WebSocketHeaderEntry {
    std::string name;
    std::map<std::string, std::string> parameters;
};
// Entries separated by ",", parameters by ";" and "=".
std::vector<WebSocketHeaderEntry> ParseWebSocketHeaderEntries(std::string_view value);

}  // namespace Vesk
