// Hostile input to the AMF readers: every truncation of valid messages, random and mutated
// inputs, and a table of crafted attacks (nesting bombs, counts far beyond the input, references
// that expand exponentially, unknown externalizable forms). Each ends in a clear error, fast and
// without allocating beyond a small multiple of the input; normal large messages still read whole.
// The sanitizer build runs the same tests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

#include "legacy/amf/amf_binding.h"
#include "legacy/amf/amf_limits.h"
#include "legacy/amf/amf_reader.h"
#include "legacy/amf/amf_writer.h"
#include "legacy/amf/testing/amf_test_util.h"

namespace Vesk::AMF {
namespace {

using Testing::DoublingGraph;
using Testing::Hex;

// Reads everything, then pushes the result through every consumer of read values.
void Exercise(const std::vector<uint8_t>& bytes, bool amf3)
{
    AmfReader reader(bytes.data(), bytes.size());
    AmfWriter writer;
    int guard = 0;
    while (!reader.AtEnd()) {
        ASSERT_LT(++guard, 1 << 20) << "the reader made no progress";
        const uint64_t before = reader.Position();
        const AmfValue value = amf3 ? AmfValue(reader.ReadAmf3()) : reader.ReadAmf0();
        ASSERT_GT(reader.Position(), before);
        ASSERT_EQ(reader.Failed(), !reader.Error().empty());
        (void)AmfValueToBindingProperty(value);
        (void)value.ToAmf0();
        writer.WriteAmf0(value);
    }
}

struct Seed {
    std::vector<uint8_t> bytes;
    bool amf3;
};

std::vector<Seed> Seeds()
{
    std::vector<Seed> seeds;
    for (const char* hex : {
             "0A 23 03 43 03 61 03 62 04 01 04 02 0A 01 04 03 04 04",
             "0A 0B 01 03 78 04 01 00 04 02 01",
             "09 05 03 6B 04 07 01 04 01 04 02",
             "0D 05 00 FF FF FF FE 00 00 00 01",
             "10 05 00 03 2A 04 01 06 03 61",
             "11 05 00 04 01 06 03 78 04 00 03",
             "08 01 40 8F 40 00 00 00 00 00 08 00",
             "0C 07 01 02 03",
             "0B 07 3C 61 2F",                                              // XML
             "0A 07 43 66 6C 65 78 2E 6D 65 73 73 61 67 69 6E 67 2E 69 6F 2E 41 72 72 61 79 43 6F 6C 6C 65 "
             "63 74 69 6F 6E 09 03 01 04 05",                               // ArrayCollection [5]
             "0A 07 07 44 53 4B 83 02 06 03 61 0C 21 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
             "01 06 03 62 00",                                              // DSK with a UUID id
         })
        seeds.push_back({Hex(hex), true});
    seeds.push_back({Hex("08 00 00 00 00 00 01 61 00 3F F0 00 00 00 00 00 00 00 00 09"), false});  // count 0
    seeds.push_back({Hex("0F 00 00 00 03 3C 61 2F"), false});  // XML document
    seeds.push_back({Hex("0B 40 8F 40 00 00 00 00 00 00 00"), false});

    // A written message with every kind of value and references between them.
    auto traits = std::make_shared<Amf3Traits>();
    traits->className = "fuzz.Seed";
    traits->AddSealed("a");
    traits->AddSealed("b");
    traits->dynamic = true;
    Amf3Item root = MakeAmf3Array(4);
    Amf3Item object = MakeAmf3Object(traits);
    object.AsObject()->SetMember("a", MakeAmf3String(std::string("text")));
    object.AsObject()->SetMember("b", Amf3Item::Double(2.5));
    object.AsObject()->dynamicMembers["d"] = Amf3Item::Date(77);
    root.AsArray()->dense[0] = object;
    root.AsArray()->dense[1] = object;
    root.AsArray()->dense[2] = MakeAmf3ByteArray(3);
    auto dictionary = std::make_shared<Amf3Dictionary>();
    dictionary->entries[Amf3Item::Integer(1)] = object;
    root.AsArray()->dense[3] = Amf3Item::FromPayload(Amf3Type::Dictionary, PayloadRef(dictionary));
    root.AsArray()->associative["v"] = Amf3Item::FromPayload(
        Amf3Type::VectorDouble, PayloadRef(std::make_shared<std::vector<double>>(2, 1.0)));

    Amf0Item command = MakeAmf0Object();
    command.AsObject()->className = "fuzz.Typed";
    command.AsObject()->SetMember("n", Amf0Item::Number(1));
    command.AsObject()->SetMember("s", MakeAmf0String("x"));
    command.AsObject()->SetMember("amf3", AmfValue(root));
    Amf0Item array = MakeAmf0EcmaArray();
    (*array.AsEcmaArray())["k"] = Amf0Item::Date(5);
    Amf0Item strict = MakeAmf0StrictArray(2);
    (*strict.AsStrictArray())[0] = command;
    (*strict.AsStrictArray())[1] = array;

    AmfWriter writer;
    writer.WriteAmf0(MakeAmf0String("_result"));
    writer.WriteAmf0(Amf0Item::Number(1));
    writer.WriteAmf0(strict);
    writer.WriteAmf0(command);
    writer.WriteAmf0(AmfValue(root));
    seeds.push_back({writer.TakeOutput(), false});
    return seeds;
}

// Reads count values (or until the read fails); the values' descriptions.
std::string ReadValues(AmfReader& reader, bool amf3, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && !reader.Failed(); ++i)
        text += (i ? " | " : "") + (amf3 ? Testing::Describe(reader.ReadAmf3()) : Testing::Describe(reader.ReadAmf0()));
    return text;
}

TEST(AmfRobustness, EveryTruncationOfValidMessagesFails)
{
    Testing::LogCapture quiet;
    for (const auto& seed : Seeds()) {
        SCOPED_TRACE(Testing::ToHex(seed.bytes).substr(0, 60));
        size_t count = 0;
        {
            AmfReader whole(seed.bytes.data(), seed.bytes.size());
            while (!whole.AtEnd()) {
                (void)(seed.amf3 ? AmfValue(whole.ReadAmf3()) : whole.ReadAmf0());
                ++count;
            }
            ASSERT_FALSE(whole.Failed()) << whole.Error();
        }
        for (size_t length = 0; length < seed.bytes.size(); ++length) {
            SCOPED_TRACE(length);
            const std::vector<uint8_t> cut(seed.bytes.begin(), seed.bytes.begin() + static_cast<long>(length));
            AmfReader reader(cut.data(), cut.size());
            const std::string read = ReadValues(reader, seed.amf3, count);
            // A cut value is never completed with invented bytes: the read fails and says so.
            ASSERT_TRUE(reader.Failed()) << read;
            EXPECT_TRUE(reader.Error().find("The input ends inside a value at byte") == 0 ||
                        reader.Error().find("A count of ") == 0)
                << reader.Error();
            EXPECT_TRUE(reader.AtEnd());
            Exercise(cut, seed.amf3);
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(AmfRobustness, RandomAndMutatedInputs)
{
    Testing::LogCapture quiet;
    std::mt19937 random(20240611);
    const auto seeds = Seeds();
    auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> input;
        if (round % 4 == 0) {
            input.resize(random() % 64);
            for (auto& b : input)
                b = byte();
        } else {
            input = seeds[random() % seeds.size()].bytes;
            const int edits = 1 + static_cast<int>(random() % 6);
            for (int e = 0; e < edits && !input.empty(); ++e) {
                const size_t at = random() % input.size();
                switch (random() % 4) {
                case 0:
                    input[at] = byte();
                    break;
                case 1:
                    input.insert(input.begin() + static_cast<long>(at), byte());
                    break;
                case 2:
                    input.erase(input.begin() + static_cast<long>(at));
                    break;
                default:
                    input[at] ^= static_cast<uint8_t>(1u << (random() % 8));
                    break;
                }
            }
        }
        SCOPED_TRACE(round);
        Exercise(input, round % 2 == 0);
        Exercise(input, round % 2 == 1);
        if (HasFatalFailure())
            return;
    }
}

std::vector<uint8_t> Repeat(const char* hex, int times, std::vector<uint8_t> prefix = {})
{
    const auto unit = Hex(hex);
    for (int i = 0; i < times; ++i)
        prefix.insert(prefix.end(), unit.begin(), unit.end());
    return prefix;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> bytes;
    for (const auto& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// AMF0 objects nested levels deep, each holding the level below as "a" and again by reference as
// "b": the AMF0 form of the doubling graph.
std::vector<uint8_t> Amf0DoublingGraph(int levels)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < levels; ++i)
        bytes.insert(bytes.end(), {0x03, 0x00, 0x01, 0x61});
    bytes.insert(bytes.end(), {0x03, 0x00, 0x00, 0x09});
    for (int i = levels - 1; i >= 0; --i)
        bytes.insert(bytes.end(), {0x00, 0x01, 0x62, 0x07, 0x00, static_cast<uint8_t>(i + 1), 0x00, 0x00, 0x09});
    return bytes;
}

TEST(AmfRobustness, HostileInputsEndFastInClearErrors)
{
    Testing::LogCapture quiet;
    const std::string longText(60000, 'x');
    std::vector<uint8_t> longString = {0x06, 0x80 | 0x07, 0x80 | 0x29, 0x41};  // U29 of 60000 << 1 | 1
    longString.insert(longString.end(), longText.begin(), longText.end());

    struct Row {
        const char* name;
        std::vector<uint8_t> input;
        bool amf3;
        const char* error;  // how the error begins
    };
    const Row rows[] = {
        // Nesting deeper than the stack allows.
        {"amf3 arrays", Repeat("09 03 01", 100000), true, "Values are nested deeper than 256 levels."},
        {"amf3 objects", Repeat("0A 0B 01 03 61", 100000), true, "Values are nested deeper than 256 levels."},
        {"amf3 vectors of objects", Repeat("10 03 00 01", 100000), true, "Values are nested deeper"},
        {"amf3 dictionaries", Repeat("11 03 00 04 01", 100000), true, "Values are nested deeper"},
        {"amf0 strict arrays", Repeat("0A 00 00 00 01", 100000), false, "Values are nested deeper"},
        {"amf0 objects", Repeat("03 00 01 61", 100000), false, "Values are nested deeper"},
        {"amf0 ecma arrays", Repeat("08 00 00 00 01 00 01 61", 100000), false, "Values are nested deeper"},
        {"amf0 and amf3 count together", Concat({Repeat("03 00 01 61", 200), Hex("11"), Repeat("09 03 01", 100)}),
         false, "Values are nested deeper"},
        // Counts and lengths far beyond the input.
        {"amf0 strict array", Hex("0A FF FF FF FF 01 01"), false, "A count of 4294967295 at byte 5 exceeds the 2"},
        {"amf0 long string", Hex("0C FF FF FF FF 61"), false, "The input ends inside a value at byte 5 of 6."},
        {"amf3 array", Hex("09 FF FF FF FF 01 04 01"), true, "A count of 268435455 at byte 5 exceeds"},
        {"amf3 string", Hex("06 FF FF FF FF 61"), true, "The input ends inside a value at byte 5"},
        {"amf3 byte array", Hex("0C FF FF FF FF 61"), true, "The input ends inside a value at byte 5"},
        {"amf3 vector of int", Hex("0D 07 00 00 00 00 00 01"), true, "A count of 3 at byte 3 exceeds the 5"},
        {"amf3 vector of double", Hex("0F FF FF FF FF 00"), true, "A count of 268435455 at byte 6"},
        {"amf3 vector of object", Hex("10 FF FF FF FF 00 01 04 01"), true, "A count of 268435455"},
        {"amf3 dictionary", Hex("11 FF FF FF FF 00 04 01 04 02"), true, "A count of 268435455"},
        {"amf3 sealed member count", Hex("0A FF FF FF F3 01 03 61 04 01"), true, "A count of 33554431 at byte 5"},
        // References that make a small message a huge tree.
        {"amf0 array of amf3 references to a doubling graph",
         Concat({Hex("0A 00 00 00 0C 11"), DoublingGraph(19), Repeat("11 09 00", 11)}), false,
         "The values expand to more than 524425 items through references (a message of 137 bytes)."},
        {"amf3 array of references to a doubling graph that fits once",
         Concat({Hex("09 19 01"), DoublingGraph(18, 1), Repeat("09 02", 11)}), true, "The values expand to more than"},
        {"a doubling graph of 40 levels", DoublingGraph(40), true, "The values expand to more than"},
        {"amf0 doubling graph", Amf0DoublingGraph(30), false, "The values expand to more than"},
        {"a long string referred to many times", Concat({Hex("09 82 80 01 01"), longString, Repeat("06 00", 16383)}),
         true, "The values expand to more than"},
        {"a byte array referred to many times",
         Concat({Hex("09 82 80 01 01 0C 81 80 01"), std::vector<uint8_t>(8192, 0x55), Repeat("0C 02", 16383)}), true,
         "The values expand to more than"},
        {"objects of a class with a long member name",
         Concat({Hex("09 82 80 01 01 0A 13 01 81 80 01"), std::vector<uint8_t>(8192, 0x6E), Hex("04 01"),
                 Repeat("0A 01 04 01", 16383)}),
         true, "The values expand to more than"},
        // Forms nobody can read without knowing them.
        {"unknown externalizable class", Hex("0A 07 07 61 2E 58 04 01"), true,
         "The externalizable class 'a.X' cannot be read: its form is not known."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto start = std::chrono::steady_clock::now();
        AmfReader reader(row.input.data(), row.input.size());
        const AmfValue value = row.amf3 ? AmfValue(reader.ReadAmf3()) : reader.ReadAmf0();
        (void)AmfValueToBindingProperty(value);
        (void)value.ToAmf0();
        AmfWriter writer;
        writer.WriteAmf0(value);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(reader.Failed());
        EXPECT_EQ(reader.Error().rfind(row.error, 0), 0u) << reader.Error();
        EXPECT_TRUE(reader.AtEnd());
        EXPECT_LT(seconds, 0.25);
    }
}

TEST(AmfRobustness, NormalLargeMessagesReadWhole)
{
    // 600000 integers in an AMF3 array inside an AMF0 array, translated to AMF0 while reading and
    // converted afterwards: more items than a budget of 2^19 per conversion held, every one kept.
    constexpr size_t kCount = 600000;
    Amf3Item numbers = MakeAmf3Array(kCount);
    for (size_t i = 0; i < kCount; ++i)
        numbers.AsArray()->dense[i] = Amf3Item::Integer(static_cast<int32_t>(i));
    AmfWriter amf3;
    amf3.WriteAmf3(numbers);
    const std::vector<uint8_t> bytes = Concat({Hex("0A 00 00 00 01 11"), amf3.Output()});
    {
        AmfReader reader(bytes.data(), bytes.size());
        const AmfValue value = reader.ReadAmf0();
        ASSERT_FALSE(reader.Failed()) << reader.Error();
        const auto elements = value.amf0.AsStrictArray();
        ASSERT_TRUE(elements && elements->size() == 1);
        const auto translated = (*elements)[0].AsEcmaArray();
        ASSERT_TRUE(translated);
        ASSERT_EQ(translated->size(), kCount);
        EXPECT_EQ(translated->at("599999").GetNumber(), 599999.0);
    }
    {
        AmfReader reader(bytes.data() + 6, bytes.size() - 6);
        const BindingProperty converted = AmfValueToBindingProperty(AmfValue(reader.ReadAmf3()));
        ASSERT_FALSE(reader.Failed()) << reader.Error();
        ASSERT_EQ(converted.GetSize(), kCount);
        EXPECT_EQ(converted.GetElement(kCount - 1).GetSignedOr(0), 599999);
    }

    // Two thousand records sharing one object of fifty members: references a service really sends.
    auto recordClass = std::make_shared<Amf3Traits>();
    recordClass->className = "test.Record";
    recordClass->AddSealed("id");
    recordClass->AddSealed("shared");
    auto sharedClass = std::make_shared<Amf3Traits>();
    sharedClass->className = "test.Shared";
    for (int i = 0; i < 50; ++i)
        sharedClass->AddSealed("field" + std::to_string(i));
    Amf3Item shared = MakeAmf3Object(sharedClass);
    for (int i = 0; i < 50; ++i)
        shared.AsObject()->SetMember("field" + std::to_string(i), MakeAmf3String("value " + std::to_string(i)));
    Amf3Item records = MakeAmf3Array(2000);
    for (size_t i = 0; i < 2000; ++i) {
        Amf3Item record = MakeAmf3Object(recordClass);
        record.AsObject()->SetMember("id", Amf3Item::Integer(static_cast<int32_t>(i)));
        record.AsObject()->SetMember("shared", shared);
        records.AsArray()->dense[i] = record;
    }
    AmfWriter writer;
    writer.WriteAmf3(records);
    AmfReader reader(writer.Output().data(), writer.Output().size());
    const AmfValue value(reader.ReadAmf3());
    ASSERT_FALSE(reader.Failed()) << reader.Error();
    EXPECT_GT(reader.Expansion(), 100000u);
    const BindingProperty converted = AmfValueToBindingProperty(value);
    ASSERT_EQ(converted.GetSize(), 2000u);
    EXPECT_EQ(converted.GetElement(1999).GetMember("shared").GetMember("field49").GetStringOr(EmptyText()), "value 49");
}

}  // namespace
}  // namespace Vesk::AMF
