// Reason phrases, content types, default statuses, CORS, "alt-svc", error and result bodies,
// header-field checks and zlib compression.
#include "remoting/http/http_response_support.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "foundation/binding/binding_function.h"
#include "foundation/binding/binding_manager.h"
#include "foundation/logging/format.h"
#include "foundation/system/string_utils.h"
#include "foundation/values/binding_property_visitor.h"
#include "foundation/values/message_pack_writer.h"
#include "remoting/formats/json_conversion.h"
#include "remoting/formats/yaml_conversion.h"
#include "remoting/http/http_header_parsing.h"

namespace Vesk {
namespace {

const std::map<int32_t, const char*>& ReasonPhrases() {
    static const std::map<int32_t, const char*> phrases = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
        {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
        {206, "Partial Content"}, {207, "Multi-Status"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
        {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
        {414, "Request-URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {507, "Insufficient Storage"},
    };
    return phrases;
}

// Format 0: scalars as text, member names as text, containers add nothing.
class RawBodyWriter final : public BindingPropertyVisitor {
public:
    explicit RawBodyWriter(const BindingManager* scope) : scope(scope) {}
    void OnEmpty() override {}
    void OnBool(bool value) override { text += value ? "true" : "false"; }
    void OnSigned(int64_t value) override { AppendFormatted("%lli", static_cast<long long>(value)); }
    void OnUnsigned(uint64_t value) override { AppendFormatted("%llu", static_cast<unsigned long long>(value)); }
    void OnFloat(double value) override { AppendFormatted("%g", value); }
    void OnString(const std::string& value) override { text += value; }
    void OnBlob(const std::vector<uint8_t>& bytes) override { text.append(bytes.begin(), bytes.end()); }
    void OnEnum(const TypedEnumValue& value) override {
        const char* name = GetEnumValueName(value.type, value.value, scope);
        if (name != nullptr) {
            text += name;
        } else {
            AppendFormatted("%lli", static_cast<long long>(value.value));
        }
    }
    void OnBeginCollection(uint64_t) override {}
    void OnBeginElement(uint64_t) override {}
    void OnEndElement(uint64_t) override {}
    void OnEndCollection(uint64_t) override {}
    void OnBeginStructure(uint64_t) override {}
    void OnMemberName(const std::string& name) override { text += name; }
    void OnEndMember(const std::string&) override {}
    void OnEndStructure() override {}

    std::string text;

private:
    template <typename T>
    void AppendFormatted(const char* format, T value) {
        char buffer[64];
        const int written = std::snprintf(buffer, sizeof(buffer), format, value);
        if (written > 0) {
            text.append(buffer, static_cast<size_t>(std::min<int>(written, sizeof(buffer) - 1)));
        }
    }

    const BindingManager* scope;
};

}  // namespace

const char* HttpStatusReasonPhrase(int32_t status) noexcept {
    const auto& phrases = ReasonPhrases();
    auto found = phrases.find(status);
    if (found == phrases.end()) {
        found = phrases.find(status / 100 * 100);
    }
    if (found == phrases.end()) {
        found = phrases.find(500);
    }
    return found->second;
}

const char* SerializedFormatContentType(int32_t format) noexcept {
    switch (format) {
        case RemotingSerializedFormat::Json:
            return "application/json";
        case RemotingSerializedFormat::Yaml:
            return "application/x-yaml";
        case RemotingSerializedFormat::MsgPack:
            return "application/x-msgpack";
        default:
            return "application/octet-stream";
    }
}

int32_t ContentTypeToSerializedFormat(std::string_view contentType) noexcept {
    if (StartsWithNoCase(contentType, "application/x-msgpack")) {
        return RemotingSerializedFormat::MsgPack;
    }
    if (StartsWithNoCase(contentType, "application/json") || StartsWithNoCase(contentType, "application/vnd.api+json")) {
        return RemotingSerializedFormat::Json;
    }
    if (StartsWithNoCase(contentType, "application/x-yaml")) {
        return RemotingSerializedFormat::Yaml;
    }
    return RemotingSerializedFormat::None;
}

int32_t DefaultSuccessStatus(const BindingFunction* function, int32_t method, bool hasContent) noexcept {
    if (function != nullptr && function->async) {
        return 202;
    }
    if (method == kHttpMethodPut) {
        return 201;
    }
    return hasContent ? 200 : 204;
}

namespace {

// The allowed origin to answer with, or null for none; see ChooseAllowedOrigin.
const std::string* FindAllowedOrigin(const std::vector<std::string>& allowedOrigins,
                                     const RemotingStringMap& requestHeaders) {
    if (allowedOrigins.empty()) {
        return nullptr;
    }
    for (const std::string& origin : allowedOrigins) {
        if (origin == "*") {
            return &origin;
        }
    }
    auto requested = requestHeaders.find("origin");
    if (requested != requestHeaders.end()) {
        for (const std::string& origin : allowedOrigins) {
            if (origin == requested->second) {
                return &origin;
            }
        }
    }
    return &allowedOrigins.front();
}

}  // namespace

std::string ChooseAllowedOrigin(const std::vector<std::string>& allowedOrigins, const RemotingStringMap& requestHeaders) {
    const std::string* origin = FindAllowedOrigin(allowedOrigins, requestHeaders);
    return origin != nullptr ? *origin : std::string();
}

namespace {

// Kept texts longer than this are given back at Clear instead of kept for the next response.
constexpr size_t kKeptTextCapacityLimit = 4096;

bool IsCorsSafelistedResponseHeader(std::string_view name) noexcept {
    return name == "cache-control" || name == "content-language" || name == "content-type" || name == "expires" ||
           name == "last-modified" || name == "pragma";
}

bool HasUpperCase(std::string_view text) noexcept {
    bool upper = false;
    for (char c : text) {
        upper |= c >= 'A' && c <= 'Z';
    }
    return upper;
}

}  // namespace

void ResponseHeaderList::Clear() noexcept {
    fields.clear();
    for (size_t i = 0; i < keptCount; ++i) {
        if (kept[i].capacity() > kKeptTextCapacityLimit) {
            std::string().swap(kept[i]);
        }
    }
    keptCount = 0;
}

void ResponseHeaderList::AddIfAbsent(std::string_view name, std::string_view value) {
    if (!Contains(name)) {
        fields.push_back({name, value});
    }
}

void ResponseHeaderList::Set(std::string_view name, std::string_view value) {
    for (HttpHeaderField& field : fields) {
        if (field.name == name) {
            field.value = value;
            return;
        }
    }
    fields.push_back({name, value});
}

bool ResponseHeaderList::Contains(std::string_view name) const noexcept {
    return std::any_of(fields.begin(), fields.end(), [&](const HttpHeaderField& field) { return field.name == name; });
}

std::string& ResponseHeaderList::NextKept() {
    if (keptCount == kept.size()) {
        kept.emplace_back();
    }
    return kept[keptCount++];
}

std::string_view ResponseHeaderList::Keep(std::string_view text) {
    std::string& slot = NextKept();
    slot.assign(text);
    return slot;
}

std::string_view ResponseHeaderList::KeepLowerCase(std::string_view name) {
    if (!HasUpperCase(name)) {
        return name;
    }
    std::string& slot = NextKept();
    slot.assign(name);
    for (char& c : slot) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return slot;
}

RemotingStringMap ResponseHeaderList::ToMap() const {
    RemotingStringMap map;
    for (const HttpHeaderField& field : fields) {
        map.try_emplace(std::string(field.name), field.value);
    }
    return map;
}

void ResponseHeaderList::Assign(const RemotingStringMap& headers) {
    Clear();
    for (const auto& [name, value] : headers) {
        fields.push_back({Keep(name), Keep(value)});
    }
}

void AddCorsHeaders(ResponseHeaderList& headers, const std::vector<std::string>& allowedOrigins,
                    const RemotingStringMap& requestHeaders) {
    // The exposed names are those of the response before the CORS fields join it.
    const size_t responseFieldCount = headers.Fields().size();
    const std::string* origin = FindAllowedOrigin(allowedOrigins, requestHeaders);
    if (origin != nullptr && !origin->empty()) {
        headers.AddIfAbsent("access-control-allow-origin", *origin);
        if (*origin != "*") {
            headers.AddIfAbsent("vary", "origin");
        }
    }
    size_t exposedCount = 0;
    std::string_view onlyExposed;
    for (size_t i = 0; i < responseFieldCount; ++i) {
        const std::string_view name = headers.Fields()[i].name;
        if (!IsCorsSafelistedResponseHeader(name)) {
            onlyExposed = name;
            ++exposedCount;
        }
    }
    if (exposedCount == 0 || headers.Contains("access-control-expose-headers")) {
        return;
    }
    if (exposedCount == 1) {
        // One name (the usual "content-length") is its own text: nothing to join.
        headers.AddIfAbsent("access-control-expose-headers", onlyExposed);
        return;
    }
    std::string exposed;
    for (size_t i = 0; i < responseFieldCount; ++i) {
        const std::string_view name = headers.Fields()[i].name;
        if (!IsCorsSafelistedResponseHeader(name)) {
            if (!exposed.empty()) {
                exposed += ", ";
            }
            exposed += name;
        }
    }
    headers.AddIfAbsent("access-control-expose-headers", headers.Keep(exposed));
}

RemotingStringMap BuildCorsHeaders(const std::vector<std::string>& allowedOrigins,
                                   const RemotingStringMap& requestHeaders, const RemotingStringMap& responseHeaders) {
    ResponseHeaderList list;
    for (const auto& [name, value] : responseHeaders) {
        list.AddIfAbsent(name, value);
    }
    const size_t responseFieldCount = list.Fields().size();
    AddCorsHeaders(list, allowedOrigins, requestHeaders);
    RemotingStringMap cors;
    for (size_t i = responseFieldCount; i < list.Fields().size(); ++i) {
        cors.try_emplace(std::string(list.Fields()[i].name), list.Fields()[i].value);
    }
    return cors;
}

std::string FormatAltSvc(const std::vector<std::string>& protocolIds, const char* host, uint16_t port, bool persist) {
    std::string value;
    const std::string portText = std::to_string(port);
    for (const std::string& id : protocolIds) {
        if (!value.empty()) {
            value += ", ";
        }
        if (host != nullptr) {
            value += FormatStdString("%1=\"%2:%3\"", id, std::string(host), portText);
        } else {
            value += FormatStdString("%1=\":%2\"", id, portText);
        }
    }
    if (persist) {
        value += "; persist=1";
    }
    return value;
}

bool IsSafeHeaderField(std::string_view name, std::string_view value, bool& nameHasUpperCase) noexcept {
    // Name bytes: kNotToken for a byte a token cannot hold, kUpperCase for 'A' to 'Z'.
    constexpr uint8_t kNotToken = 1;
    constexpr uint8_t kUpperCase = 2;
    static constexpr auto kNameClasses = [] {
        std::array<uint8_t, 256> table{};
        for (int c = 0; c < 256; ++c) {
            const bool token = IsHttpTokenChar(static_cast<char>(c));
            table[static_cast<size_t>(c)] =
                static_cast<uint8_t>((token ? 0 : kNotToken) | (c >= 'A' && c <= 'Z' ? kUpperCase : 0));
        }
        return table;
    }();
    // Field values: anything but control characters other than HTAB.
    static constexpr auto kValueChars = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c) {
            table[static_cast<size_t>(c)] = (c >= 0x20 || c == '\t') && c != 0x7F;
        }
        return table;
    }();
    if (name.empty()) {
        return false;
    }
    // Whole-text checks without early exits: header texts are short and almost always valid.
    uint8_t nameClasses = 0;
#pragma GCC unroll 4
    for (char c : name) {
        nameClasses |= kNameClasses[static_cast<unsigned char>(c)];
    }
    bool valid = (nameClasses & kNotToken) == 0;
#pragma GCC unroll 4
    for (char c : value) {
        valid &= kValueChars[static_cast<unsigned char>(c)];
    }
    if (valid) {
        nameHasUpperCase = (nameClasses & kUpperCase) != 0;
    }
    return valid;
}

bool IsSafeHeaderField(std::string_view name, std::string_view value) noexcept {
    bool nameHasUpperCase = false;
    return IsSafeHeaderField(name, value, nameHasUpperCase);
}

BindingProperty MakeErrorBody(int32_t status, std::string_view errorCode, std::string_view message) {
    BindingProperty body = BindingProperty::NewStructure();
    body["httpStatus"].SetSigned(status);
    body["errorCode"].SetString(std::string(errorCode));
    body["message"].SetString(std::string(message));
    return body;
}

std::string RawBodyText(const BindingProperty& value, const BindingManager* scope) {
    RawBodyWriter writer(scope);
    value.Accept(writer);
    return std::move(writer.text);
}

bool SerializeResultBody(std::string& body, const BindingResult& result, int32_t format, bool pretty, bool colour,
                         const BindingManager* scope) {
    body.clear();
    switch (format) {
        case RemotingSerializedFormat::None:
            body = RawBodyText(result.value, scope);
            return true;
        case RemotingSerializedFormat::Json:
            if (colour) {
                body = BindingResultToColoredJson(result, scope, "\r\n");
            } else {
                body = BindingPropertyToJson(result.value, scope, pretty ? "\r\n" : nullptr);
            }
            return true;
        case RemotingSerializedFormat::Yaml:
            if (colour) {
                body = BindingResultToColoredYaml(result, scope, "\r\n", false);
            } else {
                body = BindingPropertyToYaml(result.value, scope, "\r\n", false);
            }
            return true;
        case RemotingSerializedFormat::MsgPack: {
            std::vector<uint8_t> bytes;
            EncodeMessagePack(bytes, result.value, scope, true, &GetEnumValueName);
            body.assign(bytes.begin(), bytes.end());
            return true;
        }
        default:
            return false;
    }
}

struct DeflateStream::State {
    z_stream stream{};
};

std::unique_ptr<DeflateStream> DeflateStream::Create(int windowBits, int level) {
    std::unique_ptr<DeflateStream> created(new DeflateStream());
    created->state = std::make_unique<State>();
    if (deflateInit2(&created->state->stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        created->state.reset();
        return nullptr;
    }
    return created;
}

DeflateStream::~DeflateStream() {
    if (state) {
        deflateEnd(&state->stream);
    }
}

bool DeflateStream::Deflate(const void* data, size_t length, bool finish, std::string& output) {
    z_stream& stream = state->stream;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(length);
    unsigned char block[4096];
    for (;;) {
        stream.next_out = block;
        stream.avail_out = sizeof(block);
        const int outcome = deflate(&stream, finish ? Z_FINISH : Z_SYNC_FLUSH);
        if (outcome == Z_STREAM_ERROR) {
            return false;
        }
        output.append(reinterpret_cast<const char*>(block), sizeof(block) - stream.avail_out);
        if (outcome == Z_STREAM_END) {
            return true;
        }
        if (stream.avail_out != 0 && (!finish || outcome == Z_BUF_ERROR)) {
            return outcome != Z_BUF_ERROR || stream.avail_in == 0;
        }
    }
}

std::unique_ptr<DeflateStream> ChooseCompression(const RemotingStringMap& requestHeaders, std::string& contentEncoding,
                                                 uint64_t bodyLength, int32_t compressionLevel) {
    // Small bodies (most answers) skip the search for "accept-encoding".
    const auto acceptEncoding = bodyLength >= 1024 && compressionLevel != 0 && contentEncoding.empty()
                                    ? requestHeaders.find("accept-encoding")
                                    : requestHeaders.end();
    if (acceptEncoding != requestHeaders.end()) {
        std::map<std::string, double> qualities;
        for (const HttpMediaType& coding : ParseAcceptHeader(acceptEncoding->second)) {
            qualities[coding.type] = coding.quality;
        }
        auto quality = [&](const char* name) -> const double* {
            auto found = qualities.find(name);
            return found == qualities.end() ? nullptr : &found->second;
        };
        double qIdentity = 0;
        if (const double* q = quality("identity")) {
            qIdentity = *q;
        } else if (const double* star = quality("*")) {
            qIdentity = *star;
        }
        const double qGzip = quality("gzip") != nullptr ? *quality("gzip") : 0;
        const double qDeflate = quality("deflate") != nullptr ? *quality("deflate") : 0;
        if (qIdentity < qGzip && qGzip >= qDeflate) {
            contentEncoding = "gzip";
        } else if (qIdentity < qDeflate && qGzip <= qDeflate) {
            contentEncoding = "deflate";
        }
    }
    if (contentEncoding == "gzip") {
        return DeflateStream::Create(31, compressionLevel);
    }
    if (contentEncoding == "deflate") {
        auto agent = requestHeaders.find("user-agent");
        const bool raw = agent != requestHeaders.end() && agent->second.find("; MSIE ") != std::string::npos;
        return DeflateStream::Create(raw ? -15 : 15, compressionLevel);
    }
    contentEncoding.clear();
    return nullptr;
}

void AddResultResponseHeaders(ResponseHeaderList& headers, const RemotingResponseInfo& info, int32_t format,
                              const std::string& contentEncoding) {
    for (const auto& [name, value] : info.headers) {
        headers.Set(headers.KeepLowerCase(name), value);
    }
    headers.AddIfAbsent("content-type", SerializedFormatContentType(format));
    if (!contentEncoding.empty()) {
        headers.AddIfAbsent("content-encoding", contentEncoding);
    }
}

std::string_view FormatDecimal(char (&buffer)[24], int64_t value) noexcept {
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string_view(buffer, static_cast<size_t>(written.ptr - buffer));
}

HttpBaseTransportResponse MakeRawResponse(const HttpBaseTransportRequest& request, int32_t status, const uint8_t* body,
                                          size_t length, const std::vector<std::string>& allowedOrigins,
                                          const RemotingStringMap& extraHeaders, const std::string& errorCode,
                                          const std::string& message) {
    HttpBaseTransportResponse response;
    response.status = status;
    response.errorCode = errorCode;
    response.message = message;
    if (!StatusHasNoContent(status)) {
        response.headers["content-length"] = std::to_string(length);
    }
    if (length > 0) {
        response.headers["content-type"] = SerializedFormatContentType(request.responseFormat);
    }
    for (auto& [name, value] : BuildCorsHeaders(allowedOrigins, request.headers, {})) {
        response.headers[name] = value;
    }
    for (const auto& [name, value] : extraHeaders) {
        response.headers[ToLowerCopy(name)] = value;
    }
    if (body != nullptr) {
        response.body.assign(reinterpret_cast<const char*>(body), length);
    }
    return response;
}

void RunResponseHook(const std::function<void(HttpBaseTransportResponse&, const HttpBaseTransportRequest&)>& hook,
                     const HttpBaseTransportRequest& request, int32_t& status, ResponseHeaderList& headers,
                     const uint8_t*& body, size_t& length, std::string& hookedBody,
                     std::unique_ptr<RemotingBodyStream>& bodyStream) {
    if (!hook) {
        return;
    }
    HttpBaseTransportResponse response;
    response.status = status;
    response.headers = headers.ToMap();
    response.body.assign(reinterpret_cast<const char*>(body), body != nullptr ? length : 0);
    response.bodyStream = std::move(bodyStream);
    hook(response, request);
    status = response.status;
    headers.Assign(response.headers);
    hookedBody = std::move(response.body);
    body = reinterpret_cast<const uint8_t*>(hookedBody.data());
    length = hookedBody.size();
    bodyStream = std::move(response.bodyStream);
}

}  // namespace Vesk
