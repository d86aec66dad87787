// JWT decoding, form validation and the claim durations.
#include "foundation/jwt/jwt_token.h"

#include <optional>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "foundation/values/json_value_reader.h"

namespace Vesk {
namespace {

// The same nesting limit as the local API's JSON.
constexpr size_t kMaxSegmentNesting = 512;

BindingProperty ErrorValue(const char* message)
{
    BindingProperty value = BindingProperty::NewStructure();
    value["error"].SetString(message);
    return value;
}

// Decodes one of the JSON segments into text and value; the error structure when the segment is
// missing, empty, not base64url or not JSON.
void DecodeJsonSegment(const std::vector<std::string>& segments, size_t index, const char* error,
                       std::string& text, BindingProperty& value)
{
    if (index < segments.size() && !segments[index].empty()) {
        std::optional<std::string> decodedText = Base64UrlDecode(segments[index]);
        if (decodedText) {
            text = std::move(*decodedText);
            if (ReadJsonValue(text.c_str(), value, kMaxSegmentNesting).ok)
                return;
        }
    }
    value = ErrorValue(error);
}

bool IsBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The offending byte as the log shows it: printable ASCII as itself, anything else as '?' so that
// a control byte cannot break the log line.
char Printable(char c)
{
    return (c >= 0x20 && c < 0x7F) ? c : '?';
}

bool SegmentCharactersValid(const std::string& segment)
{
    size_t begin = 0;
    size_t end = segment.size();
    while (begin < end && segment[begin] == '=')
        ++begin;
    while (end > begin && segment[end - 1] == '=')
        --end;
    for (size_t i = begin; i < end; ++i) {
        const char c = segment[i] == '-' ? '+' : segment[i] == '_' ? '/' : segment[i];
        if (!IsBase64Character(c)) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg, "component validation failed: invalid characters found %c",
                       Printable(segment[i]));
            return false;
        }
    }
    return true;
}

bool ValidateInto(const std::string& token, BindingProperty* payloadOut)
{
    if (token.empty()) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "token validation failed: empty");
        return false;
    }
    for (const std::string& segment : SplitString(token, ".")) {
        if (!SegmentCharactersValid(segment))
            return false;
    }
    JwtToken decoded(token);
    decoded.Decode();
    if (decoded.header.HasMember("error")) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "token validation failed: parse errors: header: %s",
                   decoded.header.GetMember("error").ToString().c_str());
        return false;
    }
    if (decoded.payload.HasMember("error")) {
        LogMessage(kLogLevelWarning, kLogCategoryDbg, "token validation failed: parse errors: payload: %s",
                   decoded.payload.GetMember("error").ToString().c_str());
        return false;
    }
    if (payloadOut != nullptr)
        *payloadOut = decoded.payload;
    return true;
}

// first - second when both are non-zero numbers and the difference is not negative.
std::optional<double> ClaimDifference(const BindingProperty& claims, const char* first, const char* second)
{
    const double a = claims.GetMember(first).GetNumberOr(0);
    const double b = claims.GetMember(second).GetNumberOr(0);
    if (a != 0 && b != 0 && a - b >= 0)
        return a - b;
    return std::nullopt;
}

}  // namespace

void JwtToken::Decode()
{
    if (decoded)
        return;
    segments = SplitString(token, ".");
    DecodeJsonSegment(segments, 0, kJwtNoHeader, headerText, header);
    DecodeJsonSegment(segments, 1, kJwtNoPayload, payloadText, payload);
    std::optional<std::string> signature;
    if (segments.size() > 2 && !segments[2].empty())
        signature = Base64UrlDecode(segments[2]);
    signatureText = signature ? std::move(*signature) : std::string(kJwtNoSignature);
    decoded = true;
}

BindingProperty JwtToken::GetPayload()
{
    Decode();
    return payload;
}

BindingProperty DecodeJwtPayload(const std::string& token)
{
    JwtToken decoded(token);
    return decoded.GetPayload();
}

BindingProperty DecodeJwtHeader(const std::string& token)
{
    JwtToken decoded(token);
    decoded.Decode();
    return decoded.header;
}

bool ValidateJwt(const std::string& token)
{
    return ValidateInto(token, nullptr);
}

bool ValidateJwt(const std::string& token, BindingProperty& payloadOut)
{
    return ValidateInto(token, &payloadOut);
}

MaybeType<Failure, double> CheckJwtExpiration(const std::string& token)
{
    JwtToken decoded(token);
    decoded.Decode();
    const BindingProperty* claims = nullptr;
    if (decoded.header.HasMember("exp") && decoded.header.HasMember("iat"))
        claims = &decoded.header;
    else if (decoded.payload.HasMember("exp") && decoded.payload.HasMember("iat"))
        claims = &decoded.payload;
    if (claims == nullptr)
        return Failure("MISSING_JWT_EXPIRATION_DATA");
    if (std::optional<double> lifetime = ClaimDifference(*claims, "exp", "iat"))
        return *lifetime;
    return Failure("INVALID_JWT_EXPIRATION_DATA");
}

MaybeType<Failure, double> CheckJwtRefresh(const std::string& token)
{
    const BindingProperty payload = DecodeJwtPayload(token);
    if (!payload.HasMember("rfa") || !payload.HasMember("iat"))
        return Failure("MISSING_JWT_REFRESH_DATA");
    if (std::optional<double> interval = ClaimDifference(payload, "rfa", "iat"))
        return *interval;
    return Failure("INVALID_JWT_REFRESH_DATA");
}

}  // namespace Vesk
