// One raw HTTP/1.1 request and its response over a SocketStream, for tests of HTTP servers.
// The request goes out byte for byte as given, so tests can send malformed ones too.
#pragma once

#include "test-support/socket_stream.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vesk::Testing {

struct HttpResponse {
    std::string version;  // "HTTP/1.1"
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
    std::string body;                                          // chunked bodies come decoded

    // The first value of the header, by name without regard to case.
    std::optional<std::string> Header(std::string_view name) const;
};

// Reads one response: the body by Content-Length, chunked transfer coding, or up to the end
// of the connection; none after HEAD (`headRequest`), 204 and 304. Interim 1xx responses
// other than 101 are skipped. nullopt on a malformed response, failure or time-out, with the
// reason in *error when given.
std::optional<HttpResponse> ReadHttpResponse(SocketStream& stream, bool headRequest = false,
                                             IoTimeout timeout = kIoTimeout, std::string* error = nullptr);

// Writes the request text and reads the response to it (a "HEAD " request expects no body).
std::optional<HttpResponse> HttpExchange(SocketStream& stream, std::string_view request,
                                         IoTimeout timeout = kIoTimeout, std::string* error = nullptr);

// One request as a small test server reads it: the head up to the blank line, then a body of
// Content-Length bytes. nullopt when the connection ends, times out or sends a bad length.
struct HttpRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names, values without leading blanks
    std::string body;
    std::string head;                            // request line and headers as received
};
std::optional<HttpRequest> ReadHttpRequest(SocketStream& stream, IoTimeout timeout = kIoTimeout);

}  // namespace Vesk::Testing
