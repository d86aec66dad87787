// UTF-8 <-> UTF-16 / UTF-32 conversions: strict, lenient and system code page (UTF-8) forms.
#include "foundation/text_conversion.h"

#include <cstring>
#include <limits>

namespace Vesk {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char16_t kReplacementCharacter = 0xFFFD;

inline bool IsHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool IsLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

inline bool IsSurrogate(uint32_t value)
{
    return value >= 0xD800 && value <= 0xDFFF;
}

// RFC 3629 decoding of one character: shortest form only, no surrogate values, nothing above
// U+10FFFF. Returns the bytes consumed, or 0 when the character is malformed.
size_t DecodeUtf8Strict(const unsigned char* p, size_t remaining, char32_t* value)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        *value = lead;
        return 1;
    }
    size_t count;
    char32_t result;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        result = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        result = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        result = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (remaining < count)
        return 0;
    for (size_t i = 1; i < count; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        result = (result << 6) | (p[i] & 0x3F);
    }
    if (result < minimum || result > kMaxCodePoint || IsSurrogate(result))
        return 0;
    *value = result;
    return count;
}

// Appends the UTF-8 form of a code point the caller has checked (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t value)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t value)
{
    if (value >= 0x10000) {
        out.push_back(static_cast<char16_t>((value >> 10) + 0xD7C0));
        out.push_back(static_cast<char16_t>((value & 0x3FF) | 0xDC00));
    } else {
        out.push_back(static_cast<char16_t>(value));
    }
}

bool StrictUtf8ToUtf16(const char* text, size_t size, std::u16string& out)
{
    out.clear();
    out.reserve(size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < size;) {
        char32_t value;
        const size_t used = DecodeUtf8Strict(bytes + i, size - i, &value);
        if (used == 0) {
            out.clear();
            return false;
        }
        AppendUtf16(out, value);
        i += used;
    }
    return true;
}

// Strict: a high surrogate must be followed by a low one, and a lone low surrogate is refused as
// well (its UTF-8 form would be an encoded surrogate, which the strict decoder refuses).
bool StrictUtf16ToUtf8(const char16_t* text, size_t size, std::string& out)
{
    out.clear();
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        const uint32_t unit = text[i];
        if (IsHighSurrogate(unit)) {
            if (i + 1 >= size || !IsLowSurrogate(text[i + 1])) {
                out.clear();
                return false;
            }
            const uint32_t low = text[++i];
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (IsLowSurrogate(unit)) {
            out.clear();
            return false;
        } else {
            AppendUtf8(out, unit);
        }
    }
    return true;
}

size_t Utf16Length(const char16_t* text)
{
    return std::char_traits<char16_t>::length(text);
}

// Lenient UTF-8 decoding of one character. Continuation bytes are taken as they come; a lead
// whose announced bytes run past the end of the input is a character of its own value.
size_t DecodeUtf8Lenient(const unsigned char* p, size_t remaining, uint32_t* value)
{
    const uint32_t lead = p[0];
    if (lead >= 0xC0 && lead <= 0xDF && remaining >= 2) {
        *value = ((lead << 6) & 0x7FF) | (p[1] & 0x3Fu);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && remaining >= 3) {
        *value = ((lead << 12) & 0xFFFF) | ((p[1] << 6) & 0xFFFu) | (p[2] & 0x3Fu);
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF7 && remaining >= 4) {
        *value = ((lead << 18) & 0x1FFFFF) | ((p[1] << 12) & 0x3FFFFu) | ((p[2] << 6) & 0xFFFu) |
                 (p[3] & 0x3Fu);
        return 4;
    }
    *value = lead;
    return 1;
}

// Lenient UTF-16 decoding: a high surrogate takes the unit after it, unchecked; a high surrogate
// at the end of the input is a character of its own.
size_t DecodeUtf16Lenient(const char16_t* p, size_t remaining, uint32_t* value)
{
    const uint32_t unit = p[0];
    if (IsHighSurrogate(unit) && remaining >= 2) {
        *value = (unit << 10) + p[1] - 0x35FDC00u;
        return 2;
    }
    *value = unit;
    return 1;
}

uint32_t Utf8Size(uint32_t value)
{
    return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
}

void WriteUtf8(char* out, uint32_t value, uint32_t size)
{
    switch (size) {
    case 1:
        out[0] = static_cast<char>(value);
        break;
    case 2:
        out[0] = static_cast<char>(0xC0 | (value >> 6));
        out[1] = static_cast<char>(0x80 | (value & 0x3F));
        break;
    case 3:
        out[0] = static_cast<char>(0xE0 | (value >> 12));
        out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (value & 0x3F));
        break;
    default:
        out[0] = static_cast<char>(0xF0 | (value >> 18));
        out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (value & 0x3F));
        break;
    }
}

