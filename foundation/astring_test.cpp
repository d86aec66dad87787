// Tests of AString storage forms and growth, its text operations, StringPattern and AWideString.
#include "foundation/astring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vesk {

// Lets failing expectations show the text.
void PrintTo(const AString& text, std::ostream* out)
{
    *out << '"' << text.View() << '"';
}

namespace {

std::vector<std::string> Texts(const std::vector<AString>& parts)
{
    std::vector<std::string> out;
    for (const AString& part : parts)
        out.emplace_back(part.View());
    return out;
}

// --- Storage forms and growth ----------------------------------------------------------------

TEST(AStringStorage, EmptyFormsShareOneTextAndNeverAllocate)
{
    AString empty;
    EXPECT_TRUE(empty.IsSharedEmpty());
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(empty.Capacity(), 0u);
    EXPECT_STREQ(empty.Data(), "");

    // None of these may write the shared byte (it is read-only: a write would fault).
    empty.Clear();
    empty.Resize(0);
    empty.Append("");
    empty.Append(nullptr, 0);
    empty.Append(AString());
    empty.Assign(AString());
    empty.Trim();
    empty.LowerAsciiInPlace();
    empty.Format("%s", "");
    EXPECT_TRUE(empty.IsSharedEmpty());
    EXPECT_EQ(empty.Capacity(), 0u);

    AString owned("text");
    AString taken(std::move(owned));
    EXPECT_TRUE(owned.IsSharedEmpty());
    EXPECT_EQ(owned.Capacity(), 0u);
    EXPECT_EQ(owned.Length(), 0u);
    EXPECT_EQ(taken, "text");
}

TEST(AStringStorage, CopyAlwaysAllocatesExactFit)
{
    const AString empty;
    AString copy(empty);
    EXPECT_FALSE(copy.IsSharedEmpty());
    EXPECT_TRUE(copy.IsOwned());
    EXPECT_EQ(copy.Capacity(), 1u);

    AString five("hello");
    EXPECT_EQ(five.Capacity(), 7u);  // (5 + 1) | 1
    AString four("abcd");
    EXPECT_EQ(four.Capacity(), 5u);
    AString fromRange(five.Data() + 1, five.End());
    EXPECT_EQ(fromRange, "ello");
}

TEST(AStringStorage, AssignmentFitsExactlyAndReusesRoom)
{
    AString text("ab");
    ASSERT_EQ(text.Capacity(), 3u);  // room 2
    text.Clear();
    text.Assign("hello");
    EXPECT_EQ(text.Capacity(), 7u);
    EXPECT_EQ(text, "hello");
    const char* buffer = text.Data();
    text.Assign("hi");
    EXPECT_EQ(text.Capacity(), 7u);
    EXPECT_EQ(text.Data(), buffer);
    EXPECT_EQ(text, "hi");
}

TEST(AStringStorage, AppendGrowsByHalfTheRoom)
{
    AString text(std::string(100, 'x').c_str());
    ASSERT_EQ(text.Capacity(), 101u);
    text.Resize(95);
    text.Append("0123456789");
    EXPECT_EQ(text.Capacity(), 151u);  // room max(105, 150)
    EXPECT_EQ(text.Length(), 105u);
    EXPECT_TRUE(text.EndsWith("x0123456789"));

    // Small rooms: needed wins over room + room / 2, rounded up to even.
    AString small;
    small.Append("abc");
    EXPECT_EQ(small.Capacity(), 5u);
    small.PushBack('d');
    EXPECT_EQ(small.Capacity(), 5u);
    small.PushBack('e');
    EXPECT_EQ(small.Capacity(), 7u);  // max(5, 6) -> 6
    EXPECT_EQ(small, "abcde");
}

TEST(AStringStorage, CallerBufferMovesToTheHeapWhenOutgrown)
{
    AStackString<1024> text;
    EXPECT_EQ(text.Capacity(), 1024u);
    EXPECT_FALSE(text.IsOwned());
    const char* stackBuffer = text.Data();
    const std::string full(1024, 'a');
    text.Append(full.c_str());
    EXPECT_EQ(text.Data(), stackBuffer);
    EXPECT_EQ(text.Capacity(), 1024u);
    text.PushBack('b');
    EXPECT_NE(text.Data(), stackBuffer);
    EXPECT_TRUE(text.IsOwned());
    EXPECT_EQ(text.Capacity(), 1537u);
    EXPECT_EQ(text.View(), full + "b");

    // Copies and moves of a stack string start on their own embedded buffer.
    AStackString<16> original("short");
    AStackString<16> copied(original);
    EXPECT_EQ(copied, "short");
    EXPECT_NE(copied.Data(), original.Data());
    EXPECT_EQ(copied.Capacity(), 16u);
    AStackString<16> movedShort(std::move(copied));
    EXPECT_EQ(movedShort, "short");
    EXPECT_EQ(movedShort.Capacity(), 16u);
    EXPECT_EQ(copied.Length(), 0u);
    AStackString<2> outgrown("long text");
    const char* heap = outgrown.Data();
    AStackString<2> movedLong(std::move(outgrown));
    EXPECT_EQ(movedLong.Data(), heap);
    EXPECT_EQ(outgrown.Capacity(), 0u);

    // Exact fit on a caller buffer: reused while the room suffices.
    AStackString<2> small;
    small.Assign("xy");
    EXPECT_EQ(small.Capacity(), 2u);
    small.Assign("xyz");
    EXPECT_EQ(small.Capacity(), 5u);
}

TEST(AStringStorage, MovesCopyCallerBuffersAndTransferOwnedOnes)
{
    AStackString<256> onStack("stack text");
    const char* stackBuffer = onStack.Data();
    AString moved(std::move(onStack));
    EXPECT_EQ(moved, "stack text");
    EXPECT_NE(moved.Data(), stackBuffer);
    EXPECT_EQ(onStack.Data(), stackBuffer);  // keeps its buffer, emptied in place
    EXPECT_EQ(onStack.Length(), 0u);
    EXPECT_STREQ(onStack.Data(), "");
    EXPECT_EQ(onStack.Capacity(), 256u);

    AString owned("heap text");
    const char* heapBuffer = owned.Data();
    AStackString<256> target;
    target = std::move(owned);
    EXPECT_EQ(target.Data(), heapBuffer);  // no copy
    EXPECT_TRUE(owned.IsSharedEmpty());

    // Move assignment drops the target's own text first.
    AString other("previous");
    other = std::move(target);
    EXPECT_EQ(other, "heap text");
    AString& sameObject = other;
    other = std::move(sameObject);
    EXPECT_EQ(other, "heap text");
}

TEST(AStringStorage, LiteralViewIsReadOnlyAndCopiesAllocate)
{
    static const char kMethod[] = "POST";
    const AString view = AString::Literal(kMethod);
    EXPECT_EQ(view.Data(), kMethod);
    EXPECT_EQ(view.Length(), 4u);
    EXPECT_EQ(view.Capacity(), 4u);
    EXPECT_FALSE(view.IsOwned());
    EXPECT_EQ(AString::Literal("abc").Capacity(), 4u);
    EXPECT_TRUE(AString::Literal("").IsSharedEmpty());

    AString copy(view);
    EXPECT_NE(copy.Data(), kMethod);
    EXPECT_TRUE(copy.IsOwned());
    EXPECT_EQ(copy, view);
}

TEST(AStringStorage, OperationsOnItsOwnTextAreSafe)
{
    AString text("abcdef");
    const AString& sameText = text;
    text = sameText;
    EXPECT_EQ(text, "abcdef");
    text.Assign(text.Data() + 2, text.End());
    EXPECT_EQ(text, "cdef");

    // Appending itself beyond its room: the old buffer is read before it is released.
    AString grow("0123456789");
    ASSERT_EQ(grow.Capacity(), 11u);
    grow.Append(grow);
    EXPECT_EQ(grow, "01234567890123456789");
    grow.Append(grow.Data() + 15, 5);
    EXPECT_EQ(grow, "0123456789012345678956789");

    AString insert("abc");
    insert.Insert(insert.Data(), insert.Length(), 1);
    EXPECT_EQ(insert, "aabcbc");
    AStackString<16> roomy("xyz");
    roomy.Insert(roomy.Data() + 1, 2, 0);
    EXPECT_EQ(roomy, "yzxyz");

    AString formatted("name");
    formatted.Format("%s=%s;%s", formatted.Data(), formatted.Data(), std::string(2000, 'v').c_str());
    EXPECT_TRUE(formatted.StartsWith("name=name;vvv"));
    EXPECT_EQ(formatted.Length(), 10u + 2000u);
    formatted.Assign("x");
    formatted.AppendFormat("%s%s", formatted.Data(), formatted.Data());
    EXPECT_EQ(formatted, "xxx");

    AString replace("aXa");
    EXPECT_EQ(replace.Replace(replace.Data() + 1, "yy"), 1u);  // search text inside itself
    EXPECT_EQ(replace, "ayy");
}

// --- Formatting, length and case -------------------------------------------------------------

TEST(AStringText, FormatAndAppendFormat)
{
    AString text("keep");
    text.AppendFormat("%s", "");
    EXPECT_EQ(text, "keep");
    text.AppendFormat("-%d-%s", 42, "x");
    EXPECT_EQ(text, "keep-42-x");
    text.Format("%s", "");
    EXPECT_EQ(text.Length(), 0u);
    EXPECT_STREQ(text.Data(), "");
    text.Format("%05.1f|%x", 3.14159, 255u);
    EXPECT_EQ(text, "003.1|ff");

    const std::string big(5000, 'q');
    AStackString<256> onStack;
    onStack.AppendFormat("<%s>", big.c_str());
    EXPECT_EQ(onStack.View(), "<" + big + ">");
}

TEST(AStringText, ResizeEraseTruncateTrim)
{
    AString text("abcdef");
    text.Resize(3);
    EXPECT_EQ(text, "abc");
    text.Resize(5);  // bytes up to the old length are left as they were
    EXPECT_EQ(text.Length(), 5u);
    EXPECT_EQ(std::string(text.Data(), 5), std::string("abc\0e", 5));

    AString erase("[payload]");
    erase.Erase(1, 1);
    EXPECT_EQ(erase, "payload");
    erase.Erase(0, 1);
    EXPECT_EQ(erase, "payloa");
    erase.Erase(0, 0);
    EXPECT_EQ(erase, "payloa");
    erase.Erase(2, 0);
    EXPECT_EQ(erase, "yloa");
    erase.Erase(2, 2);
    EXPECT_EQ(erase.Length(), 0u);

    AString truncate("path/file");
    truncate.TruncateAt(truncate.FindChar('/'));
    EXPECT_EQ(truncate, "path");

    const struct {
        const char* input;
        const char* expected;
    } trims[] = {
        {" \t\r\n ", ""}, {"  a b  ", "a b"}, {"x", "x"}, {"\tx\n", "x"}, {"", ""}, {"a ", "a"},
    };
    for (const auto& row : trims) {
        SCOPED_TRACE(row.input);
        AString value(row.input);
        value.Trim();
        EXPECT_EQ(value, row.expected);
    }

    AString mixed("MiXeD-09");
    mixed.LowerAsciiInPlace();
    EXPECT_EQ(mixed, "mixed-09");
    mixed.UpperAsciiInPlace();
    EXPECT_EQ(mixed, "MIXED-09");
    AString lower;
    const char* source = "Content-Type\xC3\x84";
    lower.AssignLowerAscii(source, source + std::strlen(source));
    EXPECT_EQ(lower, "content-type\xC3\x84");
    lower.AssignUpperAscii(lower.Data(), lower.Data() + 7);
    EXPECT_EQ(lower, "CONTENT");
}

// --- Comparison ------------------------------------------------------------------------------

TEST(AStringText, EqualityAndOrder)
{
    const struct {
        const char* a;
        const char* b;
        bool equal;
        int compare;
    } rows[] = {
        {"ab", "abc", false, -1}, {"abc", "ab", false, 1}, {"abc", "abc", true, 0},
        {"", "", true, 0},        {"", "a", false, -1},    {"\xC3", "a", false, 1},
        {"B", "a", false, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        const AString a(row.a), b(row.b);
        EXPECT_EQ(a == b, row.equal);
        EXPECT_EQ(AStringEqual()(a, b), row.equal);
        EXPECT_EQ(a.Equals(row.b), row.equal);
        EXPECT_EQ(a == row.b, row.equal);
        EXPECT_EQ(a.Compare(b), row.compare);
    }

    // Texts differing only after an embedded NUL are different keys (equality agrees with the
    // hash, which covers every byte).
    const AString first("a\0b", 3), second("a\0c", 3);
    EXPECT_FALSE(first == second);
    EXPECT_LT(first.Compare(second), 0);
}

TEST(AStringText, CaseInsensitiveComparison)
{
    EXPECT_TRUE(AString("Content-Length").EqualsIgnoreCase(AString("content-LENGTH")));
    EXPECT_FALSE(AString("abc").EqualsIgnoreCase(AString("abcd")));
    EXPECT_TRUE(AString("abc").EqualsIgnoreCase("ABC"));
    EXPECT_FALSE(AString("\xC3\xA4").EqualsIgnoreCase("\xC3\x84"));  // only ASCII folds
    EXPECT_EQ(AString("abc").CompareIgnoreCase("ABC"), 0);
    EXPECT_LT(AString("abc").CompareIgnoreCase("ABD"), 0);
    EXPECT_GT(AString("b").CompareIgnoreCase("A"), 0);
    EXPECT_EQ(CompareAsciiNoCase("HELLO world", "hello WORLD!", 11), 0);
    EXPECT_EQ(CompareAsciiNoCase("ab", "AB", 10), 0);  // stops after the common NUL
    EXPECT_EQ(CompareAsciiNoCase("abc", "ABD", 3), 'c' - 'd');
    EXPECT_EQ(CompareAsciiNoCase("x", "y", 0), 0);
}

TEST(AStringText, PrefixAndSuffixTests)
{
    const AString text("index.html");
    const AString empty;
    EXPECT_TRUE(text.StartsWith(""));
    EXPECT_TRUE(empty.StartsWith(""));
    EXPECT_TRUE(text.StartsWith("index"));
    EXPECT_FALSE(text.StartsWith("index.html.gz"));
    EXPECT_TRUE(text.StartsWith(AString("ind")));
    EXPECT_TRUE(text.StartsWith('i'));
    EXPECT_FALSE(empty.StartsWith('i'));
    EXPECT_FALSE(empty.StartsWith('\0'));
    EXPECT_TRUE(text.StartsWithIgnoreCase(AString("INDEX")));
    EXPECT_TRUE(text.EndsWith(".html"));
    EXPECT_TRUE(text.EndsWith(AString("html")));
    EXPECT_FALSE(text.EndsWith("/index.html"));
    EXPECT_TRUE(text.EndsWith('l'));
    EXPECT_FALSE(empty.EndsWith('l'));
    EXPECT_TRUE(text.EndsWithIgnoreCase(".HTML"));
    EXPECT_FALSE(text.EndsWithIgnoreCase("x.index.HTML"));
}

// --- Searching -------------------------------------------------------------------------------

TEST(AStringText, Searching)
{
    const AString text("a/b/c.tar.gz");
    const char* base = text.Data();
    EXPECT_EQ(text.FindChar('/'), base + 1);
    EXPECT_EQ(text.FindChar('/', base + 2), base + 3);
    EXPECT_EQ(text.FindChar('/', base + 4), nullptr);
    EXPECT_EQ(text.FindChar('c', base, base + 5), base + 4);
    EXPECT_EQ(text.FindChar('c', base, base + 4), nullptr);  // end excluded

    EXPECT_EQ(text.FindLastChar('.'), base + 9);
    EXPECT_EQ(text.FindLastChar('.', base + 8), base + 5);
    EXPECT_EQ(text.FindLastChar('a'), base + 7);
    EXPECT_EQ(text.FindLastChar('a', nullptr, base + 1), base + 7);
    EXPECT_EQ(text.FindLastChar('/', base + 2, base + 2), nullptr);
    EXPECT_EQ(text.FindLastChar('a', base), base);  // lowest bound is inclusive
    EXPECT_EQ(AString().FindLastChar('a'), nullptr);

    EXPECT_EQ(text.Find("tar"), base + 6);
    EXPECT_EQ(text.Find("gz", base, base + 12), base + 10);
    EXPECT_EQ(text.Find("gz", base, base + 11), nullptr);  // would end past the end position
    EXPECT_EQ(text.Find("", base + 3), base + 3);
    EXPECT_EQ(text.Find("zip"), nullptr);
    EXPECT_EQ(text.Find(AString("b/c")), base + 2);

    EXPECT_EQ(text.FindIgnoreCase("TAR.GZ"), base + 6);
    EXPECT_EQ(text.FindIgnoreCase("B/C", base + 3), nullptr);
    EXPECT_EQ(text.FindIgnoreCase("A", base + 1, base + 5), nullptr);
    EXPECT_EQ(text.FindIgnoreCase("A", base + 1), base + 7);
    EXPECT_EQ(text.FindIgnoreCase("", base + 2), base + 2);
    EXPECT_EQ(text.FindIgnoreCase("a/b/c.tar.gz.x"), nullptr);
}

// --- Split, replace, scan --------------------------------------------------------------------

TEST(AStringText, Split)
{
    const struct {
        const char* input;
        bool quotes;
        bool skipEmpty;
        char second;
        std::vector<std::string> expected;
    } rows[] = {
        {"a,,b", false, true, 0, {"a", "b"}},
        {",a", false, true, 0, {"a"}},
        {"a,", false, true, 0, {"a"}},
        {"", false, true, 0, {}},
        {",,", false, true, 0, {}},
        {"a,,b", false, false, 0, {"a", "", "b"}},
        {",a", false, false, 0, {"", "a"}},
        {"a,", false, false, 0, {"a"}},
        {"x='a,b',y", true, true, 0, {"x='a,b'", "y"}},
        {"\"a,'b\",c", true, true, 0, {"\"a,'b\"", "c"}},
        {"x='a,b',y", false, true, 0, {"x='a", "b'", "y"}},
        {"a,b;c", false, true, ';', {"a", "b", "c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        std::vector<AString> out{AString("stale")};
        AString(row.input).Split(',', row.quotes, out, row.second, row.skipEmpty);
        EXPECT_EQ(Texts(out), row.expected);
        for (const AString& part : out) {
            EXPECT_EQ(part.IsEmpty(), part.IsSharedEmpty());
        }
    }

    // More tokens than the inline index storage holds.
    std::string many;
    for (int i = 0; i < 100; ++i)
        many += std::to_string(i) + ":";
    std::vector<AString> parts;
    AString(many.c_str()).Split(':', false, parts);
    ASSERT_EQ(parts.size(), 100u);
    EXPECT_EQ(parts[99], "99");
}

TEST(AStringText, Replace)
{
    const struct {
        const char* input;
        const char* search;
        const char* replacement;
        uint32_t maxCount;
        uint32_t startOffset;
        uint32_t count;
        const char* expected;
    } rows[] = {
        {"banana", "a", "bb", 0, 0, 3, "bbbnbbnbb"},
        {"banana", "a", "bb", 1, 0, 1, "bbbnana"},
        {"banana", "na", "", 0, 0, 2, "ba"},
        {"banana", "a", "_", 0, 2, 2, "ban_n_"},
        {"banana", "ana", "-", 0, 0, 1, "b-na"},
        {"aaa", "aa", "b", 0, 0, 1, "ba"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.input) + " / " + row.search);
        AString text(row.input);
        EXPECT_EQ(text.Replace(row.search, row.replacement, row.maxCount, text.Data() + row.startOffset),
                  row.count);
        EXPECT_EQ(text, row.expected);
    }

    AString untouched("banana");
    const char* buffer = untouched.Data();
    EXPECT_EQ(untouched.Replace("x", "y"), 0u);
    EXPECT_EQ(untouched.Replace("", "y"), 0u);
    EXPECT_EQ(untouched.Replace("a", "y", 0, untouched.Data() + 6), 0u);
    EXPECT_EQ(untouched.Data(), buffer);
    EXPECT_EQ(untouched, "banana");

    // A prefix longer than the stack buffer before the start position.
    std::string longText(3000, 'p');
    longText += "xx";
    AString text(longText.c_str());
    EXPECT_EQ(text.Replace("x", "yz", 0, text.Data() + 2999), 2u);
    std::string expected(3000, 'p');
    expected += "yzyz";
    EXPECT_EQ(text.View(), expected);

    AString header("Accept: TEXT/html, text/plain");
    EXPECT_EQ(header.ReplaceIgnoreCase("text/", "X/"), 2u);
    EXPECT_EQ(header, "Accept: X/html, X/plain");

    AString path("a\\b\\c\\d");
    EXPECT_EQ(path.ReplaceChar('\\', '/', 2), 2u);
    EXPECT_EQ(path, "a/b/c\\d");
    EXPECT_EQ(path.ReplaceChar('\\', '/', 0, path.Data() + 2), 1u);
    EXPECT_EQ(path, "a/b/c/d");
    AString empty;
    EXPECT_EQ(empty.ReplaceChar('a', 'b'), 0u);
}

TEST(AStringText, Scan)
{
    const AString version("1.22.333-beta");
    int major = 0, minor = 0, patch = 0;
    char tag[16] = {};
    EXPECT_EQ(version.Scan("%d.%d.%d-%15s", &major, &minor, &patch, tag), 4);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 22);
    EXPECT_EQ(patch, 333);
    EXPECT_STREQ(tag, "beta");
    EXPECT_EQ(AString("x").Scan("%d", &major), 0);
}

TEST(AStringText, HashMapKeys)
{
    std::unordered_map<AString, int, AStringHash, AStringEqual> map;
    map[AString("alpha")] = 1;
    map[AString("beta")] = 2;
    map[AString("alpha")] = 3;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(AString("alpha")), 3);
    EXPECT_EQ(AStringHash()(AString("key")), AStringHash()(AString::Literal("key")));
    EXPECT_NE(AStringHash()(AString("a\0b", 3)), AStringHash()(AString("a\0c", 3)));
    EXPECT_EQ(StringLength("four"), 4u);
    EXPECT_EQ(StringLength(nullptr), 0u);
}

// --- StringPattern ---------------------------------------------------------------------------

TEST(StringPatternTest, Matches)
{
    auto make = [](uint8_t mode, bool ignoreCase, const char* prefix, const char* suffix,
                   const char* expression) {
        StringPattern pattern;
        pattern.mode = mode;
        pattern.ignoreCase = ignoreCase;
        pattern.prefix = prefix;
        pattern.suffix = suffix;
        if (expression != nullptr) {
            EXPECT_TRUE(pattern.SetExpression(expression));
        }
        return pattern;
    };
    const struct {
        StringPattern pattern;
        const char* text;
        bool expected;
    } rows[] = {
        {make(0, false, "config.yaml", "", nullptr), "config.yaml", true},
        {make(0, false, "config.yaml", "", nullptr), "CONFIG.yaml", false},
        {make(0, true, "config.yaml", "", nullptr), "CONFIG.yaml", true},
        {make(0, true, "config.yaml", "", nullptr), "config.yaml2", false},
        {make(1, false, "/etc/", "", nullptr), "/etc/passwd", true},
        {make(1, false, "/etc/", "", nullptr), "/ETC/passwd", false},
        {make(1, true, "/etc/", "", nullptr), "/ETC/passwd", true},
        {make(2, false, "/logs/", ".log", nullptr), "/logs/a.log", true},
        {make(2, false, "/logs/", ".log", nullptr), "/logs/a.txt", false},
        {make(2, true, "", ".LOG", nullptr), "/x/a.log", true},
        {make(3, false, "/data/", "", "/data/[0-9]+\\.bin"), "/data/42.bin", true},
        {make(3, false, "/data/", "", "/data/[0-9]+\\.bin"), "/data/42.bin.bak", false},
        {make(3, true, "", "", "[a-z]+"), "ABC", true},
        {make(3, false, "/data/", "", nullptr), "/data/x", false},
        {make(3, false, "/other/", "", ".*"), "/data/x", false},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(index++) + ": " + row.text);
        EXPECT_EQ(row.pattern.Matches(AString(row.text)), row.expected);
    }

