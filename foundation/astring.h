// The framework's text type. AString is a byte string (UTF-8 in practice), always NUL-terminated,
// with a 32-bit length. It avoids allocation where it can: the empty text is one shared read-only
// byte, literals can be wrapped as read-only views, and temporaries can live in caller-supplied
// buffers that move to the heap only when outgrown. Also here: the text utilities on AString,
// StringPattern and the 16-bit companion AWideString.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace Vesk {

// Length of a C string as a 32-bit count; 0 for a null pointer.
uint32_t StringLength(const char* text) noexcept;

// Compares at most n bytes of two C texts with 'A'-'Z' folded to lower case, stopping after a
// common NUL. 0 when equal, else the difference of the first differing folded bytes.
int CompareAsciiNoCase(const char* a, const char* b, size_t n) noexcept;

// Storage forms (all share the three fields data / length / capacity):
//   shared empty text  capacity 0, data is the process-wide read-only empty text; never written;
//   owned heap buffer  capacity odd, equal to the buffer size (room = capacity - 1);
//   caller buffer      capacity even, equal to the room; the buffer holds room + 1 bytes;
//   literal view       capacity even (>= length), data is a literal; only ever read.
// Growth: appending, inserting, resizing and formatting grow amortised (new room = smallest even
// number not below max(needed, room + room / 2), text kept); assignment and copy construction fit
// exactly (capacity = (needed + 1) | 1, old text dropped). Not thread-safe: one owner at a time.
class AString {
public:
    AString() noexcept
        : data(const_cast<char*>(kSharedEmpty)), length(0), capacity(0) {}
    AString(const char* text);                    // exact fit, always allocates
    AString(const char* text, uint32_t count);    // exact fit
    AString(const char* begin, const char* end);  // copies [begin, end); exact fit
    AString(const AString& other);                // exact fit, always allocates (capacity >= 1)
    AString(AString&& other) noexcept;
    // Empty text in a caller-supplied buffer of room + 1 bytes; room must be even. The buffer must
    // outlive this object; the first growth beyond the room moves the text to the heap.
    // (The tag keeps this apart from the copying (pointer, count) constructor.)
    struct CallerBuffer {};
    AString(CallerBuffer, char* buffer, uint32_t room) noexcept;
    ~AString();

    // A read-only view of a literal (no copy). Hold it as const and only read it: it must never
    // be assigned, appended to or moved from.
    static AString Literal(const char* text) noexcept;

    AString& operator=(const AString& other) { return Assign(other); }
    AString& operator=(const char* text) { return Assign(text); }
    // Drops the own text first (releases an owned buffer, empties a caller buffer in place).
    AString& operator=(AString&& other) noexcept;
    // Takes the source's owned buffer, or copies a text held in any other form and empties the
    // source in place. Any owned buffer of this object is released first.
    void MoveFrom(AString& source);

    const char* Data() const noexcept { return data; }
    // Writable pointer: only bytes [0, Length()) may be written, and only after Resize (or another
    // operation) has given this object a buffer of its own.
    char* Data() noexcept { return data; }
    const char* End() const noexcept { return data + length; }
    uint32_t Length() const noexcept { return length; }
    uint32_t Capacity() const noexcept { return capacity; }
    uint32_t Room() const noexcept { return capacity & ~1u; }
    bool IsEmpty() const noexcept { return length == 0; }
    bool IsOwned() const noexcept { return (capacity & 1u) != 0; }
    bool IsSharedEmpty() const noexcept { return data == kSharedEmpty; }
    std::string_view View() const noexcept { return std::string_view(data, length); }

    // Assignment (exact fit). The source range may lie inside this text.
    AString& Assign(const AString& other);
    AString& Assign(const char* begin, const char* end);
    AString& Assign(const char* text);
    AString& AssignLowerAscii(const char* begin, const char* end);
    AString& AssignUpperAscii(const char* begin, const char* end);

