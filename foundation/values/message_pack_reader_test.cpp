// The MessagePack reader: every type class, the exact error texts and stop positions, duplicate
// keys, input ended inside containers, hostile lengths and nesting, every truncation of valid
// input, and round trips through the writer.
#include "foundation/values/message_pack_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/values/message_pack_writer.h"

namespace Vesk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const char* text) {
    Bytes bytes;
    unsigned value;
    int consumed;
    while (std::sscanf(text, " %2x%n", &value, &consumed) == 1) {
        bytes.push_back(static_cast<uint8_t>(value));
        text += consumed;
    }
    return bytes;
}

// Decodes from a heap copy of exactly the input's size, so that the sanitizer build catches any
// read past the end.
BindingResult Decode(const Bytes& input, uint64_t& stop) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size() + (input.empty() ? 1 : 0)]);
    if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
    stop = 0xdeadbeef;
    return DecodeMessagePack(exact.get(), input.size(), stop);
}

struct Row {
    const char* name;
    const char* input;
    std::function<void(BindingProperty&)> expected;  // for ok rows
    uint64_t stop;
    const char* error = nullptr;  // for failing rows
};

void CheckRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint64_t stop;
        BindingResult result = Decode(Hex(row.input), stop);
        EXPECT_EQ(stop, row.stop);
        if (row.error != nullptr) {
            EXPECT_FALSE(result.IsOk());
            EXPECT_EQ(result.GetErrorMessage(), row.error);
            EXPECT_EQ(result.value.GetSize(), 1u);  // {"error": message} and nothing else
        } else {
            ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
            BindingProperty expected;
            row.expected(expected);
            EXPECT_EQ(result.value, expected);
        }
    }
}

TEST(MessagePackReaderTest, DecodesEveryTypeClass) {
    CheckRows({
        {"empty input", "", [](BindingProperty&) {}, 0},
        {"positive fixint is signed", "05", [](BindingProperty& v) { v.SetSigned(5); }, 1},
        {"fixint 127", "7f", [](BindingProperty& v) { v.SetSigned(127); }, 1},
        {"negative fixint", "ff", [](BindingProperty& v) { v.SetSigned(-1); }, 1},
        {"negative fixint -32", "e0", [](BindingProperty& v) { v.SetSigned(-32); }, 1},
        {"nil", "c0", [](BindingProperty&) {}, 1},
        {"false", "c2", [](BindingProperty& v) { v.SetBool(false); }, 1},
        {"true", "c3", [](BindingProperty& v) { v.SetBool(true); }, 1},
        {"bin 8", "c4 02 00 ff", [](BindingProperty& v) { v.SetBlob(Bytes{0, 0xff}); }, 4},
        {"bin 16", "c5 00 01 07", [](BindingProperty& v) { v.SetBlob(Bytes{7}); }, 4},
        {"bin 32 empty", "c6 00 00 00 00", [](BindingProperty& v) { v.SetBlob(Bytes{}); }, 5},
        {"float 32", "ca 3f c0 00 00", [](BindingProperty& v) { v.SetFloat(1.5); }, 5},
        {"float 64", "cb 3f b9 99 99 99 99 99 9a", [](BindingProperty& v) { v.SetFloat(0.1); }, 9},
        {"uint 8", "cc ff", [](BindingProperty& v) { v.SetUnsigned(255); }, 2},
        {"uint 8 small stays unsigned", "cc 01", [](BindingProperty& v) { v.SetUnsigned(1); }, 2},
        {"uint 16", "cd 01 00", [](BindingProperty& v) { v.SetUnsigned(256); }, 3},
        {"uint 32", "ce ff ff ff ff", [](BindingProperty& v) { v.SetUnsigned(UINT32_MAX); }, 5},
        {"uint 64", "cf ff ff ff ff ff ff ff ff", [](BindingProperty& v) { v.SetUnsigned(UINT64_MAX); }, 9},
        {"int 8", "d0 80", [](BindingProperty& v) { v.SetSigned(-128); }, 2},
        {"int 16", "d1 80 00", [](BindingProperty& v) { v.SetSigned(-32768); }, 3},
        {"int 32", "d2 80 00 00 00", [](BindingProperty& v) { v.SetSigned(INT32_MIN); }, 5},
        {"int 64", "d3 80 00 00 00 00 00 00 00", [](BindingProperty& v) { v.SetSigned(INT64_MIN); }, 9},
        {"fixstr", "a2 68 69", [](BindingProperty& v) { v.SetString("hi"); }, 3},
        {"empty fixstr", "a0", [](BindingProperty& v) { v.SetString(""); }, 1},
        {"str 8", "d9 01 61", [](BindingProperty& v) { v.SetString("a"); }, 3},
        {"str 16", "da 00 01 61", [](BindingProperty& v) { v.SetString("a"); }, 4},
        {"str 32", "db 00 00 00 01 61", [](BindingProperty& v) { v.SetString("a"); }, 6},
        {"string keeps NUL bytes", "a3 61 00 62",
         [](BindingProperty& v) { v.SetString(std::string("a\0b", 3)); }, 4},
        {"fixmap", "81 a1 61 01", [](BindingProperty& v) { v["a"].SetSigned(1); }, 4},
        {"map 16", "de 00 01 a1 61 c3", [](BindingProperty& v) { v["a"].SetBool(true); }, 6},
        {"map 32 empty", "df 00 00 00 00", [](BindingProperty& v) { v.MakeStructure(); }, 5},
        {"fixarray", "92 01 a1 78",
         [](BindingProperty& v) {
             v[0].SetSigned(1);
             v[1].SetString("x");
         },
         4},
        {"array 16", "dc 00 01 c0", [](BindingProperty& v) { v[0]; }, 4},
        {"array 32 empty", "dd 00 00 00 00", [](BindingProperty& v) { v.MakeCollection(); }, 5},
        {"nested",
         "82 a1 61 91 80 a1 62 92 90 81 a1 63 c2",
         [](BindingProperty& v) {
             v["a"][0].MakeStructure();
             v["b"][0].MakeCollection();
             v["b"][1]["c"].SetBool(false);
         },
         13},
    });
}

