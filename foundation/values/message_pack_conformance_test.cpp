// Outside checks of the MessagePack reader and writer: every case of the public msgpack-test-suite
// (npm package "msgpack-test-suite") is decoded, and random values are exchanged with msgpack-c in
// both directions.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <msgpack.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/message_pack_reader.h"
#include "foundation/values/message_pack_writer.h"
#include "test-support/source_root.h"

namespace Vesk {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kNoText;

// "c4-02-00-ff" -> bytes.
Bytes DashedHex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i < text.size(); i += 3) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

bool SameNumber(const BindingProperty& value, const rapidjson::Value& expected) {
    if (!value.IsNumber() || !expected.IsNumber()) return false;
    if (expected.IsInt64() && value.GetKind() != BindingPropertyKind::Float) {
        return value.IsUnsigned() ? expected.GetInt64() >= 0 && value.GetUnsignedOr(0) == expected.GetUint64()
                                  : value.GetSignedOr(0) == expected.GetInt64();
    }
    return value.GetNumberOr(NAN) == expected.GetDouble();
}

// Compares a decoded value with the suite's JSON form of it.
bool Matches(const BindingProperty& value, const rapidjson::Value& expected) {
    if (expected.IsNull()) return value.IsEmpty();
    if (expected.IsBool()) return value.IsBool() && value.GetBoolOr(!expected.GetBool()) == expected.GetBool();
    if (expected.IsNumber()) return SameNumber(value, expected);
    if (expected.IsString()) return value.IsString() && value.GetStringOr(kNoText) == expected.GetString();
    if (expected.IsArray()) {
        if (!value.IsCollection() || value.GetSize() != expected.Size()) return false;
        for (rapidjson::SizeType i = 0; i < expected.Size(); ++i) {
            if (!Matches(value.GetElement(i), expected[i])) return false;
        }
        return true;
    }
    if (!value.IsStructure() || value.GetSize() != expected.MemberCount()) return false;
    for (const auto& member : expected.GetObject()) {
        if (!value.HasMember(member.name.GetString())) return false;
        if (!Matches(value.GetMember(member.name.GetString()), member.value)) return false;
    }
    return true;
}

// A case's expectation: the kind named by its key other than "msgpack".
bool MatchesCase(const BindingProperty& value, const rapidjson::Value& testCase, std::string& what) {
    if (testCase.HasMember("bignum")) {
        what = "bignum";
        const std::string text = testCase["bignum"].GetString();
        if (value.GetKind() == BindingPropertyKind::Signed) return std::to_string(value.GetSignedOr(0)) == text;
        if (value.IsUnsigned()) return std::to_string(value.GetUnsignedOr(0)) == text;
        return value.IsFloat() && value.GetDoubleOr(0) == std::strtod(text.c_str(), nullptr);
    }
    if (testCase.HasMember("binary")) {
        what = "binary";
        static const Bytes kNone;
        return value.GetKind() == BindingPropertyKind::Blob &&
               value.GetBlobOr(kNone) == DashedHex(testCase["binary"].GetString());
    }
    for (const char* key : {"nil", "bool", "number", "string", "array", "map"}) {
        if (testCase.HasMember(key)) {
            what = key;
            return Matches(value, testCase[key]);
        }
    }
    what = "unknown";
    return false;
}

std::string SuitePath() {
    if (const char* path = std::getenv("VESK_MSGPACK_TEST_SUITE")) return path;
    return Testing::SourceRoot() + "/build/npm/node_modules/msgpack-test-suite/dist/msgpack-test-suite.json";
}

