// The value walk and the MessagePack writer: the exact call order of Accept, shortest encodings at
// every boundary, enum names, refusal of lengths MessagePack cannot express, and deep values.
#include "foundation/values/message_pack_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/binding_property_visitor.h"
#include "foundation/values/static_type.h"

namespace Vesk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes PackHex(const char* text) {
    Bytes bytes;
    unsigned value;
    int consumed;
    while (std::sscanf(text, " %2x%n", &value, &consumed) == 1) {
        bytes.push_back(static_cast<uint8_t>(value));
        text += consumed;
    }
    return bytes;
}

Bytes Encode(const BindingProperty& value) {
    Bytes out{0xee};  // replaced, never appended to
    EXPECT_TRUE(EncodeMessagePack(out, value, nullptr, false));
    return out;
}

// Records every visit as a short token.
class RecordingVisitor : public BindingPropertyVisitor {
public:
    std::string log;
    void Add(const char* prefix, const std::string& middle = std::string(), const char* suffix = " ") {
        log += prefix;
        log += middle;
        log += suffix;
    }
    void OnEmpty() override { log += "nil "; }
    void OnBool(bool v) override { log += v ? "true " : "false "; }
    void OnSigned(int64_t v) override { Add("s", std::to_string(v)); }
    void OnUnsigned(uint64_t v) override { Add("u", std::to_string(v)); }
    void OnFloat(double v) override { Add("f", std::to_string(v)); }
    void OnString(const std::string& t) override { Add("'", t, "' "); }
    void OnBlob(const std::vector<uint8_t>& b) override { Add("blob", std::to_string(b.size())); }
    void OnEnum(const TypedEnumValue& v) override { Add("enum", std::to_string(v.value)); }
    void OnBeginCollection(uint64_t n) override { Add("[", std::to_string(n)); }
    void OnBeginElement(uint64_t i) override { Add("<", std::to_string(i)); }
    void OnEndElement(uint64_t i) override { Add("", std::to_string(i), "> "); }
    void OnEndCollection(uint64_t n) override { Add("", std::to_string(n), "] "); }
    void OnBeginStructure(uint64_t n) override { Add("{", std::to_string(n)); }
    void OnMemberName(const std::string& name) override { Add("", name, ": "); }
    void OnEndMember(const std::string& name) override { Add("/", name); }
    void OnEndStructure() override { log += "} "; }
};

TEST(BindingPropertyAcceptTest, VisitsContainersInOrderWithBeginAndEndCalls) {
    BindingProperty value;
    value["b"].SetString("x");
    value["a"][0].SetSigned(1);
    value["a"][1].MakeStructure();
    value["a"][2].MakeCollection();
    value["a"][3]["k"].SetUnsigned(7);
    value["c"];
    RecordingVisitor visitor;
    value.Accept(visitor);
    EXPECT_EQ(visitor.log,
              "{3 a: [4 <0 s1 0> <1 {0 } 1> <2 [0 0] 2> <3 {1 k: u7 /k } 3> 4] /a b: 'x' /b c: nil /c } ");
}

