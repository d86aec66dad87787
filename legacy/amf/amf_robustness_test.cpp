// Hostile input to the AMF readers: every truncation of valid messages, random and mutated
// inputs, nesting bombs and counts far beyond the input. Nothing may crash, hang, leak or allocate
// beyond a small multiple of the input; the sanitizer build runs the same tests.
#include <gtest/gtest.h>

#include <random>

#include "legacy/amf/amf_binding.h"
#include "legacy/amf/amf_reader.h"
#include "legacy/amf/amf_writer.h"
#include "legacy/amf/testing/amf_test_util.h"

namespace Vesk::AMF {
namespace {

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
        (void)AmfValueToBindingProperty(value);
        (void)value.ToAmf0();
        writer.WriteAmf0(value);
    }
}

std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* hex : {
             "0A 23 03 43 03 61 03 62 04 01 04 02 0A 01 04 03 04 04",
             "0A 0B 01 03 78 04 01 00 04 02 01",
             "09 05 03 6B 04 07 01 04 01 04 02",
             "0D 05 00 FF FF FF FE 00 00 00 01",
             "10 05 00 03 2A 04 01 06 03 61",
             "11 05 00 04 01 06 03 78 04 00 03",
             "08 01 40 8F 40 00 00 00 00 00 08 00",
             "0C 07 01 02 03",
         })
        seeds.push_back(Hex(hex));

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
    seeds.push_back(writer.TakeOutput());
    return seeds;
}

TEST(AmfRobustness, EveryTruncationOfValidMessages)
{
    Testing::LogCapture quiet;
    for (const auto& seed : Seeds()) {
        for (size_t length = 0; length <= seed.size(); ++length) {
            SCOPED_TRACE(length);
            const std::vector<uint8_t> cut(seed.begin(), seed.begin() + static_cast<long>(length));
            Exercise(cut, false);
            Exercise(cut, true);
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
            input = seeds[random() % seeds.size()];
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

TEST(AmfRobustness, NestingBombsEndTheRead)
{
    Testing::LogCapture capture;
    struct Row {
        const char* name;
        const char* unit;
        bool amf3;
    };
    const Row rows[] = {
        {"amf3 arrays", "09 03 01", true},
        {"amf3 objects", "0A 0B 01 03 61", true},
        {"amf3 vectors of objects", "10 03 00 01", true},
        {"amf3 dictionaries", "11 03 00 04 01", true},
        {"amf0 strict arrays", "0A 00 00 00 01", false},
        {"amf0 objects", "03 00 01 61", false},
        {"amf0 ecma arrays", "08 00 00 00 01 00 01 61", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto unit = Hex(row.unit);
        std::vector<uint8_t> bomb;
        for (int i = 0; i < 100000; ++i)
            bomb.insert(bomb.end(), unit.begin(), unit.end());
        AmfReader reader(bomb.data(), bomb.size());
        const AmfValue value = row.amf3 ? AmfValue(reader.ReadAmf3()) : reader.ReadAmf0();
        EXPECT_TRUE(reader.Stopped());
        EXPECT_TRUE(reader.AtEnd());
        (void)AmfValueToBindingProperty(value);
        AmfWriter writer;
        writer.WriteAmf0(value);
    }
    EXPECT_TRUE(capture.Contains("AMF: Values nested deeper than 256 levels"));

    // AMF0 and AMF3 nesting count together.
    std::vector<uint8_t> mixed;
    for (int i = 0; i < 200; ++i)
        mixed.insert(mixed.end(), {0x03, 0x00, 0x01, 0x61});
    mixed.push_back(0x11);
    for (int i = 0; i < 100; ++i)
        mixed.insert(mixed.end(), {0x09, 0x03, 0x01});
    AmfReader reader(mixed.data(), mixed.size());
    (void)reader.ReadAmf0();
    EXPECT_TRUE(reader.Stopped());
}

TEST(AmfRobustness, CountsBeyondTheInputAllocateNothingLarge)
{
    struct Row {
        const char* name;
        const char* input;
        bool amf3;
    };
    const Row rows[] = {
        {"amf0 strict array", "0A FF FF FF FF 01 01", false},
        {"amf0 ecma array", "08 FF FF FF FF 00 01 61 01 01", false},
        {"amf0 long string", "0C FF FF FF FF 61", false},
        {"amf3 array", "09 FF FF FF FF 01 04 01", true},
        {"amf3 string", "06 FF FF FF FF 61", true},
        {"amf3 byte array", "0C FF FF FF FF 61", true},
        {"amf3 vector of int", "0D FF FF FF FF 00 00 00 00 01", true},
        {"amf3 vector of double", "0F FF FF FF FF 00", true},
        {"amf3 vector of object", "10 FF FF FF FF 00 01 04 01", true},
        {"amf3 dictionary", "11 FF FF FF FF 00 04 01 04 02", true},
        {"amf3 sealed member count", "0A FF FF FF F3 01 03 61 04 01", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto bytes = Hex(row.input);
        AmfReader reader(bytes.data(), bytes.size());
        const AmfValue value = row.amf3 ? AmfValue(reader.ReadAmf3()) : reader.ReadAmf0();
        // Containers hold at most one element per input byte.
        const Amf3Item& item = value.amf3;
        size_t count = 0;
        if (auto array = item.AsArray())
            count = array->dense.size();
        else if (auto ints = item.AsVectorInt())
            count = ints->size();
        else if (auto doubles = item.AsVectorDouble())
            count = doubles->size();
        else if (auto objects = item.AsVectorObject())
            count = objects->size();
        else if (auto bytesRead = item.AsByteArray())
            count = bytesRead->size();
        else if (auto object = item.AsObject())
            count = object->GetClass()->sealedNames.size();
        else if (auto strict = value.amf0.AsStrictArray())
            count = strict->size();
        EXPECT_LE(count, bytes.size());
    }
}

}  // namespace
}  // namespace Vesk::AMF