TEST(MessagePackConformanceTest, DecodesThePublicTestSuite) {
    const std::string path = SuitePath();
    std::ifstream file(path);
    if (!file) {
        GTEST_SKIP() << "msgpack-test-suite not found at " << path
                     << " (install it with: npm install --prefix build/npm msgpack-test-suite@1.0.0,"
                        " or point VESK_MSGPACK_TEST_SUITE at its dist/msgpack-test-suite.json)";
    }
    std::stringstream text;
    text << file.rdbuf();
    rapidjson::Document suite;
    suite.Parse(text.str().c_str());
    ASSERT_FALSE(suite.HasParseError());
    ASSERT_TRUE(suite.IsObject());

    int encodings = 0;
    int refused = 0;
    const rapidjson::Value& groups = suite;  // const iterators: one comparison operator for clang
    for (const auto& group : groups.GetObject()) {
        for (const auto& testCase : group.value.GetArray()) {
            // Extension types (timestamps included) have no value form: they must be refused.
            bool refusedType = testCase.HasMember("ext") || testCase.HasMember("timestamp");
            for (const auto& encoding : testCase["msgpack"].GetArray()) {
                const std::string hex = encoding.GetString();
                SCOPED_TRACE(std::string(group.name.GetString()) + " " + hex);
                Bytes input = DashedHex(hex);
                uint64_t stop = 0;
                BindingResult result = DecodeMessagePack(input.data(), input.size(), stop);
                ++encodings;
                if (refusedType) {
                    ++refused;
                    EXPECT_FALSE(result.IsOk());
                    EXPECT_EQ(result.GetErrorMessage(), "Invalid MessagePack data at position 1.");
                    EXPECT_EQ(stop, 1u);
                    continue;
                }
                ASSERT_TRUE(result.IsOk()) << result.GetErrorMessage();
                EXPECT_EQ(stop, input.size());
                std::string what;
                EXPECT_TRUE(MatchesCase(result.value, testCase, what)) << "expected " << what;
            }
        }
    }
    EXPECT_GT(encodings, 200);
    EXPECT_GT(refused, 20);
}

// ---- msgpack-c cross-check

class RandomValues {
public:
    explicit RandomValues(uint32_t seed) : random(seed) {}

    void Fill(BindingProperty& value, int depth) {
        switch (Pick(depth < 4 ? 11 : 9)) {
            case 0: break;  // empty
            case 1: value.SetBool(Pick(2) == 1); break;
            case 2: value.SetSigned(RandomInteger()); break;
            case 3: value.SetUnsigned(static_cast<uint64_t>(RandomInteger())); break;
            case 4: value.SetFloat(RandomDouble()); break;
            case 5:
            case 6: value.SetString(RandomText(Pick(4) == 0 ? 300 : 40)); break;
            case 7: {
                std::string text = RandomText(Pick(4) == 0 ? 70000 : 20);
                value.SetBlob(Bytes(text.begin(), text.end()));
                break;
            }
            case 8: value.SetFloat(static_cast<float>(RandomDouble())); break;
            case 9: {
                value.MakeCollection();
                for (size_t i = 0, n = Pick(Pick(8) == 0 ? 40 : 6); i < n; ++i) Fill(value[i], depth + 1);
                break;
            }
            default: {
                value.MakeStructure();
                for (size_t i = 0, n = Pick(Pick(8) == 0 ? 40 : 6); i < n; ++i) {
                    Fill(value[RandomText(Pick(3) == 0 ? 40 : 6)], depth + 1);
                }
                break;
            }
        }
    }

private:
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); }
    int64_t RandomInteger() {
        // Mostly near the boundaries of the encodings.
        static const int64_t kEdges[] = {0, 1, 31, 32, 127, 128, 255, 256, 32767, 32768, 65535, 65536,
                                         INT32_MAX, int64_t{INT32_MAX} + 1, INT64_MAX};
        uint64_t edge = static_cast<uint64_t>(kEdges[Pick(std::size(kEdges))]) + Pick(3) - 1;
        return static_cast<int64_t>(Pick(2) == 0 ? edge : 0 - edge);
    }
    double RandomDouble() {
        switch (Pick(6)) {
            case 0: return NAN;
            case 1: return Pick(2) == 0 ? INFINITY : -INFINITY;
            case 2: return std::ldexp(1.0, static_cast<int>(Pick(2000)) - 1000);
            default: return std::uniform_real_distribution<double>(-1e6, 1e6)(random);
        }
    }
    std::string RandomText(size_t maxLength) {
        std::string text(Pick(maxLength + 1), '\0');
        for (char& c : text) c = static_cast<char>(Pick(Pick(5) == 0 ? 256 : 26) + (Pick(5) == 0 ? 0 : 'a'));
        for (char& c : text) {
            if (c == '\0') c = 'z';  // keys and texts stay NUL-free, so names keep all their bytes
        }
        return text;
    }

    std::mt19937 random;
};

bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Our value against msgpack-c's object; numbers compare by value, small unsigned may be signed.
bool SameAsObject(const BindingProperty& value, const msgpack::object& object) {
    switch (value.GetKind()) {
        case BindingPropertyKind::Empty: return object.type == msgpack::type::NIL;
        case BindingPropertyKind::Bool:
            return object.type == msgpack::type::BOOLEAN && object.via.boolean == value.GetBoolOr(false);
        case BindingPropertyKind::Signed: {
            int64_t v = value.GetSignedOr(0);
            if (object.type == msgpack::type::POSITIVE_INTEGER) return v >= 0 && object.via.u64 == uint64_t(v);
            return object.type == msgpack::type::NEGATIVE_INTEGER && object.via.i64 == v;
        }
        case BindingPropertyKind::Unsigned:
            return object.type == msgpack::type::POSITIVE_INTEGER && object.via.u64 == value.GetUnsignedOr(0);
        case BindingPropertyKind::Float:
            return (object.type == msgpack::type::FLOAT32 || object.type == msgpack::type::FLOAT64) &&
                   SameDouble(object.via.f64, value.GetDoubleOr(0));
        case BindingPropertyKind::String: {
            const std::string& text = value.GetStringOr(kNoText);
            return object.type == msgpack::type::STR && object.via.str.size == text.size() &&
                   (text.empty() || std::memcmp(object.via.str.ptr, text.data(), text.size()) == 0);
        }
        case BindingPropertyKind::Blob: {
            static const Bytes kNone;
            const Bytes& bytes = value.GetBlobOr(kNone);
            return object.type == msgpack::type::BIN && object.via.bin.size == bytes.size() &&
                   (bytes.empty() || std::memcmp(object.via.bin.ptr, bytes.data(), bytes.size()) == 0);
        }
        case BindingPropertyKind::Collection:
            if (object.type != msgpack::type::ARRAY || object.via.array.size != value.GetSize()) return false;
            for (uint32_t i = 0; i < object.via.array.size; ++i) {
                if (!SameAsObject(value.GetElement(i), object.via.array.ptr[i])) return false;
            }
            return true;
        case BindingPropertyKind::Structure: {
            if (object.type != msgpack::type::MAP || object.via.map.size != value.GetSize()) return false;
            uint32_t i = 0;
            for (auto member = value.MembersBegin(); member != value.MembersEnd(); ++member, ++i) {
                const msgpack::object_kv& pair = object.via.map.ptr[i];
                if (pair.key.type != msgpack::type::STR || pair.key.as<std::string>() != member.Name()) return false;
                if (!SameAsObject(member.Value(), pair.val)) return false;
            }
            return true;
        }
        default: return false;
    }
}

// msgpack-c's encoding of our value, through its own packer.
void PackWithMsgpackC(msgpack::sbuffer& buffer, msgpack::packer<msgpack::sbuffer>& packer,
                      const BindingProperty& value) {
    switch (value.GetKind()) {
        case BindingPropertyKind::Empty: packer.pack_nil(); break;
        case BindingPropertyKind::Bool: packer.pack(value.GetBoolOr(false)); break;
        case BindingPropertyKind::Signed: packer.pack_int64(value.GetSignedOr(0)); break;
        case BindingPropertyKind::Unsigned: packer.pack_uint64(value.GetUnsignedOr(0)); break;
        case BindingPropertyKind::Float: {
            // msgpack-c's pack_double writes integral doubles as integers; write the float 64 form.
            double number = value.GetDoubleOr(0);
            uint64_t bits;
            std::memcpy(&bits, &number, sizeof bits);
            char bytes[9] = {static_cast<char>(0xcb)};
            for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
            buffer.write(bytes, sizeof bytes);
            break;
        }
        case BindingPropertyKind::String: {
            const std::string& text = value.GetStringOr(kNoText);
            packer.pack_str(static_cast<uint32_t>(text.size()));
            packer.pack_str_body(text.data(), static_cast<uint32_t>(text.size()));
            break;
        }
        case BindingPropertyKind::Blob: {
            static const Bytes kNone;
            const Bytes& bytes = value.GetBlobOr(kNone);
            packer.pack_bin(static_cast<uint32_t>(bytes.size()));
            packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
            break;
        }
        case BindingPropertyKind::Collection:
            packer.pack_array(static_cast<uint32_t>(value.GetSize()));
            for (size_t i = 0; i < value.GetSize(); ++i) PackWithMsgpackC(buffer, packer, value.GetElement(i));
            break;
        case BindingPropertyKind::Structure:
            packer.pack_map(static_cast<uint32_t>(value.GetSize()));
            for (auto member = value.MembersBegin(); member != value.MembersEnd(); ++member) {
                packer.pack(member.Name());
                PackWithMsgpackC(buffer, packer, member.Value());
            }
            break;
        default: break;
    }
}

