// Small text and byte utilities used everywhere: splitting, joining, replacing, trimming and
// case conversion of byte strings, prefix and suffix tests, bounded copies into fixed buffers,
// case-insensitive comparison, FNV-1a hashes and byte-order swaps.
//
// Every function is a pure function of its arguments, takes no lock and may be called from any
// thread. Strings are byte strings; case conversion is per byte and touches only ASCII letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk {

// ---- Byte strings ------------------------------------------------------------------------------

// Cuts the text at every occurrence of the separator (left to right, without overlap). Empty
// pieces stay: an empty text gives one empty piece, a trailing separator a trailing empty piece.
// An empty separator cuts nothing: the result is the text as its only piece.
std::vector<std::string> SplitString(std::string_view text, std::string_view separator);

// The maximal runs of bytes that are not in the delimiter set; never yields an empty token.
std::vector<std::string> SplitByAnyOf(std::string_view text, std::string_view delimiters);

// Joins list[firstIndex] .. list[firstIndex + count - 1] (limited to the end of the list) with the
// separator between them. A first index at or beyond the end, or a count of 0, gives "".
std::string JoinStrings(const std::vector<std::string>& list, std::string_view separator,
                        size_t firstIndex = 0, size_t count = SIZE_MAX);

// Replaces every occurrence of `from` (left to right, without overlap, never inside inserted
// text) by `to`. An empty `from` gives a copy of the text.
std::string ReplaceAllSubstrings(std::string_view text, std::string_view from, std::string_view to);

// A copy without the leading and trailing bytes that belong to the set (callers pass " \t\n\r\f\v").
std::string TrimCopy(std::string_view text, std::string_view characterSet);

// A copy without the leading and trailing occurrences of one character.
std::string TrimCharCopy(std::string_view text, char character);

// ASCII case conversion (the C locale's tolower / toupper): only A-Z and a-z change.
std::string ToLowerCopy(std::string_view text);
std::string ToUpperCopy(std::string_view text);
void ToLowerInPlace(std::string& text);

// True when the text begins with the prefix; an empty prefix gives true.
bool StartsWith(std::string_view text, std::string_view prefix);

// True when the text ends with the suffix; an empty suffix gives true.
bool EndsWith(std::string_view text, std::string_view suffix);

// ---- C strings (NUL-terminated) ----------------------------------------------------------------

// The copy functions' marker for "copy as much as fits and always terminate".
inline constexpr size_t kTruncate = static_cast<size_t>(-1);

// strncmp of the text with the prefix over the prefix's length equals 0. Null pointers give false.
bool StartsWith(const char* text, const char* prefix);

// False when either pointer is null or the suffix is longer than the text; else whether the text's
// last bytes equal the suffix.
bool EndsWith(const char* text, const char* suffix);

// Byte-wise three-way comparison as unsigned bytes: -1, 0 or 1. A null pointer counts as "".
int Compare(const char* a, const char* b);

// Case-insensitive three-way comparison (only A-Z folded): -1, 0 or 1. A null pointer counts as "".
int CompareNoCase(const char* a, const char* b);

// Replaces every byte equal to `from` by `to` in place; returns the text.
char* ReplaceChar(char* text, char from, char to);

// Copies at most `maximum` bytes of the source into the destination of `destinationSize` bytes and
// terminates it. With kTruncate as maximum it copies at most destinationSize - 1 bytes. When the
// bytes to copy do not fit (and the maximum is not kTruncate) the destination is left empty.
// A null destination or a size of 0 writes nothing. Returns the destination.
char* CopyStringBounded(char* destination, size_t destinationSize, const char* source, size_t maximum);

// Like CopyStringBounded, but a source that does not fit is cut before the UTF-8 sequence that the
// last byte of the destination would split, so the copy always stays valid UTF-8 at its end.
char* CopyUtf8Bounded(char* destination, size_t destinationSize, const char* source, size_t maximum);

// strlen; 0 for a null pointer.
size_t StringLength2(const char* text);

// ---- Hashes and byte order ---------------------------------------------------------------------

inline constexpr uint32_t kFnv1a32OffsetBasis = 2166136261u;
inline constexpr uint32_t kFnv1a32Prime = 16777619u;

// 32-bit FNV-1a of a NUL-terminated text, starting from the seed (callers pass kFnv1a32OffsetBasis).
uint32_t HashFnv1a32(const char* text, uint32_t seed);

// The same with A-Z folded to a-z before each byte is mixed in.
uint32_t HashFnv1a32NoCase(const char* text, uint32_t seed);

constexpr uint16_t ByteSwap16(uint16_t value) { return __builtin_bswap16(value); }
constexpr uint32_t ByteSwap32(uint32_t value) { return __builtin_bswap32(value); }
constexpr uint64_t ByteSwap64(uint64_t value) { return __builtin_bswap64(value); }

// ---- Base64 ------------------------------------------------------------------------------------

// True for A-Z, a-z, 0-9, '+', '/' and '='.
constexpr bool IsBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace Vesk
