// Base64, hexadecimal, GUIDs, digests (OpenSSL EVP) and semantic versions.
#include "foundation/encodings.h"

#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include "foundation/astring.h"

namespace Vesk {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes into any byte container; false on malformed text.
template <typename Output>
bool DecodeBase64Into(std::string_view text, Output& out)
{
    size_t valueCount = 0;
    while (valueCount < text.size() && Base64Value(text[valueCount]) >= 0)
        ++valueCount;
    // Only padding may follow the values: enough '=' to complete the last group of four.
    const size_t padding = text.size() - valueCount;
    if (padding > 0) {
        if (padding > 2 || text.size() % 4 != 0)
            return false;
        for (size_t i = valueCount; i < text.size(); ++i) {
            if (text[i] != '=')
                return false;
        }
    }
    if (valueCount % 4 == 1)
        return false;

    uint32_t group = 0;
    int filled = 0;
    for (size_t i = 0; i < valueCount; ++i) {
        group = (group << 6) | static_cast<uint32_t>(Base64Value(text[i]));
        if (++filled == 4) {
            out.push_back(static_cast<typename Output::value_type>((group >> 16) & 0xFF));
            out.push_back(static_cast<typename Output::value_type>((group >> 8) & 0xFF));
            out.push_back(static_cast<typename Output::value_type>(group & 0xFF));
            group = 0;
            filled = 0;
        }
    }
    if (filled > 0) {
        // A final group of k values gives k - 1 bytes.
        group <<= 6 * (4 - filled);
        out.push_back(static_cast<typename Output::value_type>((group >> 16) & 0xFF));
        if (filled == 3)
            out.push_back(static_cast<typename Output::value_type>((group >> 8) & 0xFF));
    }
    return true;
}

std::vector<uint8_t> Digest(const EVP_MD* algorithm, const std::string& bytes)
{
    std::vector<uint8_t> digest(static_cast<size_t>(EVP_MD_get_size(algorithm)));
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, algorithm, nullptr) != 1)
        return {};
    digest.resize(size);
    return digest;
}