// Equal up to the documented changes: numbers by value (a signed value may come back unsigned and
// the other way round when msgpack-c chose the form), NaN equal to NaN.
bool SameByValue(const BindingProperty& a, const BindingProperty& b) {
    if (a.IsInteger() && b.IsInteger()) {
        bool aNegative = a.GetKind() == BindingPropertyKind::Signed && a.GetSignedOr(0) < 0;
        bool bNegative = b.GetKind() == BindingPropertyKind::Signed && b.GetSignedOr(0) < 0;
        return aNegative == bNegative && a.GetIntegerOr(0) == b.GetIntegerOr(0);
    }
    if (a.GetKind() != b.GetKind()) return false;
    switch (a.GetKind()) {
        case BindingPropertyKind::Float: return SameDouble(a.GetDoubleOr(0), b.GetDoubleOr(0));
        case BindingPropertyKind::Collection:
            if (a.GetSize() != b.GetSize()) return false;
            for (size_t i = 0; i < a.GetSize(); ++i) {
                if (!SameByValue(a.GetElement(i), b.GetElement(i))) return false;
            }
            return true;
        case BindingPropertyKind::Structure: {
            if (a.GetSize() != b.GetSize()) return false;
            for (auto x = a.MembersBegin(), y = b.MembersBegin(); x != a.MembersEnd(); ++x, ++y) {
                if (x.Name() != y.Name() || !SameByValue(x.Value(), y.Value())) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

std::string Dump(const void* data, size_t size) {
    std::string text;
    char hex[4];
    for (size_t i = 0; i < size && i < 200; ++i) {
        std::snprintf(hex, sizeof hex, "%02x ", static_cast<const uint8_t*>(data)[i]);
        text += hex;
    }
    return text;
}

TEST(MessagePackConformanceTest, RandomValuesRoundTripWithMsgpackC) {
    RandomValues generator(20240611);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        BindingProperty value;
        generator.Fill(value, 0);

        // Ours -> msgpack-c.
        Bytes encoded;
        ASSERT_TRUE(EncodeMessagePack(encoded, value, nullptr, false));
        if (!value.IsEmpty()) {
            msgpack::object_handle handle =
                msgpack::unpack(reinterpret_cast<const char*>(encoded.data()), encoded.size());
            ASSERT_TRUE(SameAsObject(value, handle.get()));
        }

        // Ours -> ours.
        uint64_t stop = 0;
        BindingResult back = DecodeMessagePack(encoded.data(), encoded.size(), stop);
        ASSERT_TRUE(back.IsOk()) << back.GetErrorMessage();
        EXPECT_EQ(stop, encoded.size());
        ASSERT_TRUE(SameByValue(back.value, value));

        // msgpack-c -> ours.
        msgpack::sbuffer buffer;
        msgpack::packer<msgpack::sbuffer> packer(buffer);
        PackWithMsgpackC(buffer, packer, value);
        BindingResult fromPeer = DecodeMessagePack(buffer.data(), buffer.size(), stop);
        ASSERT_TRUE(fromPeer.IsOk()) << fromPeer.GetErrorMessage();
        EXPECT_EQ(stop, buffer.size());
        ASSERT_TRUE(SameByValue(fromPeer.value, value)) << Dump(buffer.data(), buffer.size()) << "\n"
                                                         << Dump(encoded.data(), encoded.size());
    }
}

}  // namespace
}  // namespace Vesk