TEST(MessagePackReaderTest, StopsBehindTheFirstCompleteValue) {
    CheckRows({
        {"two scalars", "01 02", [](BindingProperty& v) { v.SetSigned(1); }, 1},
        {"array then byte", "91 01 02", [](BindingProperty& v) { v[0].SetSigned(1); }, 2},
        {"empty map then byte", "80 01", [](BindingProperty& v) { v.MakeStructure(); }, 1},
        {"map then bytes", "81 a1 61 01 ff ff", [](BindingProperty& v) { v["a"].SetSigned(1); }, 4},
        {"trailing garbage not read", "c0 c1", [](BindingProperty&) {}, 1},
    });
}

TEST(MessagePackReaderTest, InputEndingInsideContainersKeepsWhatWasRead) {
    CheckRows({
        {"array announcing two, holding one", "92 01", [](BindingProperty& v) { v[0].SetSigned(1); }, 2},
        {"map with key and no value", "82 a1 61 01 a1 62", [](BindingProperty& v) { v["a"].SetSigned(1); }, 6},
        {"nested open arrays", "91 91 91", [](BindingProperty& v) { v[0][0].MakeCollection(); }, 3},
        {"array 32 announcing 2^32-1", "dd ff ff ff ff", [](BindingProperty& v) { v.MakeCollection(); }, 5},
        {"map 32 announcing 2^32-1", "df ff ff ff ff", [](BindingProperty& v) { v.MakeStructure(); }, 5},
    });
}

TEST(MessagePackReaderTest, DuplicateKeysMergeIntoOneMember) {
    CheckRows({
        {"later scalar replaces", "82 a1 61 01 a1 61 02", [](BindingProperty& v) { v["a"].SetSigned(2); }, 7},
        {"later nil keeps", "82 a1 61 01 a1 61 c0", [](BindingProperty& v) { v["a"].SetSigned(1); }, 7},
        {"later map adds members", "82 a1 61 81 a1 78 01 a1 61 81 a1 79 02",
         [](BindingProperty& v) {
             v["a"]["x"].SetSigned(1);
             v["a"]["y"].SetSigned(2);
         },
         13},
        {"later array overwrites from the start", "82 a1 61 92 01 02 a1 61 91 03",
         [](BindingProperty& v) {
             v["a"][0].SetSigned(3);
             v["a"][1].SetSigned(2);
         },
         10},
        {"later array replaces a scalar", "82 a1 61 01 a1 61 91 03", [](BindingProperty& v) { v["a"][0].SetSigned(3); },
         8},
        {"key with NUL names the text before it", "81 a3 61 00 62 01", [](BindingProperty& v) { v["a"].SetSigned(1); },
         6},
    });
}

