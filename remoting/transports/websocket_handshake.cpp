// The WebSocket upgrade handshake: reading the request head, path and reply format, Host and
// Origin rules, subprotocol, HTTP Basic authorisation, and the 101 or error answer. Offers of
// permessage-deflate are declined: the transport does not compress or decompress messages.
#include "remoting/transports/websocket_handshake.h"

#include <openssl/rand.h>

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "foundation/encodings.h"
#include "foundation/system/ring_buffer.h"
#include "remoting/bindings/route_template.h"
#include "remoting/http/http_header_parsing.h"
#include "remoting/server/remoting_server.h"
#include "remoting/server/remoting_users.h"
#include "remoting/transports/websocket_transport.h"

namespace Vesk {
namespace {

constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string Lower(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

bool IsDecimal(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> SplitLines(const std::string& head) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < head.size()) {
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The session id of a WAMP connection: 8 hexadecimal digits of a random 32-bit value.
std::string NewSessionId() {
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof(value)) != 1) {
        std::random_device device;
        value = device();
    }
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", value);
    return text;
}

}  // namespace

std::string ComputeWebSocketAccept(const std::string& key) {
    return Base64Encode(Sha1Digest(key + kWebSocketGuid));
}

bool IsAllowedUpgradeHost(std::string_view host, uint16_t port, std::string_view boundHost) {
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string name = Lower(host.substr(0, colon));
    const std::string_view portText = host.substr(colon + 1);
    if (!IsDecimal(portText) || std::stoul(std::string(portText)) != port) {
        return false;
    }
    return name == "127.0.0.1" || name == "localhost" || (!boundHost.empty() && name == boundHost);
}

bool IsLoopbackOrigin(std::string_view origin) {
    const std::string lowered = Lower(origin);
    std::string_view rest(lowered);
    if (rest.substr(0, 7) == "http://") {
        rest.remove_prefix(7);
    } else if (rest.substr(0, 8) == "https://") {
        rest.remove_prefix(8);
    } else {
        return false;
    }
    for (std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost"),
                                  std::string_view("[::1]")}) {
        if (rest.substr(0, name.size()) == name) {
            const std::string_view tail = rest.substr(name.size());
            return tail.empty() || (tail.front() == ':' && IsDecimal(tail.substr(1)));
        }
    }
    return false;
}

std::vector<WebSocketHeaderEntry> ParseWebSocketHeaderEntries(std::string_view value) {
    std::vector<WebSocketHeaderEntry> entries;
    const std::vector<std::string> tokens = TokenizeHeaderValue(value);
    WebSocketHeaderEntry* entry = nullptr;
    std::string* parameterValue = nullptr;
    bool inParameters = false;
    bool expectValue = false;
    for (const std::string& token : tokens) {
        if (token == ",") {
            entry = nullptr;
            inParameters = false;
            expectValue = false;
        } else if (token == ";") {
            inParameters = entry != nullptr;
            expectValue = false;
        } else if (token == "=") {
            expectValue = parameterValue != nullptr;
        } else if (entry == nullptr) {
            entries.push_back(WebSocketHeaderEntry{Lower(token), {}});
            entry = &entries.back();
            parameterValue = nullptr;
        } else if (expectValue) {
            *parameterValue = token;
            parameterValue = nullptr;
            expectValue = false;
        } else if (inParameters) {
            parameterValue = &entry->parameters[Lower(token)];
        }
    }
    return entries;
}

uint16_t WebSocketTransport::ServerPort() const {
    RemotingServer* server = GetServer();
    return server != nullptr ? ntohs(server->GetBoundAddress().sin_port) : 0;
}

void WebSocketTransport::WriteHttpResponse(int32_t status, const char* reason,
                                           const std::vector<std::string>& headerLines) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const std::string& line : headerLines) {
        text += line;
        text += "\r\n";
    }
    text += "\r\n";
    output.insert(output.end(), text.begin(), text.end());
}

void WebSocketTransport::WriteHttpError(int32_t status, const char* reason) {
    WriteHttpResponse(status, reason, {"Content-Length: 0"});
}

bool WebSocketTransport::AuthorizeUpgrade(const RemotingStringMap& headers) {
    bool accepted = false;
    const auto authorization = headers.find("authorization");
    if (authorization != headers.end()) {
        std::string userName;
        std::string digest;
        const std::optional<RemotingBasicCredentials> credentials = ParseBasicCredentials(authorization->second);
        // Exactly one ':' in the decoded text: a password containing ':' is refused.
        if (credentials && credentials->password.find(':') == std::string::npos) {
            userName = credentials->userName;
            if (GetServer() != nullptr) {
                digest = GetServer()->HashUserPassword(userName, credentials->password.c_str());
            }
        }
        accepted = Authenticate(userName, digest.c_str(), nullptr);
    } else {
        accepted = IsAuthenticated() || Authenticate(std::string(), "", nullptr);
    }
    if (!accepted) {
        WriteHttpResponse(401, "Unauthorized",
                          {std::string("WWW-Authenticate: ") + kRemotingAuthChallenge, "Content-Length: 0"});
    }
    return accepted;
}