int32_t ClampCount(size_t count)
{
    return static_cast<int32_t>(std::min<size_t>(count, std::numeric_limits<int32_t>::max()));
}

// Shared driver of the two lenient converters. Decode(p, remaining, &value) reads one character
// of the source; Encode(value, out) writes its units (out null: only counts them) and returns
// their number.
template <typename SourceUnit, typename DestinationUnit, typename Decode, typename Units,
          typename Write>
int32_t ConvertLenient(const SourceUnit* source, int32_t sourceLength,
                       DestinationUnit* destination, int32_t destinationLength, bool* truncated,
                       size_t terminatedLength, Decode decode, Units units, Write write)
{
    if (truncated != nullptr)
        *truncated = false;
    if (source == nullptr)
        return 0;
    const bool terminated = sourceLength < 0;
    const size_t textLength = terminated ? terminatedLength : static_cast<size_t>(sourceLength);

    if (destinationLength <= 0 || destination == nullptr) {
        size_t needed = terminated ? 1 : 0;
        for (size_t i = 0; i < textLength;) {
            uint32_t value;
            i += decode(source + i, textLength - i, &value);
            needed += units(value);
        }
        return ClampCount(needed);
    }

    // Room for the terminator of a NUL-terminated source is kept back, so that a truncated
    // result is still a C string. Characters are written whole or not at all.
    const size_t room = static_cast<size_t>(destinationLength) - (terminated ? 1 : 0);
    size_t written = 0;
    bool cut = false;
    for (size_t i = 0; i < textLength;) {
        uint32_t value;
        i += decode(source + i, textLength - i, &value);
        const uint32_t size = units(value);
        if (written + size > room) {
            cut = true;
            break;
        }
        write(destination + written, value, size);
        written += size;
    }
    if (terminated)
        destination[written++] = 0;
    if (truncated != nullptr)
        *truncated = cut;
    return ClampCount(written);
}

}  // namespace

// --- Strict family ---------------------------------------------------------------------------

std::u16string Utf8ToWide(const std::string& text)
{
    std::u16string out;
    StrictUtf8ToUtf16(text.data(), text.size(), out);
    return out;
}

std::u16string Utf8ToWide(const char* text)
{
    std::u16string out;
    if (text != nullptr)
        StrictUtf8ToUtf16(text, std::strlen(text), out);
    return out;
}

std::string WideToUtf8(const std::u16string& text)
{
    std::string out;
    StrictUtf16ToUtf8(text.data(), text.size(), out);
    return out;
}

std::string WideToUtf8(const char16_t* text)
{
    std::string out;
    if (text != nullptr)
        StrictUtf16ToUtf8(text, Utf16Length(text), out);
    return out;
}

std::u32string Utf8ToU32(const std::string& text)
{
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        char32_t value;
        const size_t used = DecodeUtf8Strict(bytes + i, text.size() - i, &value);
        if (used == 0)
            return {};
        out.push_back(value);
        i += used;
    }
    return out;
}

std::string U32ToUtf8(const std::u32string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t value : text) {
        if (value > kMaxCodePoint || IsSurrogate(value))
            return {};
        AppendUtf8(out, value);
    }
    return out;
}

std::string Utf8ToSystemCodePage(const std::string& text)
{
    return WideToUtf8(Utf8ToWide(text));
}

std::string SystemCodePageToUtf8(const std::string& text)
{
    return WideToUtf8(Utf8ToWide(text));
}

std::u16string TextCodeConverter::Utf8ToWide(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    return Vesk::Utf8ToWide(text);
}

std::string TextCodeConverter::WideToUtf8(const std::u16string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    return Vesk::WideToUtf8(text);
}

std::string TextCodeConverter::WideToUtf8(const char16_t* text)
{
    std::lock_guard<std::mutex> lock(mutex);
    return Vesk::WideToUtf8(text);
}

void MakeTextCodeConverter(std::unique_ptr<TextCodeConverter>& converter)
{
    converter = std::make_unique<TextCodeConverter>();
}

void DestroyTextCodeConverter(std::unique_ptr<TextCodeConverter>& converter)
{
    converter.reset();
}

// --- Lenient family --------------------------------------------------------------------------

int32_t Utf8ToUtf16Units(const char* source, int32_t sourceLength, char16_t* destination,
                         int32_t destinationLength, bool* truncated)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    const size_t terminatedLength = (source != nullptr && sourceLength < 0) ? std::strlen(source) : 0;
    return ConvertLenient(
        bytes, sourceLength, destination, destinationLength, truncated, terminatedLength,
        DecodeUtf8Lenient, [](uint32_t value) -> uint32_t { return value >= 0x10000 ? 2 : 1; },
        [](char16_t* out, uint32_t value, uint32_t size) {
            if (size == 2) {
                out[0] = static_cast<char16_t>((value >> 10) + 0xD7C0);
                out[1] = static_cast<char16_t>((value & 0x3FF) | 0xDC00);
            } else {
                out[0] = static_cast<char16_t>(value);
            }
        });
}