// The reader finds repeated texts again by their bytes. Texts with a NUL, duplicate keys that
// replace a text, and more distinct texts than the reader keeps at hand must still give the pool
// exactly one entry per distinct text, with no reference left behind by the read.
TEST(MessagePackReaderTest, RepeatedTextsShareOneEntryEach) {
    using namespace std::string_literals;
    {
        SCOPED_TRACE("NUL texts and a replaced text");
        // ["ab", "a\0b", "ab", {"a\0b": "ab", "a": "x", "a": "ab"}]
        uint64_t stop = 0;
        BindingResult decoded =
            Decode(Hex("94 a2 61 62 a3 61 00 62 a2 61 62 83 a3 61 00 62 a2 61 62 a1 61 a1 78 a1 61 a2 61 62"), stop);
        ASSERT_TRUE(decoded.IsOk());
        const BindingProperty& list = decoded.value;
        const std::string none;
        EXPECT_EQ(list.GetElement(0).GetStringOr(none), "ab");
        EXPECT_EQ(list.GetElement(1).GetStringOr(none), "a\0b"s);
        EXPECT_EQ(list.GetElement(2).GetStringOr(none), "ab");
        EXPECT_EQ(list.GetElement(3).GetSize(), 1u);
        EXPECT_EQ(list.GetElement(3).GetMember("a").GetStringOr(none), "ab");
        BindingDocument* document = decoded.value.GetDocument();
        EXPECT_EQ(document->StringCount(), 3u);  // "ab", "a\0b", "a"; "x" left with its value
        EXPECT_EQ(document->FindString("x"), nullptr);
        decoded.value.Clear();
        EXPECT_EQ(document->StringCount(), 0u);
    }
    {
        SCOPED_TRACE("many distinct texts, each repeated");
        BindingProperty value;
        for (int i = 0; i < 1000; ++i) {
            BindingProperty& element = value.AppendElement();
            element["name" + std::to_string(i % 300)].SetString("text" + std::to_string(i % 400));
            element["same"].SetString("text" + std::to_string(i % 7));
        }
        Bytes encoded;
        EncodeMessagePack(encoded, value, nullptr, false);
        uint64_t stop = 0;
        BindingResult decoded = Decode(encoded, stop);
        ASSERT_TRUE(decoded.IsOk());
        EXPECT_TRUE(decoded.value == value);
        BindingDocument* document = decoded.value.GetDocument();
        EXPECT_EQ(document->StringCount(), value.GetDocument()->StringCount());
        decoded.value.Clear();
        EXPECT_EQ(document->StringCount(), 0u);
    }
}

TEST(MessagePackReaderTest, ErrorsCarryTheirPositions) {
    auto none = [](BindingProperty&) {};
    CheckRows({
        {"uint 16 cut", "cd", none, 1, "Invalid MessagePack data. 16-bit integer value at position 1 is truncated."},
        {"uint 8 cut", "cc", none, 1, "Invalid MessagePack data. 8-bit integer value at position 1 is truncated."},
        {"int 32 cut", "d2 00 00 00", none, 1,
         "Invalid MessagePack data. 32-bit integer value at position 1 is truncated."},
        {"float 32 cut", "ca 00", none, 1, "Invalid MessagePack data. 32-bit integer value at position 1 is truncated."},
        {"float 64 cut", "91 cb 00", none, 2,
         "Invalid MessagePack data. 64-bit integer value at position 2 is truncated."},
        {"str 8 length cut", "d9", none, 1, "Invalid MessagePack data. 8-bit integer value at position 1 is truncated."},
        {"string cut", "d9 05 61 62", none, 2, "Invalid MessagePack data. String of size 5 at position 2 is truncated."},
        {"fixstr cut", "81 a1 61 a3 61", none, 4,
         "Invalid MessagePack data. String of size 3 at position 4 is truncated."},
        {"key cut", "81 a5 61", none, 2, "Invalid MessagePack data. String of size 5 at position 2 is truncated."},
        {"str 32 of 4 GiB", "db ff ff ff ff 61", none, 5,
         "Invalid MessagePack data. String of size 4294967295 at position 5 is truncated."},
        {"blob cut", "c4 03 01", none, 2, "Invalid MessagePack data. Raw bytes of size 3 at position 2 are truncated."},
        {"bin 32 of 4 GiB", "92 00 c6 ff ff ff ff", none, 7,
         "Invalid MessagePack data. Raw bytes of size 4294967295 at position 7 are truncated."},
        {"bin 16 length cut", "c5 00", none, 1,
         "Invalid MessagePack data. 16-bit integer value at position 1 is truncated."},
        {"array 32 count cut", "dd 00 00", none, 1,
         "Invalid MessagePack data. 32-bit integer value at position 1 is truncated."},
        {"never-used byte", "c1", none, 1, "Invalid MessagePack data at position 1."},
        {"fixext 1", "d4 01 10", none, 1, "Invalid MessagePack data at position 1."},
        {"fixext 16 in a map", "81 a1 61 d8", none, 4, "Invalid MessagePack data at position 4."},
        {"ext 8", "c7 00 06", none, 1, "Invalid MessagePack data at position 1."},
        {"ext 32", "91 c9 00 00 00 00 06", none, 2, "Invalid MessagePack data at position 2."},
        {"timestamp 32", "d6 ff 5a 4a f6 a5", none, 1, "Invalid MessagePack data at position 1."},
        {"integer key", "81 01 01", none, 2, "Invalid MessagePack data at position 2. Map keys must be strings."},
        {"map key", "81 80 01", none, 2, "Invalid MessagePack data at position 2. Map keys must be strings."},
        {"nil key", "82 a1 61 01 c0 01", none, 5, "Invalid MessagePack data at position 5. Map keys must be strings."},
        {"never-used byte as key", "81 c1", none, 2,
         "Invalid MessagePack data at position 2. Map keys must be strings."},
    });
}