    StringPattern invalid;
    invalid.mode = 3;
    EXPECT_FALSE(invalid.SetExpression("(unclosed"));
    EXPECT_FALSE(invalid.Matches(AString("(unclosed")));
}

// --- AWideString -----------------------------------------------------------------------------

TEST(AWideStringTest, AssignUtf8)
{
    const struct {
        const char* input;
        std::u16string expected;
    } rows[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA4", u"\u00E4"},
        {"\xE2\x82\xAC!", u"\u20AC!"},
        {"\xF0\x9F\x98\x80", u"?"},      // above U+FFFF
        {"\x80", u"?"},                  // lone continuation byte
        {"\xC3", u"?"},                  // lead without its continuation
        {"\xE2\x82x", u"??x"},           // truncated sequence: one '?' per byte
        {"\xFF" "a", u"?a"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        AWideString wide;
        wide.AssignUtf8(row.input);
        EXPECT_EQ(std::u16string(wide.View()), row.expected);
        EXPECT_EQ(wide.Data()[wide.Length()], u'\0');
    }

    AWideString empty;
    empty.AssignUtf8("");
    EXPECT_TRUE(empty.IsSharedEmpty());

    AWideStackString<256> onStack;
    const char16_t* stackBuffer = onStack.Data();
    onStack.AssignUtf8("C:/games/save.dat");
    EXPECT_EQ(onStack.Data(), stackBuffer);
    EXPECT_EQ(onStack.Capacity(), 256u);
    const std::string longName(300, 'n');
    onStack.AssignUtf8(longName.c_str());
    EXPECT_NE(onStack.Data(), stackBuffer);
    EXPECT_EQ(onStack.Capacity(), 385u);  // room max(300, 384)
    EXPECT_EQ(onStack.Length(), 300u);
}

}  // namespace
}  // namespace Vesk