TEST(BindingPropertyAcceptTest, ScalarsAreOneCall) {
    static const StaticType kType(0x1234);
    struct Row {
        const char* name;
        std::function<void(BindingProperty&)> build;
        const char* expected;
    };
    const Row rows[] = {
        {"empty", [](BindingProperty&) {}, "nil "},
        {"bool", [](BindingProperty& v) { v.SetBool(true); }, "true "},
        {"signed", [](BindingProperty& v) { v.SetSigned(-5); }, "s-5 "},
        {"unsigned", [](BindingProperty& v) { v.SetUnsigned(5); }, "u5 "},
        {"float", [](BindingProperty& v) { v.SetFloat(0.5); }, "f0.500000 "},
        {"string", [](BindingProperty& v) { v.SetString("hi"); }, "'hi' "},
        {"blob", [](BindingProperty& v) { v.SetBlob(Bytes{1, 2}); }, "blob2 "},
        {"enum", [](BindingProperty& v) { v.SetEnum({3, &kType}); }, "enum3 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingProperty value;
        row.build(value);
        RecordingVisitor visitor;
        value.Accept(visitor);
        EXPECT_EQ(visitor.log, row.expected);
    }
}

// Counts calls only, so that very deep values can be walked cheaply.
class CountingVisitor : public BindingPropertyVisitor {
public:
    uint64_t begins = 0, ends = 0, elements = 0, leaves = 0, depth = 0, maxDepth = 0;
    void OnEmpty() override { ++leaves; }
    void OnBool(bool) override { ++leaves; }
    void OnSigned(int64_t) override { ++leaves; }
    void OnUnsigned(uint64_t) override { ++leaves; }
    void OnFloat(double) override { ++leaves; }
    void OnString(const std::string&) override { ++leaves; }
    void OnBlob(const std::vector<uint8_t>&) override { ++leaves; }
    void OnEnum(const TypedEnumValue&) override { ++leaves; }
    void OnBeginCollection(uint64_t) override { Begin(); }
    void OnBeginElement(uint64_t) override { ++elements; }
    void OnEndElement(uint64_t) override { --elements; }
    void OnEndCollection(uint64_t) override { End(); }
    void OnBeginStructure(uint64_t) override { Begin(); }
    void OnMemberName(const std::string&) override { ++elements; }
    void OnEndMember(const std::string&) override { --elements; }
    void OnEndStructure() override { End(); }

private:
    void Begin() {
        ++begins;
        if (++depth > maxDepth) maxDepth = depth;
    }
    void End() {
        ++ends;
        --depth;
    }
};

TEST(BindingPropertyAcceptTest, WalksVeryDeepValuesWithoutRecursion) {
    constexpr int kDepth = 300000;  // beyond what a recursive walk survives on an 8 MiB stack
    BindingProperty root;
    BindingProperty* cursor = &root;
    for (int i = 0; i < kDepth; ++i) cursor = (i % 2 == 0) ? &(*cursor)[size_t{0}] : &(*cursor)["m"];
    cursor->SetSigned(1);
    CountingVisitor visitor;
    root.Accept(visitor);
    EXPECT_EQ(visitor.begins, uint64_t{kDepth});
    EXPECT_EQ(visitor.ends, uint64_t{kDepth});
    EXPECT_EQ(visitor.maxDepth, uint64_t{kDepth});
    EXPECT_EQ(visitor.elements, 0u);
    EXPECT_EQ(visitor.leaves, 1u);

    Bytes encoded;
    ASSERT_TRUE(EncodeMessagePack(encoded, root, nullptr, false));
    EXPECT_EQ(encoded.size(), size_t{kDepth} + kDepth / 2 * 2 + 1);  // 0x91 or 0x81 0xa1 'm' per level
}

// The walk's stack is kept by each thread between encodes (and given back when it grew large):
// encodes of different depths one after another, and on several threads at once, all give the
// bytes of an encode alone.
TEST(MessagePackWriterTest, RepeatedAndConcurrentEncodesGiveTheSameBytes) {
    auto nestedValue = [](int depth) {
        BindingProperty root;
        BindingProperty* cursor = &root;
        for (int i = 0; i < depth; ++i) {
            (*cursor)[size_t{0}].SetSigned(i);
            cursor = &(*cursor)[size_t{1}]["child"];
        }
        cursor->SetString("bottom");
        return root;
    };
    std::vector<BindingProperty> values;
    values.push_back(nestedValue(3));
    values.push_back(nestedValue(2000));
    values.push_back(nestedValue(12000));  // a stack too large to keep
    values.emplace_back();
    values.back()["list"][2]["x"].SetFloat(0.5);
    values.back()["text"].SetString("t");
    std::vector<Bytes> expected;
    for (const BindingProperty& value : values) expected.push_back(Encode(value));

    auto encodeAll = [&](size_t offset) {
        for (size_t round = 0; round < 3 * values.size(); ++round) {
            size_t which = (offset + round * 7) % values.size();
            Bytes out;
            if (!EncodeMessagePack(out, values[which], nullptr, false) || out != expected[which]) return false;
        }
        return true;
    };
    EXPECT_TRUE(encodeAll(0));
    std::vector<char> sameBytes(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < sameBytes.size(); ++t) threads.emplace_back([&, t] { sameBytes[t] = encodeAll(t); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sameBytes, std::vector<char>(4, 1));
}

TEST(MessagePackWriterTest, ShortestForms) {
    struct Row {
        const char* name;
        std::function<void(BindingProperty&)> build;
        const char* expected;
    };
    const Row rows[] = {
        {"true", [](BindingProperty& v) { v.SetBool(true); }, "c3"},
        {"false", [](BindingProperty& v) { v.SetBool(false); }, "c2"},
        {"signed 0", [](BindingProperty& v) { v.SetSigned(0); }, "00"},
        {"signed 127", [](BindingProperty& v) { v.SetSigned(127); }, "7f"},
        {"signed 128", [](BindingProperty& v) { v.SetSigned(128); }, "d1 00 80"},
        {"signed 200", [](BindingProperty& v) { v.SetSigned(200); }, "d1 00 c8"},
        {"signed -1", [](BindingProperty& v) { v.SetSigned(-1); }, "ff"},
        {"signed -32", [](BindingProperty& v) { v.SetSigned(-32); }, "e0"},
        {"signed -33", [](BindingProperty& v) { v.SetSigned(-33); }, "d0 df"},
        {"signed -128", [](BindingProperty& v) { v.SetSigned(-128); }, "d0 80"},
        {"signed -129", [](BindingProperty& v) { v.SetSigned(-129); }, "d1 ff 7f"},
        {"signed 32767", [](BindingProperty& v) { v.SetSigned(32767); }, "d1 7f ff"},
        {"signed 32768", [](BindingProperty& v) { v.SetSigned(32768); }, "d2 00 00 80 00"},
        {"signed -32768", [](BindingProperty& v) { v.SetSigned(-32768); }, "d1 80 00"},
        {"signed -32769", [](BindingProperty& v) { v.SetSigned(-32769); }, "d2 ff ff 7f ff"},
        {"signed int32 max", [](BindingProperty& v) { v.SetSigned(INT32_MAX); }, "d2 7f ff ff ff"},
        {"signed int32 max + 1", [](BindingProperty& v) { v.SetSigned(int64_t{INT32_MAX} + 1); },
         "d3 00 00 00 00 80 00 00 00"},
        {"signed int32 min", [](BindingProperty& v) { v.SetSigned(INT32_MIN); }, "d2 80 00 00 00"},
        {"signed int32 min - 1", [](BindingProperty& v) { v.SetSigned(int64_t{INT32_MIN} - 1); },
         "d3 ff ff ff ff 7f ff ff ff"},
        {"signed int64 min", [](BindingProperty& v) { v.SetSigned(INT64_MIN); }, "d3 80 00 00 00 00 00 00 00"},
        {"unsigned 5", [](BindingProperty& v) { v.SetUnsigned(5); }, "05"},
        {"unsigned 127", [](BindingProperty& v) { v.SetUnsigned(127); }, "7f"},
        {"unsigned 128", [](BindingProperty& v) { v.SetUnsigned(128); }, "cc 80"},
        {"unsigned 200", [](BindingProperty& v) { v.SetUnsigned(200); }, "cc c8"},
        {"unsigned 256", [](BindingProperty& v) { v.SetUnsigned(256); }, "cd 01 00"},
        {"unsigned 65535", [](BindingProperty& v) { v.SetUnsigned(65535); }, "cd ff ff"},
        {"unsigned 65536", [](BindingProperty& v) { v.SetUnsigned(65536); }, "ce 00 01 00 00"},
        {"unsigned uint32 max", [](BindingProperty& v) { v.SetUnsigned(UINT32_MAX); }, "ce ff ff ff ff"},
        {"unsigned 2^32", [](BindingProperty& v) { v.SetUnsigned(uint64_t{1} << 32); },
         "cf 00 00 00 01 00 00 00 00"},
        {"unsigned max", [](BindingProperty& v) { v.SetUnsigned(UINT64_MAX); }, "cf ff ff ff ff ff ff ff ff"},
        {"float 1.5", [](BindingProperty& v) { v.SetFloat(1.5); }, "ca 3f c0 00 00"},
        {"float 0.1", [](BindingProperty& v) { v.SetFloat(0.1); }, "cb 3f b9 99 99 99 99 99 9a"},
        {"float -0", [](BindingProperty& v) { v.SetFloat(-0.0); }, "ca 80 00 00 00"},
        {"float infinity", [](BindingProperty& v) { v.SetFloat(INFINITY); }, "ca 7f 80 00 00"},
        {"float nan", [](BindingProperty& v) { v.SetFloat(std::numeric_limits<double>::quiet_NaN()); },
         "ca 7f c0 00 00"},
        {"float beyond single range", [](BindingProperty& v) { v.SetFloat(1e300); },
         "cb 7e 37 e4 3c 88 00 75 9c"},
        {"empty string", [](BindingProperty& v) { v.SetString(std::string()); }, "a0"},
        {"string with NUL", [](BindingProperty& v) { v.SetString(std::string("a\0b", 3)); }, "a3 61 00 62"},
        {"empty blob", [](BindingProperty& v) { v.SetBlob(Bytes{}); }, "c4 00"},
        {"blob", [](BindingProperty& v) { v.SetBlob(Bytes{0, 0xff}); }, "c4 02 00 ff"},
        {"empty collection", [](BindingProperty& v) { v.MakeCollection(); }, "90"},
        {"collection of empty", [](BindingProperty& v) { v[size_t{0}]; }, "91 c0"},
        {"empty structure", [](BindingProperty& v) { v.MakeStructure(); }, "80"},
        {"members in name order",
         [](BindingProperty& v) {
             v["b"].SetSigned(1);
             v["a"].SetString("x");
         },
         "82 a1 61 a1 78 a1 62 01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingProperty value;
        row.build(value);
        EXPECT_EQ(Encode(value), PackHex(row.expected));
    }
}

TEST(MessagePackWriterTest, TopLevelEmptyValueIsZeroBytes) {
    EXPECT_TRUE(Encode(BindingProperty()).empty());
}

// Length and count headers at each boundary, for texts, blobs, collections and structures.
TEST(MessagePackWriterTest, LengthHeadersAtBoundaries) {
    struct Row {
        size_t length;
        const char* text;
        const char* blob;
        const char* collection;
        const char* structure;
    };
    const Row rows[] = {
        {1, "a1", "c4 01", "91", "81"},
        {15, "af", "c4 0f", "9f", "8f"},
        {16, "b0", "c4 10", "dc 00 10", "de 00 10"},
        {31, "bf", "c4 1f", "dc 00 1f", "de 00 1f"},
        {32, "d9 20", "c4 20", "dc 00 20", "de 00 20"},
        {255, "d9 ff", "c4 ff", "dc 00 ff", "de 00 ff"},
        {256, "da 01 00", "c5 01 00", "dc 01 00", "de 01 00"},
        {65535, "da ff ff", "c5 ff ff", "dc ff ff", "de ff ff"},
        {65536, "db 00 01 00 00", "c6 00 01 00 00", "dd 00 01 00 00", "df 00 01 00 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        auto expectHeader = [&](const BindingProperty& value, const char* header, size_t bodySize) {
            Bytes encoded = Encode(value);
            Bytes expected = PackHex(header);
            ASSERT_EQ(encoded.size(), expected.size() + bodySize);
            EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + static_cast<long>(expected.size())), expected);
        };
        BindingProperty text;
        text.SetString(std::string(row.length, 'x'));
        expectHeader(text, row.text, row.length);
        BindingProperty blob;
        blob.SetBlob(Bytes(row.length, 7));
        expectHeader(blob, row.blob, row.length);
        BindingProperty collection;
        collection[row.length - 1].SetBool(true);
        expectHeader(collection, row.collection, row.length);  // one nil or true byte per element
        BindingProperty structure;
        char name[32];
        for (size_t i = 0; i < row.length; ++i) {
            std::snprintf(name, sizeof name, "%05zx", i);
            structure[name];
        }
        expectHeader(structure, row.structure, row.length * 7);  // 0xa5, 5 letters, nil
    }
}

// MessagePack has no form for more than 4294967295 bytes or entries: the writer refuses them.
TEST(MessagePackWriterTest, RefusesCountsBeyond32Bits) {
    MessagePackWriter writer;
    writer.OnBeginStructure(UINT32_MAX);
    EXPECT_TRUE(writer.IsOk());
    EXPECT_EQ(writer.GetSize(), 5u);
    writer.OnBeginCollection(uint64_t{UINT32_MAX} + 1);
    EXPECT_FALSE(writer.IsOk());
    writer.OnSigned(1);  // ignored after the failure
    Bytes out{1, 2, 3};
    writer.TakeOutput(out);
    EXPECT_TRUE(out.empty());

    MessagePackWriter structures;
    structures.OnBeginStructure(uint64_t{1} << 32);
    EXPECT_FALSE(structures.IsOk());
}

const char* LookupColour(const StaticType* type, int32_t number, const BindingManager* manager) {
    if (manager != nullptr || type == nullptr || type->hash != 0xC0105) return nullptr;
    return number == 1 ? "Red" : number == -2 ? "Minus" : nullptr;
}

TEST(MessagePackWriterTest, EnumsByNameOrNumber) {
    static const StaticType kColour(0xC0105);
    static const StaticType kOther(0x0BEEF);
    struct Row {
        const char* name;
        TypedEnumValue value;
        bool writeNames;
        EnumValueNameLookup lookup;
        const char* expected;
    };
    const Row rows[] = {
        {"named", {1, &kColour}, true, &LookupColour, "a3 52 65 64"},
        {"named negative", {-2, &kColour}, true, &LookupColour, "a5 4d 69 6e 75 73"},
        {"names not asked for", {1, &kColour}, false, &LookupColour, "01"},
        {"no name for the number", {300, &kColour}, true, &LookupColour, "d1 01 2c"},
        {"type not declared", {1, &kOther}, true, &LookupColour, "01"},
        {"no lookup", {-1, &kColour}, true, nullptr, "ff"},
        {"int32 min", {INT32_MIN, &kColour}, false, nullptr, "d2 80 00 00 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BindingProperty value;
        value.SetEnum(row.value);
        Bytes out;
        ASSERT_TRUE(EncodeMessagePack(out, value, nullptr, row.writeNames, row.lookup));
        EXPECT_EQ(out, PackHex(row.expected));
    }
}

}  // namespace
}  // namespace Vesk
