#include "remoting/transports/hpack.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "remoting/transports/hpack_tables.h"

namespace Vesk {
namespace {

using Fields = std::vector<HpackHeaderField>;

std::vector<uint8_t> Hex(std::string_view text)
{
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(uint8_t(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

std::string ToHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

MaybeType<Failure, Fields> Decode(HpackContext& context, const std::vector<uint8_t>& block,
                                  uint64_t maxTableSize = 4096,
                                  uint64_t maxListSize = kHpackDefaultMaxHeaderListSize)
{
    return HpackDecode(context, block.data(), block.size(), maxTableSize, maxListSize);
}

std::string FailureText(const MaybeType<Failure, Fields>& result)
{
    return result.IsFailed() ? result.GetFailure().GetMessage() : "(decoded)";
}

// ---- Huffman code ----

TEST(HpackHuffmanTest, CodeIsCompleteAndMatchesPublishedCodes)
{
    const auto* codes = HpackTables::GetHuffmanCodes();
    uint64_t kraft = 0;
    for (size_t symbol = 0; symbol < HpackTables::kHuffmanSymbolCount; ++symbol)
        kraft += uint64_t(1) << (30 - codes[symbol].bits);
    EXPECT_EQ(kraft, uint64_t(1) << 30);

    // The first and last code of every length, as RFC 7541 Appendix B prints them.
    struct Row {
        unsigned symbol;
        uint32_t code;
        uint8_t bits;
    };
    const Row rows[] = {
        {'0', 0x0, 5},        {'t', 0x9, 5},        {' ', 0x14, 6},      {'u', 0x2d, 6},
        {':', 0x5c, 7},       {'z', 0x7b, 7},       {'&', 0xf8, 8},      {'Z', 0xfd, 8},
        {'!', 0x3f8, 10},     {'?', 0x3fc, 10},     {'\'', 0x7fa, 11},   {'|', 0x7fc, 11},
        {'#', 0xffa, 12},     {'>', 0xffb, 12},     {0, 0x1ff8, 13},     {'~', 0x1ffd, 13},
        {'^', 0x3ffc, 14},    {'}', 0x3ffd, 14},    {'<', 0x7ffc, 15},   {'{', 0x7ffe, 15},
        {'\\', 0x7fff0, 19},  {208, 0x7fff2, 19},   {128, 0xfffe6, 20},  {226, 0xfffed, 20},
        {153, 0x1fffdc, 21},  {230, 0x1fffe8, 21},  {129, 0x3fffd2, 22}, {233, 0x3fffeb, 22},
        {1, 0x7fffd8, 23},    {239, 0x7ffff4, 23},  {9, 0xffffea, 24},   {237, 0xfffff5, 24},
        {199, 0x1ffffec, 25}, {235, 0x1ffffef, 25}, {192, 0x3ffffe0, 26}, {255, 0x3ffffee, 26},
        {203, 0x7ffffde, 27}, {254, 0x7fffff0, 27}, {2, 0xfffffe2, 28},  {249, 0xffffffe, 28},
        {10, 0x3ffffffc, 30}, {22, 0x3ffffffe, 30}, {256, 0x3fffffff, 30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.symbol);
        EXPECT_EQ(codes[row.symbol].code, row.code);
        EXPECT_EQ(codes[row.symbol].bits, row.bits);
    }
}

TEST(HpackHuffmanTest, EveryOctetRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    std::vector<uint8_t> encoded;
    HuffmanEncode(encoded, all);
    EXPECT_EQ(encoded.size(), HuffmanEncodedLength(all));
    auto decoded = HuffmanDecode(encoded.data(), encoded.size());
    ASSERT_TRUE(decoded.HasValue()) << decoded.GetFailure().GetMessage();
    EXPECT_EQ(*decoded, all);
}

TEST(HpackHuffmanTest, PaddingRules)
{
    struct Row {
        const char* hex;
        const char* expected;  // the decoded text, or the failure message
        bool ok;
    };
    const Row rows[] = {
        {"", "", true},
        {"1f", "a", true},  // 'a' 00011 and three 1-bits of padding
        {"f1e3c2e5f23a6ba0ab90f4ff", "www.example.com", true},
        {"ff", "Invalid Huffman-encoded string padding", false},  // 8 bits of padding
        {"1fff", "Invalid Huffman-encoded string padding", false},  // 'a' then 11 1-bits
        {"ffffffff", "Invalid Huffman-encoded string padding", false},  // end-of-string code
        {"00", "Truncated stream while decoding Huffman-encoded string", false},  // '0' then 000
        // ' ' (010100) then "01": padding must be 1-bits only, even when it ends in a 1.
        {"51", "Invalid Huffman-encoded string padding", false},
        // 'a' then "1111111110 1": 11 bits after the last symbol, ending in one 1-bit.
        {"1ffd", "Invalid Huffman-encoded string padding", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        const auto bytes = Hex(row.hex);
        auto result = HuffmanDecode(bytes.data(), bytes.size());
        ASSERT_EQ(result.HasValue(), row.ok);
        if (row.ok)
            EXPECT_EQ(*result, row.expected);
        else
            EXPECT_STREQ(result.GetFailure().GetMessage(), row.expected);
    }
}

// The decoder against a plain bit-by-bit walk of the code tree, on short random strings (most of
// which end in a broken code or bad padding) and on random texts that were encoded first.
TEST(HpackHuffmanTest, AgreesWithABitByBitDecoder)
{
    auto reference = [](const std::vector<uint8_t>& data) -> std::string {
        const HpackTables::HuffmanNode* nodes = HpackTables::GetHuffmanTree();
        std::string text;
        uint16_t node = 0;
        int pendingBits = 0;
        int trailingOnes = 0;
        for (uint8_t octet : data) {
            for (int bit = 7; bit >= 0; --bit) {
                const int direction = (octet >> bit) & 1;
                node = nodes[node].child[direction];
                if (node == 0)
                    return "!Invalid Huffman-encoded string padding";
                ++pendingBits;
                trailingOnes = direction != 0 ? trailingOnes + 1 : 0;
                if (nodes[node].leaf) {
                    text.push_back(char(nodes[node].symbol));
                    node = 0;
                    pendingBits = 0;
                    trailingOnes = 0;
                }
            }
        }
        if (pendingBits != 0 && trailingOnes == 0)
            return "!Truncated stream while decoding Huffman-encoded string";
        if (pendingBits > 7 || trailingOnes != pendingBits)
            return "!Invalid Huffman-encoded string padding";
        return text;
    };
    auto decode = [](const std::vector<uint8_t>& data) -> std::string {
        std::string text = "kept:";
        auto result = HuffmanDecodeInto(data.data(), data.size(), text);
        if (result.IsFailed())
            return std::string("!") + result.GetFailure().GetMessage();
        EXPECT_EQ(text.compare(0, 5, "kept:"), 0);
        return text.substr(5);
    };
    std::mt19937 random(7541);
    size_t decodedCount = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> data(random() % 7);
        for (uint8_t& octet : data)
            octet = uint8_t(random());
        const std::string expected = reference(data);
        ASSERT_EQ(decode(data), expected) << "round " << round << ": " << ToHex(data);
        decodedCount += expected.empty() || expected[0] != '!' ? 1 : 0;
    }
    EXPECT_GT(decodedCount, 1000u);  // the random strings reached the success path too
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, '\0');
        for (char& c : text)
            c = char(round % 2 == 0 ? random() : 'a' + random() % 26);
        std::vector<uint8_t> encoded;
        HuffmanEncode(encoded, text);
        ASSERT_EQ(decode(encoded), text) << "round " << round;
    }
}

// ---- Integers (RFC 7541 C.1) ----

TEST(HpackIntegerTest, PublishedExamplesBothWays)
{
    struct Row {
        uint64_t value;
        int prefix;
        const char* hex;
    };
    const Row rows[] = {
        {10, 5, "0a"}, {1337, 5, "1f9a0a"}, {42, 8, "2a"}, {31, 5, "1f00"}, {126, 7, "7e"},
        {127, 7, "7f00"}, {UINT64_C(1) << 40, 7, "7f81ffffffff1f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        std::vector<uint8_t> output{0};
        HpackEncodeInteger(output, row.value, row.prefix);
        EXPECT_EQ(ToHex(output), row.hex);
        const uint8_t* position = output.data();
        auto decoded = HpackDecodeInteger(position, output.data() + output.size(), row.prefix);
        ASSERT_TRUE(decoded.HasValue());
        EXPECT_EQ(*decoded, row.value);
        EXPECT_EQ(position, output.data() + output.size());
    }
}

TEST(HpackIntegerTest, Failures)
{
    struct Row {
        const char* hex;
        const char* message;
    };
    const Row rows[] = {
        {"", "Truncated stream while decoding integer"},
        {"7f", "Truncated stream while decoding integer"},
        {"7f80", "Truncated stream while decoding integer"},
        {"7fffffffffffffffff", "Truncated stream while decoding integer"},  // 8 continuations
        {"7fffffffffffffffffff", "Encoded integer was too large"},          // a 9th follows
        {"7fffffffffffffffff01", "Encoded integer was too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        const auto bytes = Hex(row.hex);
        const uint8_t* position = bytes.data();
        auto result = HpackDecodeInteger(position, bytes.data() + bytes.size(), 7);
        ASSERT_TRUE(result.IsFailed());
        EXPECT_STREQ(result.GetFailure().GetMessage(), row.message);
        EXPECT_EQ(position, bytes.data());
    }
}

// ---- RFC 7541 Appendix C, decoded and encoded ----

struct Step {
    const char* hex;
    Fields fields;
    Fields table;  // newest first
    uint64_t size;
};

void CheckSeries(const std::vector<Step>& steps, uint64_t tableSize, HpackStringForm form)
{
    HpackContext decoder;
    HpackContext encoder;
    HpackSetMaxSize(encoder.encoderTable, tableSize);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const Step& step = steps[i];
        auto decoded = Decode(decoder, Hex(step.hex), tableSize);
        ASSERT_TRUE(decoded.HasValue()) << decoded.GetFailure().GetMessage();
        EXPECT_EQ(*decoded, step.fields);
        EXPECT_EQ(Fields(decoder.decoderTable.entries.begin(), decoder.decoderTable.entries.end()),
                  step.table);
        EXPECT_EQ(decoder.decoderTable.size, step.size);

        std::vector<uint8_t> encoded;
        for (const auto& field : step.fields)
            HpackEncodeFieldAs(encoder, encoded, field, HpackIndexing::Incremental, form);
        EXPECT_EQ(ToHex(encoded), ToHex(Hex(step.hex)));
        EXPECT_EQ(Fields(encoder.encoderTable.entries.begin(), encoder.encoderTable.entries.end()),
                  step.table);
        EXPECT_EQ(encoder.encoderTable.size, step.size);
    }
}

TEST(HpackAppendixCTest, LiteralForms)
{
    struct Row {
        const char* hex;
        HpackHeaderField field;
        HpackIndexing indexing;
        size_t tableCount;
    };
    const Row rows[] = {
        {"400a637573746f6d2d6b65790d637573746f6d2d686561646572", {"custom-key", "custom-header"},
         HpackIndexing::Incremental, 1},
        {"040c2f73616d706c652f70617468", {":path", "/sample/path"}, HpackIndexing::WithoutIndexing,
         0},
        {"100870617373776f726406736563726574", {"password", "secret"}, HpackIndexing::NeverIndexed,
         0},
        {"82", {":method", "GET"}, HpackIndexing::Incremental, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        HpackContext decoder;
        auto decoded = Decode(decoder, Hex(row.hex));
        ASSERT_TRUE(decoded.HasValue()) << decoded.GetFailure().GetMessage();
        EXPECT_EQ(*decoded, Fields{row.field});
        EXPECT_EQ(decoder.decoderTable.entries.size(), row.tableCount);

        HpackContext encoder;
        HpackSetMaxSize(encoder.encoderTable, 4096);
        std::vector<uint8_t> encoded;
        HpackEncodeFieldAs(encoder, encoded, row.field, row.indexing, HpackStringForm::Raw);
        EXPECT_EQ(ToHex(encoded), row.hex);
        EXPECT_EQ(encoder.encoderTable.entries.size(), row.tableCount);
    }
    HpackContext decoder;
    ASSERT_TRUE(Decode(decoder, Hex(rows[0].hex)).HasValue());
    EXPECT_EQ(decoder.decoderTable.size, 55u);
}

const HpackHeaderField kAuthority{":authority", "www.example.com"};
const HpackHeaderField kNoCache{"cache-control", "no-cache"};
const HpackHeaderField kCustom{"custom-key", "custom-value"};

std::vector<Step> RequestSteps(const char* first, const char* second, const char* third)
{
    return {
        {first, {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, kAuthority}, {kAuthority},
         57},
        {second,
         {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, kAuthority, kNoCache},
         {kNoCache, kAuthority},
         110},
        {third,
         {{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"}, kAuthority, kCustom},
         {kCustom, kNoCache, kAuthority},
         164},
    };
}

TEST(HpackAppendixCTest, RequestsWithoutHuffman)
{
    CheckSeries(RequestSteps("828684410f7777772e6578616d706c652e636f6d",
                             "828684be58086e6f2d6361636865",
                             "828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565"),
                4096, HpackStringForm::Raw);
}

TEST(HpackAppendixCTest, RequestsWithHuffman)
{
    CheckSeries(RequestSteps("828684418cf1e3c2e5f23a6ba0ab90f4ff", "828684be5886a8eb10649cbf",
                             "828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf"),
                4096, HpackStringForm::Huffman);
}

const HpackHeaderField kPrivate{"cache-control", "private"};
const HpackHeaderField kDate1{"date", "Mon, 21 Oct 2013 20:13:21 GMT"};
const HpackHeaderField kDate2{"date", "Mon, 21 Oct 2013 20:13:22 GMT"};
const HpackHeaderField kLocation{"location", "https://www.example.com"};
const HpackHeaderField kGzip{"content-encoding", "gzip"};
const HpackHeaderField kCookie{"set-cookie",
                               "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"};

std::vector<Step> ResponseSteps(const char* first, const char* second, const char* third)
{
    const HpackHeaderField status302{":status", "302"};
    const HpackHeaderField status307{":status", "307"};
    return {
        {first, {status302, kPrivate, kDate1, kLocation}, {kLocation, kDate1, kPrivate, status302},
         222},
        {second, {status307, kPrivate, kDate1, kLocation}, {status307, kLocation, kDate1, kPrivate},
         222},
        {third,
         {{":status", "200"}, kPrivate, kDate2, kLocation, kGzip, kCookie},
         {kCookie, kGzip, kDate2},
         215},
    };
}

TEST(HpackAppendixCTest, ResponsesWithoutHuffman)
{
    CheckSeries(
        ResponseSteps(
            "4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120"
            "474d546e1768747470733a2f2f7777772e6578616d706c652e636f6d",
            "4803333037c1c0bf",
            "88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738"
            "666f6f3d4153444a4b48514b425a584f5157454f50495541585157454f49553b206d61782d6167653d33"
            "3630303b2076657273696f6e3d31"),
        256, HpackStringForm::Raw);
}

TEST(HpackAppendixCTest, ResponsesWithHuffman)
{
    CheckSeries(
        ResponseSteps(
            "488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad1718"
            "63c78f0b97c8e9ae82ae43d3",
            "4883640effc1c0bf",
            "88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7"
            "b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007"),
        256, HpackStringForm::Huffman);
}

// ---- Decoder failures and bounds ----

TEST(HpackDecodeTest, Failures)
{
    struct Row {
        const char* hex;
        const char* message;  // null: decodes
    };
    const Row rows[] = {
        {"3fe11f2082", nullptr},  // updates to 4096 and 0 before the first field
        {"8220", "Invalid dynamic table size update position"},
        {"3fe21f", "Can't grow dynamic header table over max of 4096 to 4097"},
        {"203fe21f", "Can't grow dynamic header table over max of 0 to 4097"},
        {"80", "Invalid header index 0"},
        {"be", "Invalid header index 62"},
        {"7e", "Invalid header index 62"},  // literal whose name index is past the tables
        {"ffffffffffffffffffff", "Encoded integer was too large"},
        {"ffffffffffffffffff", "Truncated stream while decoding integer"},
        {"40", "Truncated stream while decoding string"},
        {"4001", "Truncated stream while decoding string"},
        {"41056162", "Truncated stream while decoding string"},
        {"417f", "Truncated stream while decoding integer"},
        {"4181ff", "Invalid Huffman-encoded string padding"},
        {"4184ffffffff", "Invalid Huffman-encoded string padding"},
        {"418100", "Truncated stream while decoding Huffman-encoded string"},
        {"0f0d", "Truncated stream while decoding string"},
        {"1f", "Truncated stream while decoding integer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        HpackContext context;
        auto result = Decode(context, Hex(row.hex));
        if (row.message == nullptr)
            EXPECT_TRUE(result.HasValue()) << FailureText(result);
        else
            EXPECT_EQ(FailureText(result), row.message);
    }
}

TEST(HpackDecodeTest, TableSizeIsRestoredAtEveryBlock)
{
    HpackContext context;
    ASSERT_TRUE(Decode(context, Hex("20")).HasValue());
    EXPECT_EQ(context.decoderTable.maxSize, 0u);
    // The next block starts at the announced size again and may index.
    ASSERT_TRUE(Decode(context, Hex("828684410f7777772e6578616d706c652e636f6d")).HasValue());
    EXPECT_EQ(context.decoderTable.entries.size(), 1u);
}

TEST(HpackDecodeTest, SameBlockTwiceGivesSameFields)
{
    // The block adds ":authority" to the table each time; the second pass evicts nothing it needs.
    HpackContext context;
    const auto block = Hex("828684410f7777772e6578616d706c652e636f6d");
    auto first = Decode(context, block);
    auto second = Decode(context, block);
    ASSERT_TRUE(first.HasValue());
    ASSERT_TRUE(second.HasValue()) << second.GetFailure().GetMessage();
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(context.decoderTable.entries.size(), 2u);
}

TEST(HpackDecodeTest, DecodingIntoAKeptListReplacesItsFields)
{
    HpackContext context;
    Fields fields = {{"x-old", "1"}, {"x-older", "2"}, {"x-oldest", "3"}};
    auto decoded = HpackDecodeInto(context, Hex("828684").data(), 3, 4096, kHpackDefaultMaxHeaderListSize, fields);
    ASSERT_TRUE(decoded.HasValue());
    EXPECT_EQ(fields, (Fields{{":method", "GET"}, {":scheme", "http"}, {":path", "/"}}));

    // A block that fails part-way leaves no fields, not the ones before the failure.
    decoded = HpackDecodeInto(context, Hex("82ff00").data(), 3, 4096, kHpackDefaultMaxHeaderListSize, fields);
    ASSERT_TRUE(decoded.IsFailed());
    EXPECT_TRUE(fields.empty());
}

TEST(HpackDecodeTest, HeaderListSizeIsBounded)
{
    // Three ":method GET" fields are 3 × 42 octets of header list.
    const auto block = Hex("828282");
    HpackContext context;
    EXPECT_TRUE(Decode(context, block, 4096, 126).HasValue());
    EXPECT_EQ(FailureText(Decode(context, block, 4096, 125)), "Header list too large");

    // One 4000-octet entry referenced 100 times by one-octet indexes: 400 KB from 100 octets.
    std::vector<uint8_t> bomb{0x40};
    HpackEncodeString(bomb, "x-big", HpackStringForm::Raw);
    HpackEncodeString(bomb, std::string(4000, 'v'), HpackStringForm::Raw);
    bomb.insert(bomb.end(), 100, 0xbe);
    HpackContext bombed;
    EXPECT_EQ(FailureText(Decode(bombed, bomb)), "Header list too large");
}

// ---- Table maintenance ----

TEST(HpackTableTest, AddAndEvict)
{
    HpackDynamicTable table;
    HpackSetMaxSize(table, 100);
    HpackAddEntry(table, {"a", "1"});  // 34
    HpackAddEntry(table, {"b", "2"});  // 68
    HpackAddEntry(table, {"c", "3"});  // 102 > 100: "a" goes
    ASSERT_EQ(table.entries.size(), 2u);
    EXPECT_EQ(table.entries[0].name, "c");
    EXPECT_EQ(table.entries[1].name, "b");
    EXPECT_EQ(table.size, 68u);

    HpackSetMaxSize(table, 40);
    ASSERT_EQ(table.entries.size(), 1u);
    EXPECT_EQ(table.entries[0].name, "c");

    // Larger than the maximum: the table is emptied and nothing is added.
    HpackAddEntry(table, {"big", std::string(20, 'x')});
    EXPECT_TRUE(table.entries.empty());
    EXPECT_EQ(table.size, 0u);
}

// ---- Encoder ----

TEST(HpackEncodeTest, ServerFieldRepresentations)
{
    struct Row {
        HpackHeaderField field;
        const char* hex;
        size_t tableCount;
    };
    const Row rows[] = {
        {{":status", "200"}, "88", 0},
        {{"content-length", "123"}, "0f0d820899", 0},  // never indexed, Huffman "123"
        {{"x-a", "b"}, "4003782d610162", 1},  // Huffman "x-a" is no shorter; "b" is one octet
        {{"Content-Type", "text"}, "5f83497ca7", 1},  // name lower-cased, static name index 31
        {{"location", "/"}, "0f1f012f", 0},
        {{":path", "/"}, "84", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex);
        HpackContext context;
        std::vector<uint8_t> output;
        HpackStartHeaderBlock(context, output);  // nothing to announce: writes nothing
        HpackEncodeField(context, output, row.field);
        EXPECT_EQ(ToHex(output), row.hex);
        EXPECT_EQ(context.encoderTable.entries.size(), row.tableCount);
        // A name already in lower case may skip the lower-casing: the same octets.
        std::string lowered = row.field.name;
        for (char& c : lowered)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        HpackContext lowerContext;
        std::vector<uint8_t> lowerOutput;
        HpackStartHeaderBlock(lowerContext, lowerOutput);
        HpackEncodeLowerCaseField(lowerContext, lowerOutput, lowered, row.field.value);
        EXPECT_EQ(ToHex(lowerOutput), row.hex);
        EXPECT_EQ(lowerContext.encoderTable.entries.size(), row.tableCount);
    }
}

TEST(HpackEncodeTest, EveryStaticEntryIsFoundByNameAndByNameAndValue)
{
    for (size_t index = 1; index <= kHpackStaticTableCount; ++index) {
        const HpackHeaderField& entry = HpackStaticEntry(index);
        SCOPED_TRACE(entry.name + ": " + entry.value);
        HpackContext context;
        std::vector<uint8_t> whole;
        HpackEncodeField(context, whole, std::string_view(entry.name), std::string_view(entry.value));
        std::vector<uint8_t> expected = {0x80};
        HpackEncodeInteger(expected, index, 7);
        EXPECT_EQ(ToHex(whole), ToHex(expected));

        // Another value refers to the first entry of the name.
        size_t firstOfName = 1;
        while (HpackStaticEntry(firstOfName).name != entry.name)
            ++firstOfName;
        const std::string other = "other-value";
        std::vector<uint8_t> literal;
        HpackEncodeField(context, literal, std::string_view(entry.name), other);
        const bool neverIndexed = entry.name == ":path" || entry.name == "content-length" ||
                                  entry.name == "etag" || entry.name == "location" ||
                                  entry.name == "set-cookie";
        expected = {uint8_t(neverIndexed ? 0x00 : 0x40)};
        HpackEncodeInteger(expected, firstOfName, neverIndexed ? 4 : 6);
        HpackEncodeString(expected, other);
        EXPECT_EQ(ToHex(literal), ToHex(expected));
    }
}

TEST(HpackEncodeTest, RepeatedFieldBecomesIndexed)
{
    HpackContext context;
    std::vector<uint8_t> first;
    HpackStartHeaderBlock(context, first);
    HpackEncodeField(context, first, {"x-request-id", "abc123"});
    std::vector<uint8_t> second;
    HpackStartHeaderBlock(context, second);
    HpackEncodeField(context, second, {"X-Request-Id", "abc123"});
    EXPECT_EQ(ToHex(second), "be");

    HpackContext client;
    ASSERT_TRUE(Decode(client, first).HasValue());
    auto decoded = Decode(client, second);
    ASSERT_TRUE(decoded.HasValue());
    EXPECT_EQ(*decoded, (Fields{{"x-request-id", "abc123"}}));
}

// A client decoder that follows RFC 7541 strictly: its table starts at the protocol default and
// changes only through size updates, which must come first and stay within the client's setting.
class StrictClientDecoder {
public:
    explicit StrictClientDecoder(uint64_t setting) : setting(setting) {}

    testing::AssertionResult Decode(const std::vector<uint8_t>& block)
    {
        // Let the shared decoder do the work with the size the client currently holds.
        HpackContext probe;
        probe.decoderTable = table;
        // Size updates at the start are applied here first, checked against the setting.
        const uint8_t* position = block.data();
        const uint8_t* end = block.data() + block.size();
        while (position < end && (*position & 0xE0) == 0x20) {
            auto size = HpackDecodeInteger(position, end, 5);
            if (size.IsFailed() || *size > setting)
                return testing::AssertionFailure() << "size update above the setting";
            HpackSetMaxSize(probe.decoderTable, *size);
        }
        const uint64_t current = probe.decoderTable.maxSize;
        if (current > setting)
            return testing::AssertionFailure() << "table size " << current << " never reduced";
        auto result = HpackDecode(probe, position, size_t(end - position), current);
        if (result.IsFailed())
            return testing::AssertionFailure() << result.GetFailure().GetMessage();
        table = probe.decoderTable;
        fields = result.TakeValue();
        return testing::AssertionSuccess();
    }

    uint64_t setting;
    HpackDynamicTable table = [] {
        HpackDynamicTable initial;
        initial.maxSize = kHpackDefaultHeaderTableSize;
        return initial;
    }();
    Fields fields;
};

TEST(HpackEncodeTest, PeerTableSizeIsAnnouncedAndHonoured)
{
    struct Row {
        std::vector<uint64_t> settings;  // announced before the second block
        const char* secondBlockStart;    // expected size updates
    };
    const Row rows[] = {
        {{0}, "20"},
        {{4096}, ""},
        {{8192}, ""},  // more than the encoder ever uses: nothing to say
        {{100, 200}, "3f453fa901"},
        {{0, 4096}, "203fe11f"},
        {{300}, "3f8d02"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.secondBlockStart);
        HpackContext server;
        StrictClientDecoder client(kHpackDefaultHeaderTableSize);
        const Fields response{{":status", "200"}, {"x-custom", "value-1"}, {"server", "vesk"}};
        std::vector<uint8_t> first;
        HpackStartHeaderBlock(server, first);
        for (const auto& field : response)
            HpackEncodeField(server, first, field);
        ASSERT_TRUE(client.Decode(first));

        for (uint64_t setting : row.settings) {
            HpackSetPeerHeaderTableSize(server, setting);
            client.setting = setting;
        }
        for (int block = 0; block < 3; ++block) {
            SCOPED_TRACE(block);
            std::vector<uint8_t> output;
            // Callers that still limit the table to 4096 themselves change nothing.
            HpackSetMaxSize(server.encoderTable, kHpackEncoderTableSize);
            for (const auto& field : response)
                HpackEncodeField(server, output, field);
            if (block == 0) {
                const std::string expected = row.secondBlockStart;
                EXPECT_EQ(ToHex(output).substr(0, expected.size()), expected);
            }
            ASSERT_TRUE(client.Decode(output));
            EXPECT_EQ(client.fields, response);
            EXPECT_LE(server.encoderTable.size, client.setting);
        }
    }
}

TEST(HpackEncodeTest, RandomListsRoundTripThroughTheDecoder)
{
    std::mt19937 random(1234);
    const std::vector<std::string> names = {":status", "content-type", "x-trace", "set-cookie",
                                            "etag", "cache-control", "x-Mixed-Case", "date"};
    HpackContext server;
    HpackContext client;
    for (int block = 0; block < 200; ++block) {
        SCOPED_TRACE(block);
        if (block % 37 == 0) {
            const uint64_t setting = random() % 5000;
            HpackSetPeerHeaderTableSize(server, setting);
        }
        Fields fields;
        const int count = 1 + int(random() % 8);
        for (int i = 0; i < count; ++i) {
            std::string value;
            const int length = int(random() % 40);
            for (int j = 0; j < length; ++j)
                value.push_back(char(random() % 4 == 0 ? random() % 256 : 'a' + random() % 6));
            fields.push_back({names[random() % names.size()], value});
        }
        std::vector<uint8_t> output;
        HpackStartHeaderBlock(server, output);
        for (const auto& field : fields)
            HpackEncodeField(server, output, field);
        auto decoded = Decode(client, output, server.announcedEncoderSize);
        ASSERT_TRUE(decoded.HasValue()) << decoded.GetFailure().GetMessage();
        for (auto& field : fields) {
            for (char& c : field.name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(*decoded, fields);
        EXPECT_EQ(Fields(client.decoderTable.entries.begin(), client.decoderTable.entries.end()),
                  Fields(server.encoderTable.entries.begin(), server.encoderTable.entries.end()));
    }
}

// ---- Robustness ----

TEST(HpackFuzzTest, RandomAndMutatedBlocksNeverCrash)
{
    std::mt19937 random(42);
    const std::vector<std::vector<uint8_t>> seeds = {
        Hex("828684418cf1e3c2e5f23a6ba0ab90f4ff"),
        Hex("488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad1718"),
        Hex("3fe11f2082"),
        Hex("400a637573746f6d2d6b65790d637573746f6d2d686561646572"),
    };
    HpackContext shared;  // carries table state from block to block, as a connection does
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::vector<uint8_t> block;
        if (iteration % 2 == 0) {
            block.resize(random() % 64);
            for (auto& b : block)
                b = uint8_t(random());
        } else {
            block = seeds[random() % seeds.size()];
            const int mutations = 1 + int(random() % 4);
            for (int m = 0; m < mutations && !block.empty(); ++m) {
                switch (random() % 3) {
                case 0:
                    block[random() % block.size()] ^= uint8_t(1u << (random() % 8));
                    break;
                case 1:
                    block.resize(random() % block.size());
                    break;
                default:
                    block.insert(block.begin() + long(random() % block.size()), uint8_t(random()));
                    break;
                }
            }
        }
        HpackContext fresh;
        (void)Decode(fresh, block);
        (void)Decode(shared, block, random() % 5000, 1 + random() % 70000);
        EXPECT_LE(shared.decoderTable.size, shared.decoderTable.maxSize);
    }
}

}  // namespace
}  // namespace Vesk