Bytes Nested(size_t depth, uint8_t opener) {
    Bytes bytes(depth, opener);
    if (opener == 0x81) {  // each level: {"": ...}
        bytes.clear();
        for (size_t i = 0; i < depth; ++i) {
            bytes.push_back(0x81);
            bytes.push_back(0xa0);
        }
    }
    bytes.push_back(0x01);
    return bytes;
}

TEST(MessagePackReaderTest, NestingIsLimited) {
    constexpr size_t kLimit = MessagePackReader::kMaxDepth;
    for (uint8_t opener : {uint8_t{0x91}, uint8_t{0x81}}) {
        SCOPED_TRACE(opener);
        uint64_t stop;
        Bytes atLimit = Nested(kLimit, opener);
        BindingResult ok = Decode(atLimit, stop);
        ASSERT_TRUE(ok.IsOk()) << ok.GetErrorMessage();
        EXPECT_EQ(stop, atLimit.size());
        Bytes encoded;
        ASSERT_TRUE(EncodeMessagePack(encoded, ok.value, nullptr, false));
        EXPECT_EQ(encoded, atLimit);

        Bytes beyond = Nested(kLimit + 1, opener);
        BindingResult failed = Decode(beyond, stop);
        EXPECT_FALSE(failed.IsOk());
        uint64_t position = opener == 0x91 ? kLimit + 1 : 2 * kLimit + 1;
        EXPECT_EQ(stop, position);
        EXPECT_EQ(failed.GetErrorMessage(), "Invalid MessagePack data at position " + std::to_string(position) +
                                                ". Containers are nested deeper than 10000 levels.");
    }
    // Empty containers do not count: they are complete when opened.
    Bytes deepEmpty = Nested(kLimit, 0x91);
    deepEmpty.back() = 0x90;
    uint64_t stop;
    EXPECT_TRUE(Decode(deepEmpty, stop).IsOk());
    // A megabyte of openers fails quickly and cleanly.
    Bytes flood(1 << 20, 0x91);
    EXPECT_FALSE(Decode(flood, stop).IsOk());
}

// A value holding every kind and every length class, for the truncation and round-trip tests.
BindingProperty MixedValue() {
    BindingProperty v;
    v["bool"].SetBool(true);
    v["negative"].SetSigned(-70000);
    v["small"].SetSigned(-3);
    v["big"].SetUnsigned(UINT64_MAX);
    v["u16"].SetUnsigned(1000);
    v["float"].SetFloat(0.1);
    v["single"].SetFloat(2.5);
    v["text"].SetString(std::string(40, 't'));
    v["long"].SetString(std::string(300, 'l'));
    v["blob"].SetBlob(Bytes{1, 2, 3});
    v["list"][0].SetSigned(1);
    v["list"][1];
    v["list"][2]["inner"].SetString("x");
    v["list"][3].MakeCollection();
    v["list"][19].SetSigned(300);
    v["empty"].MakeStructure();
    return v;
}