    // Appending and inserting (amortised). The bytes may lie inside this text.
    AString& Append(const char* bytes, uint32_t count);
    AString& Append(const char* text);
    AString& Append(const AString& other);
    AString& PushBack(char byte);
    // Inserts count bytes at position (position <= Length()).
    AString& Insert(const char* bytes, uint32_t count, uint32_t position);
    AString& Insert(const char* text, uint32_t position);
    // printf-style; an empty result or a formatting error appends nothing.
    AString& AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // printf-style; replaces the text; an empty result or a formatting error leaves it empty.
    AString& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    AString& FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Sets the length to n (amortised growth); bytes between the old length and n are not cleared.
    void Resize(uint32_t n);
    void Clear() noexcept;
    void TruncateAt(const char* end);
    // Removes front bytes from the start and back bytes from the end (front + back <= Length()).
    void Erase(uint32_t front, uint32_t back);
    // Removes '\t', '\n', '\r' and ' ' from both ends.
    void Trim();
    void LowerAsciiInPlace() noexcept;
    void UpperAsciiInPlace() noexcept;

    // Comparison; bytes compare unsigned, case folding touches ASCII letters only.
    bool operator==(const AString& other) const noexcept;
    bool Equals(const char* text) const noexcept;  // equal up to the first NUL
    bool EqualsIgnoreCase(const AString& other) const noexcept;
    bool EqualsIgnoreCase(const char* text) const noexcept;
    int Compare(const AString& other) const noexcept;  // -1, 0 or 1
    int CompareIgnoreCase(const char* text) const noexcept;
    bool StartsWith(const char* prefix) const noexcept;
    bool StartsWith(const AString& prefix) const noexcept;
    bool StartsWith(char byte) const noexcept;
    bool StartsWithIgnoreCase(const AString& prefix) const noexcept;
    bool EndsWith(const char* suffix) const noexcept;
    bool EndsWith(const AString& suffix) const noexcept;
    bool EndsWith(char byte) const noexcept;
    bool EndsWithIgnoreCase(const char* suffix) const noexcept;

    // Searching. Positions are pointers into this text; null start / end mean the text's start /
    // end. Each returns a pointer to the match or null.
    const char* FindChar(char byte, const char* start = nullptr,
                         const char* end = nullptr) const noexcept;
    // Searches backwards from start (default: the last byte) down to lowest (default: the first).
    const char* FindLastChar(char byte, const char* start = nullptr,
                             const char* lowest = nullptr) const noexcept;
    const char* Find(const char* needle, const char* start = nullptr,
                     const char* end = nullptr) const noexcept;
    const char* Find(const AString& needle, const char* start = nullptr,
                     const char* end = nullptr) const noexcept;
    // lastStart: the last position where a match may begin (default: Length() - needle length).
    const char* FindIgnoreCase(const char* needle, const char* start = nullptr,
                               const char* lastStart = nullptr) const noexcept;

    // Splits at separator (or secondSeparator, when not NUL) into out, which is cleared first.
    // With quotes, separators inside '...' or "..." do not split; quotes stay in the elements.
    // A separator at the very end yields no trailing empty element.
    void Split(char separator, bool quotes, std::vector<AString>& out, char secondSeparator = '\0',
               bool skipEmpty = true) const;
    // Replaces occurrences from start (default: the first byte); maxCount 0 means no limit.
    // Returns the number replaced; with none, the text and its buffer are untouched. An empty
    // search text replaces nothing.
    uint32_t Replace(const char* search, const char* replacement, uint32_t maxCount = 0,
                     const char* start = nullptr);
    uint32_t ReplaceIgnoreCase(const char* search, const char* replacement, uint32_t maxCount = 0,
                               const char* start = nullptr);
    uint32_t ReplaceChar(char byte, char replacement, uint32_t maxCount = 0,
                         const char* start = nullptr) noexcept;
    // sscanf over the text; returns the number of fields converted.
    int Scan(const char* format, ...) const __attribute__((format(scanf, 2, 3)));

private:
    struct LiteralTag {};
    AString(LiteralTag, const char* text) noexcept;

    static const char kSharedEmpty[1];

    // Moves the text to a new buffer of amortised size for needed bytes. Returns the old buffer
    // when it was owned, for the caller to release once it no longer reads from it.
    char* Regrow(uint32_t needed);
    void GrowAmortised(uint32_t needed);
    void ReleaseOwned() noexcept;
    void AssignBytes(const char* bytes, uint32_t count);
    uint32_t ReplaceMatches(const char* search, const char* replacement, uint32_t maxCount,
                            const char* start, bool ignoreCase);

    char* data;
    uint32_t length;
    uint32_t capacity;
};

