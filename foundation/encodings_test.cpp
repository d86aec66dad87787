#include "foundation/encodings.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "foundation/astring.h"

namespace Vesk {
namespace {

struct Base64Row {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10.
constexpr Base64Row kRfc4648Vectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, StandardMatchesRfc4648Vectors)
{
    for (const Base64Row& row : kRfc4648Vectors) {
        SCOPED_TRACE(row.plain);
        EXPECT_EQ(Base64Encode(std::string(row.plain)), row.encoded);
        const auto decoded = Base64Decode(row.encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, row.plain);
        const auto bytes = Base64DecodeBytes(std::string(row.encoded));
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), row.plain);
    }
}

TEST(Base64Test, UrlFormMatchesRfc4648VectorsWithoutPadding)
{
    for (const Base64Row& row : kRfc4648Vectors) {
        SCOPED_TRACE(row.plain);
        std::string expected = row.encoded;
        expected.erase(std::remove(expected.begin(), expected.end(), '='), expected.end());
        EXPECT_EQ(Base64UrlEncodeNoPadding(row.plain, std::strlen(row.plain)), expected);
        const auto decoded = Base64UrlDecode(expected);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, row.plain);
    }
}

TEST(Base64Test, UrlAlphabetReplacesPlusAndSlash)
{
    const std::vector<uint8_t> bytes = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Base64Encode(bytes), "+/+/");
    EXPECT_EQ(Base64UrlEncodeNoPadding(bytes), "-_-_");
    EXPECT_EQ(Base64UrlDecode("-_-_"), std::string("\xFB\xFF\xBF"));

    std::vector<uint8_t> sixteen(16);
    for (size_t i = 0; i < sixteen.size(); ++i)
        sixteen[i] = static_cast<uint8_t>(i * 17 + 3);
    const std::string url = Base64UrlEncodeNoPadding(sixteen);
    EXPECT_EQ(url.size(), 22u);
    const auto back = Base64UrlDecode(url);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(std::vector<uint8_t>(back->begin(), back->end()), sixteen);
}

TEST(Base64Test, DecodeAcceptsMissingPadding)
{
    EXPECT_EQ(Base64Decode("YWI="), std::string("ab"));
    EXPECT_EQ(Base64Decode("YWI"), std::string("ab"));
    EXPECT_EQ(Base64Decode("YQ"), std::string("a"));
    EXPECT_EQ(Base64Encode(std::string("abc")), "YWJj");
    EXPECT_EQ(Base64Encode(std::string("ab")), "YWI=");
    EXPECT_EQ(Base64Encode(std::string("a")), "YQ==");
}