bool WebSocketTransport::Handshake() {
    std::string head(kMaxRequestHead, '\0');
    head.resize(static_cast<size_t>(input->Peek(head.data(), kMaxRequestHead)));
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (head.size() >= kMaxRequestHead) {
            WriteHttpError(400, "Bad Request");
            return false;
        }
        return true;
    }
    input->Skip(end + 4);
    head.resize(end);

    const std::vector<std::string> lines = SplitLines(head);
    if (lines.empty()) {
        WriteHttpError(400, "Bad Request");
        return false;
    }
    std::vector<std::string> requestLine;
    for (size_t start = 0;;) {
        const size_t blank = lines[0].find(' ', start);
        requestLine.push_back(lines[0].substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) {
            break;
        }
        start = blank + 1;
    }
    if (requestLine.size() != 3 || requestLine[0] != "GET" || requestLine[2] != "HTTP/1.1") {
        WriteHttpError(400, "Bad Request");
        return false;
    }
    std::string target = requestLine[1];
    if (target.empty() || target.front() != '/') {
        const size_t authority = target.find("//");
        const size_t pathStart = authority == std::string::npos ? std::string::npos : target.find('/', authority + 2);
        if (pathStart != std::string::npos) {
            target.erase(0, pathStart);
        }
    }
    const size_t query = target.find('?');
    if (query != std::string::npos) {
        target.resize(query);
    }
    std::string path = UrlDecode(target);

    RemotingStringMap headers;
    if (!ParseHeaderLines(headers, lines, 1)) {
        WriteHttpError(400, "Bad Request");
        return false;
    }
    if (settings.onHandshakePath) {
        settings.onHandshakePath(path);
    }
    const std::string& baseUri = settings.baseUri;
    if (path.compare(0, baseUri.size(), baseUri) != 0) {
        WriteHttpError(404, "Not Found");
        return false;
    }
    // The base URI ends with "/"; a segment after it chooses the reply format.
    const size_t formatStart = baseUri.size();
    if (path.size() > formatStart) {
        const RemotingSerializedFormat::Type format = SerializedFormatFromName(std::string_view(path).substr(formatStart));
        if (format == RemotingSerializedFormat::None) {
            WriteHttpError(404, "Not Found");
            return false;
        }
        outputFormat = format;
    }

    const auto host = headers.find("host");
    const auto upgrade = headers.find("upgrade");
    const auto connection = headers.find("connection");
    const auto key = headers.find("sec-websocket-key");
    const auto version = headers.find("sec-websocket-version");
    if (host == headers.end() || upgrade == headers.end() || connection == headers.end() || key == headers.end() ||
        version == headers.end() || !EqualsNoCase(upgrade->second, "websocket") ||
        Lower(connection->second).find("upgrade") == std::string::npos) {
        WriteHttpError(400, "Bad Request");
        return false;
    }
    if (version->second != "13") {
        WriteHttpResponse(400, "Bad Request", {"Sec-WebSocket-Version: 13", "Content-Length: 0"});
        return false;
    }
    // Only names of this server: a page under a name rebound to 127.0.0.1 carries its own name.
    char boundHost[INET_ADDRSTRLEN] = {};
    if (RemotingServer* server = GetServer()) {
        const sockaddr_in bound = server->GetBoundAddress();
        inet_ntop(AF_INET, &bound.sin_addr, boundHost, sizeof(boundHost));
    }
    if (!IsAllowedUpgradeHost(host->second, ServerPort(), boundHost)) {
        WriteHttpError(403, "Forbidden");
        return false;
    }
    // Browsers always send the page's origin; without a configured list only loopback pages pass.
    const auto origin = headers.find("origin");
    if (origin != headers.end()) {
        const std::string lowered = Lower(origin->second);
        bool allowed = false;
        if (settings.allowedOrigins.empty()) {
            allowed = IsLoopbackOrigin(lowered);
        } else {
            for (const std::string& candidate : settings.allowedOrigins) {
                allowed = allowed || candidate == lowered;
            }
        }
        if (!allowed) {
            WriteHttpError(403, "Forbidden");
            return false;
        }
    }
    subprotocol.clear();
    const auto protocols = headers.find("sec-websocket-protocol");
    if (protocols != headers.end()) {
        for (const WebSocketHeaderEntry& entry : ParseWebSocketHeaderEntries(protocols->second)) {
            if (entry.name == "wamp") {
                subprotocol = "wamp";
            }
        }
    }
    if (!AuthorizeUpgrade(headers)) {
        return false;
    }
    // "sec-websocket-extensions" gets no answer: no extension is agreed.
    std::vector<std::string> responseLines = {"Upgrade: websocket", "Connection: Upgrade",
                                              "Sec-WebSocket-Accept: " + ComputeWebSocketAccept(key->second)};
    if (!subprotocol.empty()) {
        responseLines.push_back("Sec-WebSocket-Protocol: " + subprotocol);
    }
    WriteHttpResponse(101, "Switching Protocols", responseLines);
    handshakeDone = true;
    codec.maxFramePayload = settings.maxFramePayload;
    codec.perMessageDeflate = false;
    codec.serverRole = true;
    if (subprotocol == "wamp") {
        RemotingResult welcome;
        WriteWampWelcome(welcome, NewSessionId(), kWampServerIdentity);
        SendCallResult(welcome, outputFormat, nullptr);
    }
    return true;
}

}  // namespace Vesk
