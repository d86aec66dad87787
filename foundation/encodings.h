// Small codecs shared by many components: base64 (standard and URL-safe), hexadecimal text,
// GUID bytes and text, MD5 / SHA-1 / SHA-256 digests, semantic version numbers and the build's
// own version identity. Number text lives in number_text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_md_ctx_st;

namespace Vesk {

class AString;

// Standard base64 (RFC 4648 section 4) with '=' padding.
std::string Base64Encode(const void* bytes, size_t size);
std::string Base64Encode(const std::string& bytes);
std::string Base64Encode(const std::vector<uint8_t>& bytes);

// URL-safe base64 (RFC 4648 section 5) without padding: 16 bytes give 22 characters.
std::string Base64UrlEncodeNoPadding(const void* bytes, size_t size);
std::string Base64UrlEncodeNoPadding(const std::vector<uint8_t>& bytes);

// Percent-encoding (RFC 3986): letters, digits, '-', '.', '_' and '~' are copied, '/' too when
// keepSlash; every other byte becomes '%' and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text, bool keepSlash = false);

// Standard base64 decoding. The '=' padding may be left out; nothing is accepted beyond it.
// Empty (no value) when the text holds a character outside the alphabet, text after the padding,
// wrong padding or a final group of a single character.
std::optional<std::string> Base64Decode(std::string_view text);
std::optional<std::vector<uint8_t>> Base64DecodeBytes(std::string_view text);
std::optional<std::vector<uint8_t>> Base64DecodeBytes(const std::vector<uint8_t>& text);

// URL-safe base64 decoding: '-' and '_' stand for '+' and '/', the padding is optional.
std::optional<std::string> Base64UrlDecode(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string BytesToHexLower(const std::vector<uint8_t>& bytes);

// 32 upper-case hexadecimal digits of a 16-byte digest into a 33-byte buffer, NUL-terminated.
void FormatDigestHexUpper(const uint8_t digest[16], char out[33]);

// A new random (version 4) GUID in RFC 4122 byte order: the 32-bit and the two 16-bit fields
// big-endian, then the 8 final bytes.
void NewGuidBytes(uint8_t out[16]);

// The 36-character lower-case text of 16 bytes, with dashes after the 4th, 6th, 8th and 10th byte.
void FormatGuidAString(const uint8_t bytes[16], AString& out);

// Reads GUID text into bytes: '-' is skipped, other characters are taken in pairs (a non-hex
// digit counts as 0); stops after 16 bytes, at the end of the text or after 36 characters. Bytes
// not reached keep their content. Returns out.
uint8_t* ParseGuidText(uint8_t out[16], const char* text);

// One MD5 computation: MakeMd5Hasher, Update as often as needed, Finish, then read digest.
struct Md5Hasher {
    Md5Hasher() = default;
    Md5Hasher(Md5Hasher&& other) noexcept;
    Md5Hasher& operator=(Md5Hasher&& other) noexcept;
    Md5Hasher(const Md5Hasher&) = delete;
    Md5Hasher& operator=(const Md5Hasher&) = delete;
    ~Md5Hasher();

    void Update(const void* bytes, uint32_t size);
    // Writes the digest and releases the context; later updates are ignored.
    void Finish();

    evp_md_ctx_st* context = nullptr;
    uint8_t digest[16] = {};
};
Md5Hasher MakeMd5Hasher();

std::vector<uint8_t> Sha1Digest(const std::string& bytes);
std::vector<uint8_t> Sha256Digest(const std::string& bytes);

// -1, 0 or 1 comparing two pre-release texts by semantic-version precedence; an empty text (no
// pre-release) ranks above any other. Numeric identifiers compare by value at any length.
int ComparePreRelease(const std::string& a, const std::string& b);

struct SemanticVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    std::string preRelease;  // text after '-'
    std::string build;       // text after '+'

    // "major.minor.patch[-pre-release][+build]"; on failure the version becomes 0.0.0 and false.
    bool Parse(const std::string& text);
    std::string ToString() const;
    bool operator<(const SemanticVersion& other) const;
    // True when the majors are equal and other's minor is greater, or equal with a patch at
    // least as large.
    bool IsCompatibleWith(const SemanticVersion& other) const;
};

// "major.minor.654.9935": the version text of this build.
void FormatAppVersion(uint32_t major, uint32_t minor, AString& out);
uint32_t GetAppVersionMajor();
uint32_t GetAppVersionMinor();
uint32_t GetBuildChangelist();
const char* GetBuildDate();  // "Feb 05 2025"
const char* GetBuildTime();  // "05:08:08"

}  // namespace Vesk
