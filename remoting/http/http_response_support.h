// The shared pieces of HTTP answers: reason phrases, content types of the serialised formats, the
// success status a result gets when it sets none, CORS headers, "alt-svc", the error body, the
// bodies of results by format, header-field safety and response compression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/values/binding_property.h"
#include "remoting/bindings/remoting_request.h"

namespace Vesk {

class BindingManager;
struct BindingFunction;

// The phrase of the code, else of its hundred, else of 500.
const char* HttpStatusReasonPhrase(int32_t status) noexcept;

// "application/json", "application/x-yaml", "application/x-msgpack"; "application/octet-stream"
// for any other format.
const char* SerializedFormatContentType(int32_t format) noexcept;
// By case-insensitive prefix: MessagePack, JSON ("application/json", "application/vnd.api+json"),
// YAML; anything else 0.
int32_t ContentTypeToSerializedFormat(std::string_view contentType) noexcept;

// 202 for an asynchronous function, else 201 for PUT, else 200 with content, else 204.
int32_t DefaultSuccessStatus(const BindingFunction* function, int32_t method, bool hasContent) noexcept;
// 1xx, 204 and 304: a response that carries no content and no "content-length" (RFC 9110
// sections 6.4.1 and 8.6); its writers drop both.
constexpr bool StatusHasNoContent(int32_t status) noexcept {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// One header field of a response about to be written. The texts live elsewhere: in the list that
// holds the field, the transport's settings or the map the field was taken from.
struct HttpHeaderField {
    std::string_view name;
    std::string_view value;
};

// The header fields of one response in the order they are written, names in lower case. A
// transport keeps one and clears it for every response; the fields and the texts it keeps hold on
// to their storage, so that a response's usual fields cost no allocation.
class ResponseHeaderList {
public:
    void Clear() noexcept;
    // Appends the field unless one of that name is present: the first value set wins.
    void AddIfAbsent(std::string_view name, std::string_view value);
    // Replaces the value of the field of that name, else appends the field.
    void Set(std::string_view name, std::string_view value);
    bool Contains(std::string_view name) const noexcept;
    // A copy of the text that stays valid until Clear.
    std::string_view Keep(std::string_view text);
    // The name in lower case: the name itself when it has no upper-case letter, else a kept copy.
    std::string_view KeepLowerCase(std::string_view name);

    const std::vector<HttpHeaderField>& Fields() const noexcept { return fields; }

    // For the response hook, which edits a map: the fields as a map, and the fields replaced by a
    // map's entries (in the map's order; the texts are kept).
    RemotingStringMap ToMap() const;
    void Assign(const RemotingStringMap& headers);

private:
    std::string& NextKept();

    std::vector<HttpHeaderField> fields;
    std::deque<std::string> kept;  // a deque: the texts never move while it grows
    size_t keptCount = 0;
};

// Empty without allowed origins; "*" when they hold "*"; the request's "origin" when listed;
// else the first allowed origin.
std::string ChooseAllowedOrigin(const std::vector<std::string>& allowedOrigins, const RemotingStringMap& requestHeaders);
// "access-control-allow-origin" (and "vary: origin" unless "*") and
// "access-control-expose-headers" for the names already in the list outside the CORS safelist,
// each unless the list has it.
void AddCorsHeaders(ResponseHeaderList& headers, const std::vector<std::string>& allowedOrigins,
                    const RemotingStringMap& requestHeaders);
// The fields AddCorsHeaders adds for a response with these headers.
RemotingStringMap BuildCorsHeaders(const std::vector<std::string>& allowedOrigins,
                                   const RemotingStringMap& requestHeaders, const RemotingStringMap& responseHeaders);
// `id=":port"` (or `id="host:port"`) items joined with ", "; "; persist=1" appended when asked.
std::string FormatAltSvc(const std::vector<std::string>& protocolIds, const char* host, uint16_t port, bool persist);

// A header field that may be written: a non-empty token name and a value without control
// characters other than tab (no CR or LF that could end the head early).
bool IsSafeHeaderField(std::string_view name, std::string_view value) noexcept;
// The same, telling also whether the name holds an upper-case letter (set only when safe).
bool IsSafeHeaderField(std::string_view name, std::string_view value, bool& nameHasUpperCase) noexcept;

// The fields every result response starts with: the result's own headers (names in lower case;
// of two names that differ only in case, the later in the map's order wins), then "content-type"
// of the format and, when set, "content-encoding", unless the result has them.
void AddResultResponseHeaders(ResponseHeaderList& headers, const RemotingResponseInfo& info, int32_t format,
                              const std::string& contentEncoding);
// The value in decimal (a '-' before a negative one), written into `buffer`.
std::string_view FormatDecimal(char (&buffer)[24], int64_t value) noexcept;

// The start of a raw response (errors, OPTIONS, redirects): status, error code and message,
// "content-length" (unless the status has no content), "content-type" of the request's format
// when there is a body, the CORS headers,
// then the extra headers (names in lower case, overriding) and the body.
HttpBaseTransportResponse MakeRawResponse(const HttpBaseTransportRequest& request, int32_t status, const uint8_t* body,
                                          size_t length, const std::vector<std::string>& allowedOrigins,
                                          const RemotingStringMap& extraHeaders, const std::string& errorCode,
                                          const std::string& message);

// Runs a response hook (when set) over the response about to be written. The hook sees the fields as
// a map and the body as a string; what it leaves goes back into the list, and body and length then
// point into hookedBody, which must outlive their use. Without a hook nothing is copied.
void RunResponseHook(const std::function<void(HttpBaseTransportResponse&, const HttpBaseTransportRequest&)>& hook,
                     const HttpBaseTransportRequest& request, int32_t& status, ResponseHeaderList& headers,
                     const uint8_t*& body, size_t& length, std::string& hookedBody,
                     std::unique_ptr<RemotingBodyStream>& bodyStream);

// {"errorCode", "httpStatus", "message"}.
BindingProperty MakeErrorBody(int32_t status, std::string_view errorCode, std::string_view message);

// The body of a value in a serialised format: 1 JSON (indented with "\r\n" when `pretty`), 2 YAML,
// 3 MessagePack, 0 the raw rendering (scalars and names concatenated); `colour` asks for the
// console renderings of JSON and YAML. False for an unknown format (nothing to send).
bool SerializeResultBody(std::string& body, const BindingResult& result, int32_t format, bool pretty, bool colour,
                         const BindingManager* scope);
// The raw rendering of format 0.
std::string RawBodyText(const BindingProperty& value, const BindingManager* scope);

// A zlib deflate stream (the zlib headers stay in the .cpp).
class DeflateStream {
public:
    // windowBits 31 gzip, 15 zlib, -15 raw; null when zlib refuses the parameters.
    static std::unique_ptr<DeflateStream> Create(int windowBits, int level);
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // Deflates the bytes with a sync flush, or with finish when `finish`, appending the output.
    // False on a deflate error (the output made so far stays).
    bool Deflate(const void* data, size_t length, bool finish, std::string& output);

private:
    DeflateStream() = default;
    struct State;
    std::unique_ptr<State> state;
};

// Negotiates "gzip" or "deflate" from "accept-encoding" (only for bodies of at least 1024 bytes,
// a non-zero level and an empty `contentEncoding`), then makes the stream for whatever
// `contentEncoding` holds; any other text is cleared and gives null. `unlimitedLength` counts a
// stream as long enough.
std::unique_ptr<DeflateStream> ChooseCompression(const RemotingStringMap& requestHeaders, std::string& contentEncoding,
                                                 uint64_t bodyLength, int32_t compressionLevel);

}  // namespace Vesk
