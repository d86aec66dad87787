// AString storage, growth and text operations, and AWideString.
#include "foundation/astring.h"

#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Vesk {

const char AString::kSharedEmpty[1] = {0};
const char16_t AWideString::kSharedEmpty[1] = {0};

namespace {

// The largest room: even, and room + 1 (the owned capacity) still fits in 32 bits.
constexpr uint32_t kMaxRoom = 0xFFFFFFFEu;

uint32_t EvenAtLeast(uint64_t n)
{
    return static_cast<uint32_t>((n + 1) & ~uint64_t{1});
}

// New room under the amortised policy: the smallest even number not below
// max(needed, room + room / 2), capped at the largest room.
uint32_t AmortisedRoom(uint32_t room, uint32_t needed)
{
    const uint64_t wanted = std::max<uint64_t>(needed, uint64_t{room} + room / 2);
    return static_cast<uint32_t>(std::min<uint64_t>(EvenAtLeast(wanted), kMaxRoom));
}

uint32_t CheckedLength(uint64_t needed)
{
    if (needed > kMaxRoom)
        throw std::length_error("AString longer than 4 GiB");
    return static_cast<uint32_t>(needed);
}

inline unsigned char FoldAscii(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

inline char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline char UpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// ASCII-only case-insensitive C string comparison (the difference of the folded bytes).
int CompareNoCaseUnbounded(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const int ca = FoldAscii(static_cast<unsigned char>(*a));
        const int cb = FoldAscii(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

bool EqualBytesNoCase(const char* a, const char* b, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Formats into out (resized to the result's length). Returns the length, or a value <= 0 when the
// result is empty or the C runtime reports an error.
int FormatIntoString(AString& out, const char* format, va_list args)
{
    va_list measureArgs;
    va_copy(measureArgs, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measureArgs);
    va_end(measureArgs);
    if (needed <= 0)
        return needed;
    out.Resize(CheckedLength(static_cast<uint64_t>(needed)));
    const int written = std::vsnprintf(out.Data(), static_cast<size_t>(needed) + 1, format, args);
    if (written != needed)
        return -1;
    return needed;
}

// Index list with 32 entries of inline storage, moving to the heap beyond that.
class IndexList {
public:
    void Push(uint32_t value)
    {
        if (count == capacity) {
            const uint32_t grown = capacity * 2;
            auto fresh = std::make_unique<uint32_t[]>(grown);
            std::memcpy(fresh.get(), items, count * sizeof(uint32_t));
            heap = std::move(fresh);
            items = heap.get();
            capacity = grown;
        }
        items[count++] = value;
    }
    uint32_t Size() const { return count; }
    uint32_t operator[](uint32_t index) const { return items[index]; }

private:
    uint32_t inlineItems[32];
    std::unique_ptr<uint32_t[]> heap;
    uint32_t* items = inlineItems;
    uint32_t count = 0;
    uint32_t capacity = 32;
};

}  // namespace

uint32_t StringLength(const char* text) noexcept
{
    return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

int CompareAsciiNoCase(const char* a, const char* b, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i) {
        const int ca = FoldAscii(static_cast<unsigned char>(a[i]));
        const int cb = FoldAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
    return 0;
}

// --- Construction and storage ----------------------------------------------------------------

AString::AString(const char* text) : AString(text, StringLength(text)) {}

AString::AString(const char* text, uint32_t count) : AString()
{
    if (text == nullptr)
        count = 0;
    CheckedLength(count);
    const uint32_t size = (count + 1) | 1u;
    char* fresh = new char[size];
    if (count > 0)
        std::memcpy(fresh, text, count);
    fresh[count] = 0;
    data = fresh;
    length = count;
    capacity = size;
}

AString::AString(const char* begin, const char* end)
    : AString(begin, begin != nullptr ? CheckedLength(static_cast<uint64_t>(end - begin)) : 0)
{
}

AString::AString(const AString& other) : AString(other.data, other.length) {}

AString::AString(AString&& other) noexcept : AString()
{
    MoveFrom(other);
}

AString::AString(CallerBuffer, char* buffer, uint32_t room) noexcept
    : data(buffer), length(0), capacity(room)
{
    assert(buffer != nullptr && (room & 1u) == 0);
    buffer[0] = 0;
}

AString::AString(LiteralTag, const char* text) noexcept : AString()
{
    if (text != nullptr && text[0] != 0) {
        data = const_cast<char*>(text);
        length = StringLength(text);
        capacity = EvenAtLeast(length);
    }
}

AString AString::Literal(const char* text) noexcept
{
    return AString(LiteralTag{}, text);
}

AString::~AString()
{
    if (IsOwned())
        delete[] data;
}

void AString::ReleaseOwned() noexcept
{
    if (IsOwned()) {
        delete[] data;
        data = const_cast<char*>(kSharedEmpty);
        length = 0;
        capacity = 0;
    }
}

void AString::MoveFrom(AString& source)
{
    if (&source == this)
        return;
    ReleaseOwned();
    if (source.IsOwned()) {
        data = source.data;
        length = source.length;
        capacity = source.capacity;
        source.data = const_cast<char*>(kSharedEmpty);
        source.length = 0;
        source.capacity = 0;
        return;
    }
    Assign(source);
    if (!source.IsSharedEmpty() && source.length != 0) {
        source.data[0] = 0;
        source.length = 0;
    }
}

AString& AString::operator=(AString&& other) noexcept
{
    if (&other == this)
        return *this;
    if (IsOwned()) {
        ReleaseOwned();
    } else if (length != 0) {
        data[0] = 0;
        length = 0;
    }
    MoveFrom(other);
    return *this;
}

char* AString::Regrow(uint32_t needed)
{
    const uint32_t newRoom = AmortisedRoom(Room(), needed);
    char* fresh = new char[newRoom + 1];
    std::memcpy(fresh, data, length);
    fresh[length] = 0;
    char* released = IsOwned() ? data : nullptr;
    data = fresh;
    capacity = newRoom + 1;
    return released;
}

void AString::GrowAmortised(uint32_t needed)
{
    if (needed > Room())
        delete[] Regrow(needed);
}

// --- Assignment (exact fit) ------------------------------------------------------------------

void AString::AssignBytes(const char* bytes, uint32_t count)
{
    if (count > Room()) {
        const uint32_t size = (CheckedLength(count) + 1) | 1u;
        char* fresh = new char[size];
        std::memcpy(fresh, bytes, count);
        fresh[count] = 0;
        if (IsOwned())
            delete[] data;
        data = fresh;
        length = count;
        capacity = size;
        return;
    }
    if (IsSharedEmpty())
        return;  // room 0, so the source is empty as well: nothing to write
    if (count > 0)
        std::memmove(data, bytes, count);  // the source may lie inside this text
    data[count] = 0;
    length = count;
}

AString& AString::Assign(const AString& other)
{
    if (&other != this)
        AssignBytes(other.data, other.length);
    return *this;
}

AString& AString::Assign(const char* begin, const char* end)
{
    if (begin == nullptr || end <= begin) {
        AssignBytes(data, 0);
    } else {
        AssignBytes(begin, CheckedLength(static_cast<uint64_t>(end - begin)));
    }
    return *this;
}

AString& AString::Assign(const char* text)
{
    AssignBytes(text, StringLength(text));
    return *this;
}

AString& AString::AssignLowerAscii(const char* begin, const char* end)
{
    Assign(begin, end);
    LowerAsciiInPlace();
    return *this;
}

AString& AString::AssignUpperAscii(const char* begin, const char* end)
{
    Assign(begin, end);
    UpperAsciiInPlace();
    return *this;
}

// --- Appending and inserting (amortised) -----------------------------------------------------

AString& AString::Append(const char* bytes, uint32_t count)
{
    if (count == 0 || bytes == nullptr)
        return *this;
    const uint32_t needed = CheckedLength(uint64_t{length} + count);
    if (needed > Room()) {
        // The bytes may lie in the old buffer: copy them before that buffer is released.
        std::unique_ptr<char[]> released(Regrow(needed));
        std::memcpy(data + length, bytes, count);
    } else {
        std::memmove(data + length, bytes, count);
    }
    data[needed] = 0;
    length = needed;
    return *this;
}

AString& AString::Append(const char* text)
{
    return Append(text, StringLength(text));
}

AString& AString::Append(const AString& other)
{
    return Append(other.data, other.length);
}

AString& AString::PushBack(char byte)
{
    if (length == Room())
        GrowAmortised(CheckedLength(uint64_t{length} + 1));
    data[length] = byte;
    data[++length] = 0;
    return *this;
}

AString& AString::Insert(const char* bytes, uint32_t count, uint32_t position)
{
    if (count == 0 || bytes == nullptr)
        return *this;
    assert(position <= length);
    position = std::min(position, length);
    // Bytes taken from this text would move under the shift below: insert a copy of them.
    std::unique_ptr<char[]> ownCopy;
    if (bytes + count > data && bytes <= data + Room()) {
        ownCopy = std::make_unique<char[]>(count);
        std::memcpy(ownCopy.get(), bytes, count);
        bytes = ownCopy.get();
    }
    const uint32_t needed = CheckedLength(uint64_t{length} + count);
    GrowAmortised(needed);
    std::memmove(data + position + count, data + position, length - position);
    std::memcpy(data + position, bytes, count);
    data[needed] = 0;
    length = needed;
    return *this;
}

AString& AString::Insert(const char* text, uint32_t position)
{
    return Insert(text, StringLength(text), position);
}

// --- Formatting ------------------------------------------------------------------------------
// The result is formatted into a temporary first, so arguments that point into this text stay
// valid while it is formatted.

AString& AString::AppendFormat(const char* format, ...)
{
    AStackString<1024> formatted;
    va_list args;
    va_start(args, format);
    const int n = FormatIntoString(formatted, format, args);
    va_end(args);
    if (n > 0)
        Append(formatted.Data(), formatted.Length());
    return *this;
}

AString& AString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
    return *this;
}

AString& AString::FormatV(const char* format, va_list args)
{
    AStackString<1024> formatted;
    const int n = FormatIntoString(formatted, format, args);
    if (n <= 0) {
        Clear();
        return *this;
    }
    Resize(formatted.Length());
    std::memcpy(data, formatted.Data(), formatted.Length());
    return *this;
}

// --- Length and case -------------------------------------------------------------------------

void AString::Resize(uint32_t n)
{
    CheckedLength(n);
    GrowAmortised(n);
    if (IsSharedEmpty())
        return;  // n is 0 here
    data[n] = 0;
    length = n;
}

void AString::Clear() noexcept
{
    if (length != 0) {
        data[0] = 0;
        length = 0;
    }
}

void AString::TruncateAt(const char* end)
{
    assert(end >= data && end <= data + length);
    Resize(static_cast<uint32_t>(end - data));
}

void AString::Erase(uint32_t front, uint32_t back)
{
    assert(uint64_t{front} + back <= length);
    if (uint64_t{front} + back >= length) {
        Clear();
    } else if (front > 0) {
        AssignBytes(data + front, length - front - back);
    } else if (back > 0) {
        Resize(length - back);
    }
}

void AString::Trim()
{
    uint32_t front = 0;
    while (front < length && IsBlank(data[front]))
        ++front;
    if (front == length) {
        Clear();
        return;
    }
    uint32_t back = 0;
    while (IsBlank(data[length - 1 - back]))
        ++back;
    Erase(front, back);
}

void AString::LowerAsciiInPlace() noexcept
{
    for (uint32_t i = 0; i < length; ++i)
        data[i] = LowerAscii(data[i]);
}

void AString::UpperAsciiInPlace() noexcept
{
    for (uint32_t i = 0; i < length; ++i)
        data[i] = UpperAscii(data[i]);
}

// --- Comparison ------------------------------------------------------------------------------
// Equality and order look at all length bytes, so that a text with an embedded NUL is equal
// only to the same bytes (consistent with the hash, which covers every byte).

bool AString::operator==(const AString& other) const noexcept
{
    return length == other.length && std::memcmp(data, other.data, length) == 0;
}

bool operator==(const AString& text, const char* other) noexcept
{
    return text.Equals(other);
}

bool AString::Equals(const char* text) const noexcept
{
    return std::strcmp(data, text != nullptr ? text : "") == 0;
}

bool AString::EqualsIgnoreCase(const AString& other) const noexcept
{
    return length == other.length && EqualBytesNoCase(data, other.data, length);
}

bool AString::EqualsIgnoreCase(const char* text) const noexcept
{
    return CompareNoCaseUnbounded(data, text != nullptr ? text : "") == 0;
}

int AString::Compare(const AString& other) const noexcept
{
    const int byBytes = std::memcmp(data, other.data, std::min(length, other.length));
    if (byBytes != 0)
        return byBytes < 0 ? -1 : 1;
    if (length == other.length)
        return 0;
    return length < other.length ? -1 : 1;
}

int AString::CompareIgnoreCase(const char* text) const noexcept
{
    return CompareNoCaseUnbounded(data, text != nullptr ? text : "");
}

bool AString::StartsWith(const char* prefix) const noexcept
{
    const uint32_t n = StringLength(prefix);
    return n <= length && std::memcmp(data, prefix, n) == 0;
}

bool AString::StartsWith(const AString& prefix) const noexcept
{
    return prefix.length <= length && std::memcmp(data, prefix.data, prefix.length) == 0;
}

bool AString::StartsWith(char byte) const noexcept
{
    return length > 0 && data[0] == byte;
}

bool AString::StartsWithIgnoreCase(const AString& prefix) const noexcept
{
    return prefix.length <= length && EqualBytesNoCase(data, prefix.data, prefix.length);
}

bool AString::EndsWith(const char* suffix) const noexcept
{
    const uint32_t n = StringLength(suffix);
    return n <= length && std::memcmp(data + length - n, suffix, n) == 0;
}

bool AString::EndsWith(const AString& suffix) const noexcept
{
    return suffix.length <= length &&
           std::memcmp(data + length - suffix.length, suffix.data, suffix.length) == 0;
}

bool AString::EndsWith(char byte) const noexcept
{
    return length > 0 && data[length - 1] == byte;
}

bool AString::EndsWithIgnoreCase(const char* suffix) const noexcept
{
    const uint32_t n = StringLength(suffix);
    return n <= length && CompareAsciiNoCase(data + length - n, suffix, n) == 0;
}

// --- Searching -------------------------------------------------------------------------------

const char* AString::FindChar(char byte, const char* start, const char* end) const noexcept
{
    const char* from = start != nullptr ? start : data;
    const char* to = end != nullptr ? end : data + length;
    if (from >= to)
        return nullptr;
    return static_cast<const char*>(std::memchr(from, byte, static_cast<size_t>(to - from)));
}

const char* AString::FindLastChar(char byte, const char* start, const char* lowest) const noexcept
{
    if (length == 0)
        return nullptr;
    const char* from = start != nullptr ? start : data + length - 1;
    const char* low = lowest != nullptr ? lowest : data;
    if (from < low)
        return nullptr;
    for (const char* p = from;; --p) {
        if (*p == byte)
            return p;
        if (p == low)
            return nullptr;
    }
}

namespace {
const char* FindBytes(const char* from, const char* to, const char* needle, size_t needleLength)
{
    if (needleLength == 0)
        return from;
    if (to - from < static_cast<ptrdiff_t>(needleLength))
        return nullptr;
    return static_cast<const char*>(
        memmem(from, static_cast<size_t>(to - from), needle, needleLength));
}
}  // namespace

const char* AString::Find(const char* needle, const char* start, const char* end) const noexcept
{
    return FindBytes(start != nullptr ? start : data, end != nullptr ? end : data + length,
                     needle != nullptr ? needle : "", StringLength(needle));
}

const char* AString::Find(const AString& needle, const char* start, const char* end) const noexcept
{
    return FindBytes(start != nullptr ? start : data, end != nullptr ? end : data + length,
                     needle.data, needle.length);
}

const char* AString::FindIgnoreCase(const char* needle, const char* start,
                                    const char* lastStart) const noexcept
{
    const char* from = start != nullptr ? start : data;
    const uint32_t n = StringLength(needle);
    if (n == 0)
        return from;
    if (n > length)
        return nullptr;
    const char* last = data + (length - n);
    if (lastStart != nullptr && lastStart < last)
        last = lastStart;
    for (const char* p = from; p <= last; ++p) {
        if (EqualBytesNoCase(p, needle, n))
            return p;
    }
    return nullptr;
}

// --- Split, replace, scan --------------------------------------------------------------------

void AString::Split(char separator, bool quotes, std::vector<AString>& out, char secondSeparator,
                    bool skipEmpty) const
{
    IndexList starts;
    IndexList ends;
    bool atTokenStart = true;
    char openQuote = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = data[i];
        const bool isSeparator = c == separator || (secondSeparator != 0 && c == secondSeparator);
        if (atTokenStart) {
            if (isSeparator) {
                if (!skipEmpty) {
                    starts.Push(i);
                    ends.Push(i);
                }
                continue;
            }
            starts.Push(i);
            atTokenStart = false;
        }
        if (quotes && (c == '"' || c == '\'')) {
            if (openQuote == 0)
                openQuote = c;
            else if (openQuote == c)
                openQuote = 0;
        } else if (isSeparator && openQuote == 0) {
            ends.Push(i);
            atTokenStart = true;
        }
    }
    if (!atTokenStart)
        ends.Push(length);

    out.clear();
    out.reserve(starts.Size());
    for (uint32_t t = 0; t < starts.Size(); ++t) {
        if (starts[t] == ends[t])
            out.emplace_back();
        else
            out.emplace_back(data + starts[t], ends[t] - starts[t]);
    }
}

uint32_t AString::ReplaceMatches(const char* search, const char* replacement, uint32_t maxCount,
                                 const char* start, bool ignoreCase)
{
    const uint32_t searchLength = StringLength(search);
    if (searchLength == 0)
        return 0;
    const uint32_t replacementLength = StringLength(replacement);
    uint32_t position = start != nullptr ? static_cast<uint32_t>(start - data) : 0;
    assert(position <= length);
    if (position > length || length - position < searchLength)
        return 0;

    AStackString<2048> result;
    result.Assign(data, data + position);
    uint32_t count = 0;
    const uint32_t lastStart = length - searchLength;
    while (position <= lastStart) {
        const char* at = data + position;
        const bool match = ignoreCase ? EqualBytesNoCase(at, search, searchLength)
                                      : std::memcmp(at, search, searchLength) == 0;
        if (match) {
            result.Append(replacement, replacementLength);
            position += searchLength;
            ++count;
            if (count == maxCount)
                break;
        } else {
            result.PushBack(*at);
            ++position;
        }
    }
    if (count == 0)
        return 0;
    result.Append(data + position, length - position);
    AssignBytes(result.Data(), result.Length());
    return count;
}

uint32_t AString::Replace(const char* search, const char* replacement, uint32_t maxCount,
                          const char* start)
{
    return ReplaceMatches(search, replacement, maxCount, start, false);
}

uint32_t AString::ReplaceIgnoreCase(const char* search, const char* replacement,
                                    uint32_t maxCount, const char* start)
{
    return ReplaceMatches(search, replacement, maxCount, start, true);
}

uint32_t AString::ReplaceChar(char byte, char replacement, uint32_t maxCount,
                              const char* start) noexcept
{
    uint32_t count = 0;
    for (uint32_t i = start != nullptr ? static_cast<uint32_t>(start - data) : 0; i < length; ++i) {
        if (data[i] == byte) {
            data[i] = replacement;
            if (++count == maxCount)
                break;
        }
    }
    return count;
}

int AString::Scan(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    const int fields = std::vsscanf(data, format, args);
    va_end(args);
    return fields;
}

size_t AStringHash::operator()(const AString& text) const noexcept
{
    return static_cast<size_t>(XXH3_64bits(text.Data(), text.Length()));
}

// --- AWideString -----------------------------------------------------------------------------

AWideString::AWideString(AString::CallerBuffer, char16_t* buffer, uint32_t room) noexcept
    : data(buffer), length(0), capacity(room)
{
    assert(buffer != nullptr && (room & 1u) == 0);
    buffer[0] = 0;
}

AWideString::~AWideString()
{
    if ((capacity & 1u) != 0)
        delete[] data;
}

void AWideString::GrowAmortised(uint32_t needed)
{
    const uint32_t room = capacity & ~1u;
    if (needed <= room)
        return;
    const uint32_t newRoom = AmortisedRoom(room, CheckedLength(needed));
    char16_t* fresh = new char16_t[newRoom + 1];
    std::memcpy(fresh, data, length * sizeof(char16_t));
    fresh[length] = 0;
    if ((capacity & 1u) != 0)
        delete[] data;
    data = fresh;
    capacity = newRoom + 1;
}

namespace {
inline bool IsContinuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

// Decodes one character of a NUL-terminated text into one unit; returns the bytes consumed.
// The continuation checks stop at the terminator, which is never a continuation byte.
uint32_t DecodeForWide(const unsigned char* p, char16_t* unit)
{
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        *unit = lead;
        return 1;
    }
    if (lead >= 0xC0 && lead <= 0xDF && IsContinuation(p[1])) {
        *unit = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && IsContinuation(p[1]) && IsContinuation(p[2])) {
        *unit = static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF7 && IsContinuation(p[1]) && IsContinuation(p[2]) &&
        IsContinuation(p[3])) {
        *unit = u'?';
        return 4;
    }
    *unit = u'?';
    return 1;
}
}  // namespace

AWideString& AWideString::AssignUtf8(const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    uint64_t units = 0;
    char16_t unit = 0;
    for (const unsigned char* p = bytes; *p != 0; p += DecodeForWide(p, &unit))
        ++units;
    const uint32_t needed = CheckedLength(units);
    GrowAmortised(needed);
    if (data == kSharedEmpty)
        return *this;  // empty text, nothing to write
    uint32_t index = 0;
    for (const unsigned char* p = bytes; *p != 0;) {
        p += DecodeForWide(p, &unit);
        data[index++] = unit;
    }
    data[needed] = 0;
    length = needed;
    return *this;
}

}  // namespace Vesk