bool operator==(const AString& text, const char* other) noexcept;

// Hash and equality for hash maps keyed by AString (XXH3 64-bit over the text's bytes).
struct AStringHash {
    size_t operator()(const AString& text) const noexcept;
};
struct AStringEqual {
    bool operator()(const AString& a, const AString& b) const noexcept { return a == b; }
};
// Order for sorted containers keyed by AString (AString::Compare).
struct AStringLess {
    bool operator()(const AString& a, const AString& b) const noexcept { return a.Compare(b) < 0; }
};

namespace Detail {
template <uint32_t BufferRoom>
struct AStringStorage {
    char storage[BufferRoom + 1];
};
template <uint32_t BufferRoom>
struct AWideStringStorage {
    char16_t units[BufferRoom + 1];
};
}  // namespace Detail

// An AString on a caller-supplied buffer of BufferRoom characters embedded in this object (a stack
// temporary or a small buffer inside a record). Copies and moves start on their own embedded
// buffer (a move takes the source's heap buffer when it has one).
template <uint32_t BufferRoom>
class AStackString : private Detail::AStringStorage<BufferRoom>, public AString {
    static_assert(BufferRoom % 2 == 0 && BufferRoom > 0, "the room of a caller buffer is even");

public:
    AStackString() noexcept : AString(CallerBuffer{}, this->storage, BufferRoom) {}
    explicit AStackString(const char* text) : AStackString() { Assign(text); }
    AStackString(const AStackString& other) : AStackString() { Assign(other); }
    AStackString(AStackString&& other) noexcept : AStackString() { MoveFrom(other); }
    AStackString& operator=(const AStackString& other)
    {
        Assign(other);
        return *this;
    }
    AStackString& operator=(AStackString&& other) noexcept
    {
        AString::operator=(std::move(static_cast<AString&>(other)));
        return *this;
    }
    using AString::operator=;
};

// A file-name filter entry: mode 0 exact text, 1 prefix, 2 prefix and suffix, any other value a
// regular expression matched against the whole text (after the prefix and suffix tests).
class StringPattern {
public:
    struct Expression;

    uint8_t mode = 0;
    bool ignoreCase = false;
    AString prefix;  // mode 0: the whole pattern text
    AString suffix;

    // Compiles the regular expression used by the general mode (ECMAScript syntax, case folded
    // when ignoreCase is set at this time). False, and no expression kept, when it is invalid.
    bool SetExpression(const char* expression);
    bool Matches(const AString& text) const;

private:
    std::shared_ptr<const Expression> expression;
};

// 16-bit text with the same storage forms and amortised growth as AString (counted in units); used
// to hand UTF-8 names to functions that take 16-bit text.
class AWideString {
public:
    AWideString() noexcept
        : data(const_cast<char16_t*>(kSharedEmpty)), length(0), capacity(0) {}
    // Empty text in a caller-supplied buffer of room + 1 units; room must be even.
    AWideString(AString::CallerBuffer, char16_t* buffer, uint32_t room) noexcept;
    AWideString(const AWideString&) = delete;
    AWideString& operator=(const AWideString&) = delete;
    ~AWideString();

    // Replaces the text with one unit per UTF-8 character of text. Characters above U+FFFF and
    // malformed bytes become '?'.
    AWideString& AssignUtf8(const char* text);

    const char16_t* Data() const noexcept { return data; }
    uint32_t Length() const noexcept { return length; }
    uint32_t Capacity() const noexcept { return capacity; }
    bool IsSharedEmpty() const noexcept { return data == kSharedEmpty; }
    std::u16string_view View() const noexcept { return std::u16string_view(data, length); }

private:
    static const char16_t kSharedEmpty[1];

    void GrowAmortised(uint32_t needed);

    char16_t* data;
    uint32_t length;
    uint32_t capacity;
};

// An AWideString on an embedded buffer of BufferRoom units (256 for file names).
template <uint32_t BufferRoom>
class AWideStackString : private Detail::AWideStringStorage<BufferRoom>, public AWideString {
    static_assert(BufferRoom % 2 == 0 && BufferRoom > 0, "the room of a caller buffer is even");

public:
    AWideStackString() noexcept
        : AWideString(AString::CallerBuffer{}, this->units, BufferRoom) {}
};

}  // namespace Vesk
