// Text and byte utilities: byte strings, C strings and hashes.
#include "foundation/system/string_utils.h"

#include <algorithm>
#include <cstring>

namespace Vesk {

namespace {

constexpr char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// Number of bytes of the source to look at: its length, but never past `maximum`.
size_t BoundedLength(const char* source, size_t maximum)
{
    if (maximum == kTruncate)
        return std::strlen(source);
    const void* end = std::memchr(source, '\0', maximum);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - source) : maximum;
}

}  // namespace

// ---- Byte strings ------------------------------------------------------------------------------

std::vector<std::string> SplitString(std::string_view text, std::string_view separator)
{
    std::vector<std::string> pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

std::vector<std::string> SplitByAnyOf(std::string_view text, std::string_view delimiters)
{
    std::vector<std::string> tokens;
    size_t position = 0;
    while (position < text.size()) {
        const size_t begin = text.find_first_not_of(delimiters, position);
        if (begin == std::string_view::npos)
            break;
        size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string_view::npos)
            end = text.size();
        tokens.emplace_back(text.substr(begin, end - begin));
        position = end;
    }
    return tokens;
}

std::string JoinStrings(const std::vector<std::string>& list, std::string_view separator, size_t firstIndex,
                        size_t count)
{
    std::string joined;
    if (firstIndex >= list.size() || count == 0)
        return joined;
    const size_t last = firstIndex + std::min(count, list.size() - firstIndex);

    size_t length = separator.size() * (last - firstIndex - 1);
    for (size_t i = firstIndex; i < last; ++i)
        length += list[i].size();
    joined.reserve(length);

    for (size_t i = firstIndex; i < last; ++i) {
        if (i != firstIndex)
            joined.append(separator);
        joined.append(list[i]);
    }
    return joined;
}

std::string ReplaceAllSubstrings(std::string_view text, std::string_view from, std::string_view to)
{
    if (text.empty() || from.empty() || from == to)
        return std::string(text);
    std::string result;
    size_t start = 0;
    for (;;) {
        const size_t found = text.find(from, start);
        if (found == std::string_view::npos)
            break;
        result.append(text.substr(start, found - start));
        result.append(to);
        start = found + from.size();
    }
    result.append(text.substr(start));
    return result;
}

std::string TrimCopy(std::string_view text, std::string_view characterSet)
{
    const size_t begin = text.find_first_not_of(characterSet);
    if (begin == std::string_view::npos)
        return std::string();
    const size_t end = text.find_last_not_of(characterSet);
    return std::string(text.substr(begin, end - begin + 1));
}

std::string TrimCharCopy(std::string_view text, char character)
{
    return TrimCopy(text, std::string_view(&character, 1));
}

std::string ToLowerCopy(std::string_view text)
{
    std::string result(text);
    ToLowerInPlace(result);
    return result;
}

std::string ToUpperCopy(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = UpperAscii(c);
    return result;
}

void ToLowerInPlace(std::string& text)
{
    for (char& c : text)
        c = LowerAscii(c);
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- C strings ---------------------------------------------------------------------------------

bool StartsWith(const char* text, const char* prefix)
{
    if (text == nullptr || prefix == nullptr)
        return false;
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool EndsWith(const char* text, const char* suffix)
{
    if (text == nullptr || suffix == nullptr)
        return false;
    const size_t textLength = std::strlen(text);
    const size_t suffixLength = std::strlen(suffix);
    if (suffixLength > textLength)
        return false;
    return std::strncmp(text + textLength - suffixLength, suffix, suffixLength) == 0;
}

int Compare(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
    const auto* y = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    if (*x == *y)
        return 0;
    return *x < *y ? -1 : 1;
}

int CompareNoCase(const char* a, const char* b)
{
    if (a == nullptr)
        a = "";
    if (b == nullptr)
        b = "";
    for (; *a != 0; ++a, ++b) {
        if (*a == *b)
            continue;
        const auto x = static_cast<signed char>(LowerAscii(*a));
        const auto y = static_cast<signed char>(LowerAscii(*b));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return *b != 0 ? -1 : 0;
}

char* ReplaceChar(char* text, char from, char to)
{
    if (text == nullptr)
        return text;
    for (char* p = text; *p != 0; ++p) {
        if (*p == from)
            *p = to;
    }
    return text;
}

char* CopyStringBounded(char* destination, size_t destinationSize, const char* source, size_t maximum)
{
    if (destination == nullptr || destinationSize == 0)
        return destination;
    if (source == nullptr) {
        destination[0] = '\0';
        return destination;
    }
    size_t length = BoundedLength(source, maximum);
    if (length >= destinationSize) {
        if (maximum != kTruncate) {
            // Would overflow: refuse the copy and leave a valid, empty text.
            destination[0] = '\0';
            return destination;
        }
        length = destinationSize - 1;
    }
    std::memcpy(destination, source, length);
    destination[length] = '\0';
    return destination;
}

char* CopyUtf8Bounded(char* destination, size_t destinationSize, const char* source, size_t maximum)
{
    if (destination == nullptr || destinationSize == 0)
        return destination;
    if (source == nullptr) {
        destination[0] = '\0';
        return destination;
    }
    size_t length = BoundedLength(source, maximum);
    if (length >= destinationSize) {
        // Step back from the byte that no longer fits while it continues a sequence: the copy
        // then ends before the sequence's first byte.
        size_t cut = destinationSize - 1;
        while (cut > 0 && IsUtf8Continuation(source[cut]))
            --cut;
        length = cut;
    }
    std::memcpy(destination, source, length);
    destination[length] = '\0';
    return destination;
}

size_t StringLength2(const char* text)
{
    return text != nullptr ? std::strlen(text) : 0;
}

// ---- Hashes ------------------------------------------------------------------------------------

uint32_t HashFnv1a32(const char* text, uint32_t seed)
{
    uint32_t hash = seed;
    if (text == nullptr)
        return hash;
    for (const char* p = text; *p != 0; ++p)
        hash = (hash ^ static_cast<unsigned char>(*p)) * kFnv1a32Prime;
    return hash;
}

uint32_t HashFnv1a32NoCase(const char* text, uint32_t seed)
{
    uint32_t hash = seed;
    if (text == nullptr)
        return hash;
    for (const char* p = text; *p != 0; ++p)
        hash = (hash ^ static_cast<unsigned char>(LowerAscii(*p))) * kFnv1a32Prime;
    return hash;
}

}  // namespace Vesk