int32_t Utf16ToUtf8Units(const char16_t* source, int32_t sourceLength, char* destination,
                         int32_t destinationLength, bool* truncated)
{
    const size_t terminatedLength = (source != nullptr && sourceLength < 0) ? Utf16Length(source) : 0;
    return ConvertLenient(source, sourceLength, destination, destinationLength, truncated,
                          terminatedLength, DecodeUtf16Lenient, Utf8Size, WriteUtf8);
}

int32_t Utf8ToUtf16Lenient(const std::string& source, std::u16string& out)
{
    const int32_t length = ClampCount(source.size());
    const int32_t needed = Utf8ToUtf16Units(source.data(), length, nullptr, 0);
    out.resize(static_cast<size_t>(needed));
    if (needed == 0)
        return 0;
    return Utf8ToUtf16Units(source.data(), length, out.data(), needed);
}

int32_t Utf8ToUtf16Lenient(const char* source, std::u16string& out)
{
    return Utf8ToUtf16Lenient(std::string(source != nullptr ? source : ""), out);
}

int32_t Utf16ToUtf8Lenient(const std::u16string& source, std::string& out)
{
    const int32_t length = ClampCount(source.size());
    const int32_t needed = Utf16ToUtf8Units(source.data(), length, nullptr, 0);
    out.resize(static_cast<size_t>(needed));
    if (needed == 0)
        return 0;
    return Utf16ToUtf8Units(source.data(), length, out.data(), needed);
}

int32_t Utf16ToUtf8Lenient(const char16_t* source, std::string& out)
{
    return Utf16ToUtf8Lenient(std::u16string(source != nullptr ? source : u""), out);
}

// --- System (ANSI) code page: UTF-8 ----------------------------------------------------------

int32_t AnsiToWide(const char* bytes, int32_t byteCount, std::u16string& out)
{
    out.clear();
    if (bytes == nullptr)
        return 0;
    const size_t size = byteCount < 0 ? std::strlen(bytes) : static_cast<size_t>(byteCount);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size;) {
        char32_t value;
        const size_t used = DecodeUtf8Strict(p + i, size - i, &value);
        if (used == 0) {
            out.push_back(kReplacementCharacter);
            ++i;
        } else {
            AppendUtf16(out, value);
            i += used;
        }
    }
    return ClampCount(out.size());
}

int32_t AnsiToWide(const std::string& text, std::u16string& out)
{
    return AnsiToWide(text.data(), ClampCount(text.size()), out);
}

int32_t AnsiToWide(const char* text, std::u16string& out)
{
    return AnsiToWide(text, -1, out);
}

int32_t WideToAnsi(const char16_t* source, int32_t sourceLength, char* destination,
                   int32_t destinationSize, const char* defaultChar, bool* usedDefault)
{
    if (usedDefault != nullptr)
        *usedDefault = false;
    if (source == nullptr)
        return 0;
    const size_t size =
        sourceLength < 0 ? Utf16Length(source) + 1 : static_cast<size_t>(sourceLength);
    std::string encoded;
    bool substituted = false;
    for (size_t i = 0; i < size; ++i) {
        const uint32_t unit = source[i];
        if (IsHighSurrogate(unit) && i + 1 < size && IsLowSurrogate(source[i + 1])) {
            AppendUtf8(encoded, 0x10000 + ((unit - 0xD800) << 10) + (source[i + 1] - 0xDC00u));
            ++i;
        } else if (IsSurrogate(unit)) {
            encoded.push_back(defaultChar != nullptr ? *defaultChar : '?');
            substituted = true;
        } else {
            AppendUtf8(encoded, unit);
        }
    }
    if (usedDefault != nullptr)
        *usedDefault = substituted;
    if (destinationSize <= 0 || destination == nullptr)
        return ClampCount(encoded.size());
    if (encoded.size() > static_cast<size_t>(destinationSize))
        return 0;
    std::memcpy(destination, encoded.data(), encoded.size());
    return ClampCount(encoded.size());
}

// --- Validation ------------------------------------------------------------------------------

bool IsValidUtf8(const char* text)
{
    return text == nullptr || IsValidUtf8(text, std::strlen(text));
}

bool IsValidUtf8(const char* bytes, size_t byteCount)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < byteCount;) {
        char32_t value;
        const size_t used = DecodeUtf8Strict(p + i, byteCount - i, &value);
        if (used == 0)
            return false;
        i += used;
    }
    return true;
}

}  // namespace Vesk