TEST(MessagePackReaderTest, EveryTruncationFailsCleanlyOrKeepsAPrefix) {
    Bytes whole;
    ASSERT_TRUE(EncodeMessagePack(whole, MixedValue(), nullptr, false));
    uint64_t stop;
    BindingResult full = Decode(whole, stop);
    ASSERT_TRUE(full.IsOk());
    EXPECT_EQ(stop, whole.size());
    EXPECT_EQ(full.value, MixedValue());

    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        Bytes prefix(whole.begin(), whole.begin() + static_cast<long>(length));
        BindingResult partial = Decode(prefix, stop);
        EXPECT_LE(stop, length);
        if (partial.IsOk()) {
            // Cut between values: the containers keep what they received.
            EXPECT_EQ(stop, length);
            EXPECT_FALSE(partial.value == full.value);
        } else {
            EXPECT_EQ(partial.GetErrorMessage().rfind("Invalid MessagePack data", 0), 0u)
                << partial.GetErrorMessage();
        }
    }
}

// Random bytes and random mutations of valid input: never a crash, always a clean answer.
TEST(MessagePackReaderTest, RandomInputNeverCrashes) {
    std::mt19937 random(12345);
    Bytes valid;
    ASSERT_TRUE(EncodeMessagePack(valid, MixedValue(), nullptr, false));
    for (int round = 0; round < 20000; ++round) {
        Bytes input;
        if (round % 2 == 0) {
            input.resize(random() % 48);
            for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
        } else {
            input = valid;
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips) {
                input[random() % input.size()] = static_cast<uint8_t>(random());
            }
        }
        uint64_t stop;
        BindingResult result = Decode(input, stop);
        ASSERT_LE(stop, input.size());
        if (!result.IsOk()) {
            ASSERT_FALSE(result.GetErrorMessage().empty());
        }
    }
}

TEST(MessagePackReaderTest, RoundTripThroughTheWriter) {
    static const StaticType kType(0x5151);
    BindingProperty value = MixedValue();
    Bytes encoded;
    ASSERT_TRUE(EncodeMessagePack(encoded, value, nullptr, false));
    uint64_t stop;
    EXPECT_EQ(Decode(encoded, stop).value, value);

    // The documented exceptions: small unsigned values come back signed, enums as numbers.
    BindingProperty changed;
    changed[0].SetUnsigned(5);
    changed[1].SetEnum({-7, &kType});
    ASSERT_TRUE(EncodeMessagePack(encoded, changed, nullptr, false));
    BindingProperty expected;
    expected[0].SetSigned(5);
    expected[1].SetSigned(-7);
    EXPECT_EQ(Decode(encoded, stop).value, expected);
}

TEST(MessagePackReaderTest, DecodeIntoReplacesTheResult) {
    BindingResult result;
    result.value["old"].SetSigned(1);
    result.ok = false;
    uint64_t stop = 0;
    Bytes input = Hex("81 a1 61 01");
    DecodeMessagePackInto(result, stop, input.data(), input.size());
    EXPECT_TRUE(result.IsOk());
    EXPECT_EQ(stop, 4u);
    BindingProperty expected;
    expected["a"].SetSigned(1);
    EXPECT_EQ(result.value, expected);

    input = Hex("c1");
    DecodeMessagePackInto(result, stop, input.data(), input.size());
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetErrorMessage(), "Invalid MessagePack data at position 1.");
}

TEST(MessagePackReaderTest, RecognisesContainers) {
    struct ContainerRow {
        const char* input;
        bool expected;
    };
    const ContainerRow rows[] = {
        {"90", true}, {"80", true},  {"8f", true},  {"9f", true},  {"dc", true},  {"dd", true}, {"de", true},
        {"df", true}, {"a0", false}, {"c0", false}, {"7f", false}, {"db", false}, {"e0", false}, {"", false},
    };
    for (const ContainerRow& row : rows) {
        SCOPED_TRACE(row.input);
        Bytes bytes = Hex(row.input);
        EXPECT_EQ(IsMessagePackContainer(bytes.data(), bytes.size()), row.expected);
    }
    EXPECT_FALSE(IsMessagePackContainer(nullptr, 4));
}

}  // namespace
}  // namespace Vesk