bool IsNumericIdentifier(std::string_view identifier)
{
    if (identifier.empty())
        return false;
    for (const char c : identifier) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Numeric identifiers by value, at any length: without leading zeros, the longer one is larger.
int CompareNumericIdentifiers(std::string_view a, std::string_view b)
{
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::string Base64Encode(const void* bytes, size_t size)
{
    const auto* input = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve(4 * ((size + 2) / 3));
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t{input[i]} << 16) | (uint32_t{input[i + 1]} << 8) | input[i + 2];
        out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 6) & 0x3F]);
        out.push_back(kBase64Alphabet[group & 0x3F]);
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t group = (uint32_t{input[i]} << 16) | (two ? uint32_t{input[i + 1]} << 8 : 0u);
        out.push_back(kBase64Alphabet[(group >> 18) & 0x3F]);
        out.push_back(kBase64Alphabet[(group >> 12) & 0x3F]);
        out.push_back(two ? kBase64Alphabet[(group >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::string Base64Encode(const std::string& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

std::string Base64Encode(const std::vector<uint8_t>& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

std::string Base64UrlEncodeNoPadding(const void* bytes, size_t size)
{
    std::string text = Base64Encode(bytes, size);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::string Base64UrlEncodeNoPadding(const std::vector<uint8_t>& bytes)
{
    return Base64UrlEncodeNoPadding(bytes.data(), bytes.size());
}

std::string PercentEncode(std::string_view text, bool keepSlash)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved || (byte == '/' && keepSlash)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

std::optional<std::string> Base64Decode(std::string_view text)
{
    std::string out;
    out.reserve((text.size() + 3) / 4 * 3);
    if (!DecodeBase64Into(text, out))
        return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> Base64DecodeBytes(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(3 * text.size() / 4);
    if (!DecodeBase64Into(text, out))
        return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> Base64DecodeBytes(const std::vector<uint8_t>& text)
{
    return Base64DecodeBytes(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

std::optional<std::string> Base64UrlDecode(std::string_view text)
{
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    if (standard.size() % 4 == 2)
        standard += "==";
    else if (standard.size() % 4 == 3)
        standard += "=";
    return Base64Decode(standard);
}

std::string BytesToHexLower(const std::vector<uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

void FormatDigestHexUpper(const uint8_t digest[16], char out[33])
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

void NewGuidBytes(uint8_t out[16])
{
    if (RAND_bytes(out, 16) != 1) {
        size_t filled = 0;
        while (filled < 16) {
            const ssize_t got = getrandom(out + filled, 16 - filled, 0);
            if (got > 0)
                filled += static_cast<size_t>(got);
        }
    }
    out[6] = static_cast<uint8_t>((out[6] & 0x0F) | 0x40);  // version 4
    out[8] = static_cast<uint8_t>((out[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

void FormatGuidAString(const uint8_t bytes[16], AString& out)
{
    out.Format("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2],
               bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11], bytes[12],
               bytes[13], bytes[14], bytes[15]);
}

uint8_t* ParseGuidText(uint8_t out[16], const char* text)
{
    const auto digitValue = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<uint8_t>(c - 'A' + 10);
        return 0;
    };
    int written = 0;
    bool haveHigh = false;
    uint8_t high = 0;
    for (int read = 0; read < 36 && written < 16 && text[read] != '\0'; ++read) {
        if (text[read] == '-')
            continue;
        if (!haveHigh) {
            high = digitValue(text[read]);
            haveHigh = true;
        } else {
            out[written++] = static_cast<uint8_t>((high << 4) | digitValue(text[read]));
            haveHigh = false;
        }
    }
    return out;
}

Md5Hasher::Md5Hasher(Md5Hasher&& other) noexcept : context(other.context)
{
    std::memcpy(digest, other.digest, sizeof(digest));
    other.context = nullptr;
}

Md5Hasher& Md5Hasher::operator=(Md5Hasher&& other) noexcept
{
    if (this != &other) {
        EVP_MD_CTX_free(context);
        context = other.context;
        std::memcpy(digest, other.digest, sizeof(digest));
        other.context = nullptr;
    }
    return *this;
}

Md5Hasher::~Md5Hasher()
{
    EVP_MD_CTX_free(context);
}

void Md5Hasher::Update(const void* bytes, uint32_t size)
{
    if (context != nullptr)
        EVP_DigestUpdate(context, bytes, size);
}

void Md5Hasher::Finish()
{
    if (context == nullptr)
        return;
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    context = nullptr;
}

Md5Hasher MakeMd5Hasher()
{
    Md5Hasher hasher;
    hasher.context = EVP_MD_CTX_new();
    if (hasher.context != nullptr && EVP_DigestInit_ex(hasher.context, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(hasher.context);
        hasher.context = nullptr;
    }
    return hasher;
}

std::vector<uint8_t> Sha1Digest(const std::string& bytes)
{
    return Digest(EVP_sha1(), bytes);
}

std::vector<uint8_t> Sha256Digest(const std::string& bytes)
{
    // Fetched once: with the built-in EVP_sha256() every digest looks the algorithm up again.
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return Digest(fetched != nullptr ? fetched : EVP_sha256(), bytes);
}

int ComparePreRelease(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b.empty() ? 0 : 1;
    if (b.empty())
        return -1;

    std::string_view restA = a;
    std::string_view restB = b;
    for (;;) {
        const bool endA = restA.data() == nullptr;
        const bool endB = restB.data() == nullptr;
        if (endA || endB)
            return endA == endB ? 0 : (endA ? -1 : 1);

        const auto take = [](std::string_view& rest) {
            const size_t dot = rest.find('.');
            std::string_view identifier = rest.substr(0, dot);
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
            return identifier;
        };
        const std::string_view idA = take(restA);
        const std::string_view idB = take(restB);
        const bool numericA = IsNumericIdentifier(idA);
        const bool numericB = IsNumericIdentifier(idB);
        int order = 0;
        if (numericA && numericB)
            order = CompareNumericIdentifiers(idA, idB);
        else if (numericA != numericB)
            order = numericA ? -1 : 1;
        else {
            const int bytes = idA.compare(idB);
            order = bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
        }
        if (order != 0)
            return order;
    }
}

bool SemanticVersion::Parse(const std::string& text)
{
    unsigned values[3] = {0, 0, 0};
    char firstMark = 0;
    char secondMark = 0;
    char firstText[256] = {};
    char secondText[256] = {};
    const int fields = std::sscanf(text.c_str(), "%u.%u.%u%c%255[-.0-9A-Za-z]%c%255[-.0-9A-Za-z]", &values[0],
                                   &values[1], &values[2], &firstMark, firstText, &secondMark, secondText);
    bool ok = false;
    std::string pre;
    std::string buildText;
    if (fields == 3) {
        ok = true;
    } else if (fields == 5 && (firstMark == '-' || firstMark == '+')) {
        (firstMark == '-' ? pre : buildText) = firstText;
        ok = true;
    } else if (fields == 7 && firstMark == '-' && secondMark == '+') {
        pre = firstText;
        buildText = secondText;
        ok = true;
    }
    if (!ok) {
        major = minor = patch = 0;
        preRelease.clear();
        build.clear();
        return false;
    }
    major = values[0];
    minor = values[1];
    patch = values[2];
    preRelease = std::move(pre);
    build = std::move(buildText);
    return true;
}

std::string SemanticVersion::ToString() const
{
    char numbers[48];
    std::snprintf(numbers, sizeof(numbers), "%u.%u.%u", major, minor, patch);
    std::string text = numbers;
    if (!preRelease.empty())
        text += "-" + preRelease;
    if (!build.empty())
        text += "+" + build;
    return text;
}

bool SemanticVersion::operator<(const SemanticVersion& other) const
{
    if (major != other.major)
        return major < other.major;
    if (minor != other.minor)
        return minor < other.minor;
    if (patch != other.patch)
        return patch < other.patch;
    const int preOrder = ComparePreRelease(preRelease, other.preRelease);
    if (preOrder != 0)
        return preOrder < 0;
    return build < other.build;
}

bool SemanticVersion::IsCompatibleWith(const SemanticVersion& other) const
{
    return major == other.major && (other.minor > minor || (other.minor == minor && other.patch >= patch));
}

namespace {
constexpr uint32_t kAppVersionMajor = 15;
constexpr uint32_t kAppVersionMinor = 4;
constexpr uint32_t kReleaseNumber = 654;
constexpr uint32_t kReleaseBuild = 9935;
constexpr uint32_t kBuildChangelist = 6549935;
}  // namespace

void FormatAppVersion(uint32_t major, uint32_t minor, AString& out)
{
    out.Format("%u.%u.%u.%04u", major, minor, kReleaseNumber, kReleaseBuild);
}

uint32_t GetAppVersionMajor()
{
    return kAppVersionMajor;
}

uint32_t GetAppVersionMinor()
{
    return kAppVersionMinor;
}

uint32_t GetBuildChangelist()
{
    return kBuildChangelist;
}

const char* GetBuildDate()
{
    return "Feb 05 2025";
}

const char* GetBuildTime()
{
    return "05:08:08";
}

}  // namespace Vesk