TEST(Base64Test, DecodeReportsMalformedInput)
{
    for (const char* text : {"YW=J", "YW*Jj", "YWJj YWJj", "Y", "YWJjY", "YQ=", "YQ===", "=", "====", "YWJj=",
                             "YWI=YWI=", "-_8", "YWJj\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Base64Decode(text).has_value());
        EXPECT_FALSE(Base64DecodeBytes(std::string(text)).has_value());
    }
    EXPECT_FALSE(Base64UrlDecode("a+b*").has_value());
    EXPECT_FALSE(Base64UrlDecode("abcde").has_value());
}

TEST(HexTest, LowerAndUpperDigits)
{
    EXPECT_EQ(BytesToHexLower({0x00, 0x0F, 0xA5, 0xFF}), "000fa5ff");
    EXPECT_EQ(BytesToHexLower({}), "");
    uint8_t digest[16];
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(i * 16 + i);
    char text[33];
    FormatDigestHexUpper(digest, text);
    EXPECT_STREQ(text, "00112233445566778899AABBCCDDEEFF");
}

TEST(DigestTest, KnownDigestsOfAbc)
{
    Md5Hasher hasher = MakeMd5Hasher();
    hasher.Update("a", 1);
    hasher.Update("bc", 2);
    hasher.Finish();
    char text[33];
    FormatDigestHexUpper(hasher.digest, text);
    EXPECT_STREQ(text, "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(hasher.context, nullptr);

    EXPECT_EQ(BytesToHexLower(Sha1Digest("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(BytesToHexLower(Sha256Digest("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(GuidTest, FormatsBytesInOrder)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i * 0x11);
    AString text;
    FormatGuidAString(bytes, text);
    EXPECT_EQ(text, "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(GuidTest, NewGuidsAreVersion4AndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        uint8_t bytes[16];
        NewGuidBytes(bytes);
        EXPECT_EQ(bytes[6] >> 4, 4);
        EXPECT_EQ(bytes[8] & 0xC0, 0x80);
        AString text;
        FormatGuidAString(bytes, text);
        EXPECT_EQ(text.Length(), 36u);
        seen.insert(std::string(text.View()));
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(GuidTest, ParseRoundTripsAndToleratesOddText)
{
    uint8_t original[16];
    NewGuidBytes(original);
    AString text;
    FormatGuidAString(original, text);
    uint8_t parsed[16] = {};
    EXPECT_EQ(ParseGuidText(parsed, text.Data()), parsed);
    EXPECT_EQ(std::memcmp(parsed, original, 16), 0);

    uint8_t upper[16] = {};
    ParseGuidText(upper, "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(upper[10], 0xAA);
    EXPECT_EQ(upper[15], 0xFF);

    // Short text: bytes not reached keep their content; an unpaired digit is dropped; a
    // non-hex character counts as 0.
    uint8_t partial[16];
    std::memset(partial, 0xEE, sizeof(partial));
    ParseGuidText(partial, "12-3xz");
    EXPECT_EQ(partial[0], 0x12);
    EXPECT_EQ(partial[1], 0x30);
    EXPECT_EQ(partial[2], 0xEE);
}

TEST(SemanticVersionTest, ParseAcceptsAndRefuses)
{
    struct Row {
        const char* text;
        bool ok;
        uint32_t major, minor, patch;
        const char* preRelease;
        const char* build;
    };
    const Row rows[] = {
        {"1.2.3", true, 1, 2, 3, "", ""},
        {"1.2.3-beta.1", true, 1, 2, 3, "beta.1", ""},
        {"1.2.3+build.7", true, 1, 2, 3, "", "build.7"},
        {"1.2.3-gamma.1+exp.sha.5114f85", true, 1, 2, 3, "gamma.1", "exp.sha.5114f85"},
        {"1.2.3+a+b", false, 0, 0, 0, "", ""},
        {"1.2.3_x", false, 0, 0, 0, "", ""},
        {"1.2", false, 0, 0, 0, "", ""},
        {"v1.2.3", false, 0, 0, 0, "", ""},
        {"1.2.3-", false, 0, 0, 0, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        SemanticVersion version;
        version.major = 9;
        version.preRelease = "old";
        EXPECT_EQ(version.Parse(row.text), row.ok);
        EXPECT_EQ(version.major, row.major);
        EXPECT_EQ(version.minor, row.minor);
        EXPECT_EQ(version.patch, row.patch);
        EXPECT_EQ(version.preRelease, row.preRelease);
        EXPECT_EQ(version.build, row.build);
        if (row.ok) {
            EXPECT_EQ(version.ToString(), row.text);
        }
    }
}

SemanticVersion Version(const char* text)
{
    SemanticVersion version;
    EXPECT_TRUE(version.Parse(text)) << text;
    return version;
}

TEST(SemanticVersionTest, PrecedenceOrder)
{
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-gamma.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t j = 0; j < std::size(ordered); ++j) {
            SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
            EXPECT_EQ(Version(ordered[i]) < Version(ordered[j]), i < j);
        }
    }
    EXPECT_TRUE(Version("1.0.0-2.a") < Version("1.0.0-10.a"));
    EXPECT_TRUE(Version("1.0.0+a") < Version("1.0.0+b"));
    EXPECT_TRUE(Version("10.0.0") < Version("11.0.0") && Version("2.0.0") < Version("10.0.0"));
}

TEST(SemanticVersionTest, ComparePreReleaseHandlesLargeNumbers)
{
    EXPECT_EQ(ComparePreRelease("99999999999999999999", "100000000000000000000"), -1);
    EXPECT_EQ(ComparePreRelease("007", "7"), 0);
    EXPECT_EQ(ComparePreRelease("1", "a"), -1);
    EXPECT_EQ(ComparePreRelease("", ""), 0);
    EXPECT_EQ(ComparePreRelease("", "a"), 1);
    EXPECT_EQ(ComparePreRelease("a.b", "a"), 1);
}

TEST(SemanticVersionTest, Compatibility)
{
    EXPECT_TRUE(Version("1.2.3").IsCompatibleWith(Version("1.2.3")));
    EXPECT_TRUE(Version("1.2.3").IsCompatibleWith(Version("1.3.0")));
    EXPECT_FALSE(Version("1.2.3").IsCompatibleWith(Version("1.2.2")));
    EXPECT_FALSE(Version("1.2.3").IsCompatibleWith(Version("2.2.3")));
}

TEST(BuildIdentityTest, VersionText)
{
    AString text;
    FormatAppVersion(GetAppVersionMajor(), GetAppVersionMinor(), text);
    EXPECT_EQ(text, "15.4.654.9935");
    EXPECT_EQ(GetBuildChangelist(), 6549935u);
    EXPECT_STREQ(GetBuildDate(), "Feb 05 2025");
    EXPECT_STREQ(GetBuildTime(), "05:08:08");
}

}  // namespace
TEST(EncodingsTest, PercentEncodingKeepsOnlyUnreservedCharacters)
{
    struct Row {
        std::string text;
        const char* escaped;
    };
    const Row rows[] = {{"", ""},
                        {"AZaz09-._~", "AZaz09-._~"},
                        {"127.0.0.1:50000", "127.0.0.1%3A50000"},
                        {"a b/c?d#e%f+g&h=i", "a%20b%2Fc%3Fd%23e%25f%2Bg%26h%3Di"},
                        {"caf\xC3\xA9", "caf%C3%A9"},
                        {std::string("nul\0x", 5), "nul%00x"},
                        {"\x7F\xFF", "%7F%FF"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.escaped);
        EXPECT_EQ(PercentEncode(row.text), row.escaped);
    }
    EXPECT_EQ(PercentEncode("a b/c", true), "a%20b/c");
}

}  // namespace Vesk
