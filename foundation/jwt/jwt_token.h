// JSON Web Tokens as the sign-on and session services hand them out: the header and payload
// decoded into values, a check that a token is well formed, and two durations computed from its
// time claims.
//
// Trust contract. Nothing here verifies a token: not the signature (the third segment is only
// decoded and kept), not the algorithm the header names, not the time claims against a clock.
// Anyone can write a token that decodes and validates. A decoded claim is therefore only what the
// token says about itself: use it as a hint (which id to show, when to refresh, how long a
// session is expected to last), never as a grant. No claim authorises anything by itself; code
// that would let a claim decide an access must first verify the signature with the issuer's key
// (refusing "alg": "none") or ask the issuing service. The token text is a secret: it is not
// logged here, and callers must not log it either.
//
// All functions are pure and thread-safe; a JwtToken is used by one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

// The value of `signatureText` when the token has no non-empty, decodable third segment.
inline constexpr const char* kJwtNoSignature = "NO_VALID_CRYPTO_SEGMENT_FOUND_IN_TOKEN";
// The "error" member of `header` / `payload` when that segment is missing or is not JSON.
inline constexpr const char* kJwtNoHeader = "NO VALID HEADER SEGMENT FOUND IN TOKEN";
inline constexpr const char* kJwtNoPayload = "NO VALID PAYLOAD SEGMENT FOUND IN TOKEN";

// A token and its decoded parts. Built from the token text with every other field empty; the
// parts are decoded once, on first need.
class JwtToken {
public:
    explicit JwtToken(std::string tokenText) : token(std::move(tokenText)) {}

    // Decodes the token unless that was done already (see the fields for the results).
    void Decode();
    // Decodes when needed and returns a copy of `payload`.
    BindingProperty GetPayload();

    std::string token;                  // as given
    std::vector<std::string> segments;  // split at every "."; empty pieces are kept
    std::string headerText;             // base64url decoding of segment 1 (empty when absent)
    std::string payloadText;            // base64url decoding of segment 2 (empty when absent)
    std::string signatureText;          // decoded segment 3 (bytes), or kJwtNoSignature
    BindingProperty payload;            // parsed payload, or {"error": kJwtNoPayload}
    BindingProperty header;             // parsed header, or {"error": kJwtNoHeader}
    bool decoded = false;
};

// The decoded payload of the token; a malformed token gives {"error": kJwtNoPayload}.
BindingProperty DecodeJwtPayload(const std::string& token);
// The decoded header of the token; a malformed token gives {"error": kJwtNoHeader}.
BindingProperty DecodeJwtHeader(const std::string& token);

// Whether the token is well formed: not empty, every segment made of base64url (or base64)
// characters, header and payload parsed as JSON. On success the payload is assigned to
// `payloadOut` when given. A failure logs one warning (DBG) naming the reason, never the token.
// Form only: a true result says nothing about who issued the token (see the trust contract).
bool ValidateJwt(const std::string& token);
bool ValidateJwt(const std::string& token, BindingProperty& payloadOut);

// The token's lifetime in seconds, "exp" minus "iat" (taken from the header when it has both,
// else from the payload). Fails (code 0) with "MISSING_JWT_EXPIRATION_DATA" when neither has
// both, or "INVALID_JWT_EXPIRATION_DATA" when a claim is 0 or not a number or exp < iat.
MaybeType<Failure, double> CheckJwtExpiration(const std::string& token);
// The refresh interval in seconds, "rfa" minus "iat" from the payload. Fails (code 0) with
// "MISSING_JWT_REFRESH_DATA" or "INVALID_JWT_REFRESH_DATA" by the same rules.
MaybeType<Failure, double> CheckJwtRefresh(const std::string& token);

}  // namespace Vesk
