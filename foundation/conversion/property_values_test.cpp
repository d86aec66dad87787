#include "foundation/conversion/property_values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <xxhash.h>

#include "foundation/values/binding_property.h"

namespace Vesk {
namespace {

class MemoryStream : public PropertyStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}
    void Read(void* buffer, size_t count) override {
        ASSERT_LE(position + count, bytes.size()) << "read past the end";
        std::memcpy(buffer, bytes.data() + position, count);
        position += count;
    }
    uint64_t Tell() const override { return position; }
    void Seek(uint64_t to) override { position = to; }

    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

template <typename T>
class RecordingSetter : public PropertySetter {
public:
    void Set(void* object, const void* value) const override {
        lastObject = object;
        ++calls;
        std::memcpy(&last, value, sizeof(T));
    }
    mutable void* lastObject = nullptr;
    mutable int calls = 0;
    mutable T last{};
};

std::vector<uint8_t> Stream(std::initializer_list<int> bytes) {
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(PropertyValuesTest, ReadsAndSkipsConsumeTheCodesWidth) {
    struct Row {
        PropertyTypeCode code;
        size_t consumed;
    };
    const Row rows[] = {
        {PropertyTypeCode::None, 0},     {PropertyTypeCode::Bool, 1},     {PropertyTypeCode::Int8, 1},
        {PropertyTypeCode::UInt16, 2},   {PropertyTypeCode::Int32, 4},    {PropertyTypeCode::UInt64, 8},
        {PropertyTypeCode::Float, 4},    {PropertyTypeCode::Vector2, 8},  {PropertyTypeCode::Vector3, 12},
        {PropertyTypeCode::Vector4, 16}, {PropertyTypeCode::Matrix44, 64}, {PropertyTypeCode::Color, 4},
        {PropertyTypeCode::Hash32, 4},   {PropertyTypeCode::Hash64, 8},   {static_cast<PropertyTypeCode>(19), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.code));
        std::vector<uint8_t> bytes(80);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i + 1);
        }
        MemoryStream skip(bytes);
        SkipPropertyValue(row.code, skip);
        EXPECT_EQ(skip.position, row.consumed);

        MemoryStream read(bytes);
        unsigned char object[80] = {};
        PropertyEntry entry;
        entry.offset = 8;
        ReadPropertyValue(row.code, entry, object, read);
        EXPECT_EQ(read.position, row.consumed);
        EXPECT_EQ(std::memcmp(object + 8, bytes.data(), row.consumed), 0);
        EXPECT_EQ(object[8 + row.consumed], 0);
    }
}

TEST(PropertyValuesTest, StringsReadWithTheirLengthAndTerminate) {
    struct Object {
        uint64_t before = 0;
        AString text;
    };
    Object object;
    PropertyEntry entry;
    entry.offset = offsetof(Object, text);
    MemoryStream stream(Stream({3, 0, 'a', 'b', 'c', 0, 0}));
    ReadPropertyValue(PropertyTypeCode::String, entry, &object, stream);
    EXPECT_EQ(object.text.View(), "abc");
    EXPECT_EQ(object.text.Data()[3], '\0');
    EXPECT_EQ(stream.position, 5u);

    ReadPropertyValue(PropertyTypeCode::String, entry, &object, stream);  // length 0: two bytes
    EXPECT_TRUE(object.text.IsEmpty());
    EXPECT_EQ(stream.position, 7u);

    MemoryStream skip(Stream({2, 0, 'x', 'y', 9}));
    SkipPropertyValue(PropertyTypeCode::String, skip);
    EXPECT_EQ(skip.position, 4u);
}

TEST(PropertyValuesTest, ReadThroughSetterLeavesTheObjectAlone) {
    PropertyClassInfo classInfo;
    auto setter = std::make_unique<RecordingSetter<int32_t>>();
    RecordingSetter<int32_t>* recorder = setter.get();
    PropertyEntry& entry = classInfo.AddProperty(0x1234, 0, std::move(setter));
    int32_t object = 0;
    MemoryStream stream(Stream({0x78, 0x56, 0x34, 0x12}));
    ReadPropertyValue(PropertyTypeCode::Int32, entry, &object, stream);
    EXPECT_EQ(object, 0);
    EXPECT_EQ(recorder->calls, 1);
    EXPECT_EQ(recorder->last, 0x12345678);
    EXPECT_EQ(recorder->lastObject, &object);
}

TEST(PropertyValuesTest, FlaggedOptionalKeepsTheValueWhenAbsent) {
    struct OptionalInt {
        int32_t value = 77;
        uint8_t present = 1;
    };
    OptionalInt field;
    MemoryStream stream(Stream({5, 0, 0, 0}));
    ReadOptionalPropertyValue(PropertyTypeCode::Int32, &field, 0, stream);
    EXPECT_EQ(field.value, 77);
    EXPECT_EQ(field.present, 0);
    EXPECT_EQ(stream.position, 0u);
    ReadOptionalPropertyValue(PropertyTypeCode::Int32, &field, 1, stream);
    EXPECT_EQ(field.value, 5);
    EXPECT_EQ(field.present, 1);
}

TEST(PropertyValuesTest, CompactOptionalMarksAbsenceByTheCodesRule) {
    {
        int32_t value = 5;
        MemoryStream stream(Stream({}));
        ReadPropertyValueOrAbsent(PropertyTypeCode::Int32, &value, 0, stream);
        EXPECT_EQ(value, 2147483647);
    }
    {
        uint64_t value = 5;
        MemoryStream stream(Stream({}));
        ReadPropertyValueOrAbsent(PropertyTypeCode::UInt64, &value, 0, stream);
        EXPECT_EQ(value, std::numeric_limits<uint64_t>::max());
    }
    {
        PropertyVector3 value{1, 2, 3};
        MemoryStream stream(Stream({}));
        ReadPropertyValueOrAbsent(PropertyTypeCode::Vector3, &value, 0, stream);
        EXPECT_EQ(value.x, FLT_MAX);
        EXPECT_EQ(value.y, 2);
        EXPECT_EQ(value.z, 3);
    }
    {
        uint8_t flags = 3;  // true and present
        MemoryStream stream(Stream({1}));
        ReadPropertyValueOrAbsent(PropertyTypeCode::Bool, &flags, 0, stream);
        EXPECT_EQ(flags, 1);
        ReadPropertyValueOrAbsent(PropertyTypeCode::Bool, &flags, 1, stream);
        EXPECT_EQ(flags, 3);
        EXPECT_EQ(stream.position, 1u);
    }
    {
        struct OptionalShort {
            uint16_t value = 9;
            uint8_t present = 1;
        } field;
        MemoryStream stream(Stream({0x34, 0x12}));
        ReadPropertyValueOrAbsent(PropertyTypeCode::UInt16, &field, 0, stream);
        EXPECT_EQ(field.present, 0);
        EXPECT_EQ(field.value, 9);
        ReadPropertyValueOrAbsent(PropertyTypeCode::UInt16, &field, 1, stream);
        EXPECT_EQ(field.present, 1);
        EXPECT_EQ(field.value, 0x1234);
    }
}

TEST(PropertyValuesTest, HashesTakeNumbersFirstThenTheLowerCasedText) {
    BindingProperty number, numericText, name, upper;
    number.SetUnsigned(7);
    numericText.SetString("123");
    name.SetString("Name");
    upper.SetString("NAME");
    const uint32_t nameHash = HashLowerFnv1a32("name", 4, 2166136261u);

    struct Row {
        const char* label;
        const BindingProperty* input;
        uint32_t hash32;
        uint64_t hash64;
    };
    const Row rows[] = {
        {"number", &number, 7, 7},
        {"numeric text", &numericText, 123, 123},
        {"text", &name, nameHash, XXH64("name", 4, 0)},
        {"upper-case text", &upper, nameHash, XXH64("name", 4, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        uint32_t hash32 = 0;
        uint64_t hash64 = 0;
        EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::Hash32, nullptr, &hash32, *row.input));
        EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::Hash64, nullptr, &hash64, *row.input));
        EXPECT_EQ(hash32, row.hash32);
        EXPECT_EQ(hash64, row.hash64);
    }
    EXPECT_EQ(HashLowerFnv1a32("a", 1, 2166136261u), 0xE40C292Cu);  // published FNV-1a vector
    EXPECT_EQ(HashLowerFnv1a32("A", 1, 2166136261u), 0xE40C292Cu);
}

TEST(PropertyValuesTest, CompoundValuesAreAssignedOnlyWhenEveryPartReads) {
    BindingProperty vector;
    vector["x"].SetFloat(1.5);
    vector["y"].SetSigned(2);
    PropertyVector3 v3{9, 9, 9};
    EXPECT_FALSE(AssignPropertyFromBindingProperty(PropertyTypeCode::Vector3, nullptr, &v3, vector));  // no z
    EXPECT_EQ(v3.x, 9);
    PropertyVector2 v2{};
    EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::Vector2, nullptr, &v2, vector));
    EXPECT_EQ(v2.x, 1.5f);
    EXPECT_EQ(v2.y, 2.0f);

    BindingProperty color;
    color["b"].SetSigned(1);
    color["g"].SetSigned(2);
    color["r"].SetSigned(256);
    color["a"].SetSigned(4);
    PropertyColor c{7, 7, 7, 7};
    EXPECT_FALSE(AssignPropertyFromBindingProperty(PropertyTypeCode::Color, nullptr, &c, color));
    EXPECT_EQ(c.r, 7);
    color["r"].SetSigned(3);
    EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::Color, nullptr, &c, color));
    EXPECT_EQ((std::vector<int>{c.b, c.g, c.r, c.a}), (std::vector<int>{1, 2, 3, 4}));

    BindingProperty matrix;
    for (int i = 0; i < 16; ++i) {
        matrix[i].SetFloat(i);
    }
    PropertyMatrix44 m;
    EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::Matrix44, nullptr, &m, matrix));
    EXPECT_EQ(m.m[15], 15.0f);
    BindingProperty shortMatrix;
    shortMatrix[0].SetFloat(5);
    SetIdentityMatrix(m);
    EXPECT_FALSE(AssignPropertyFromBindingProperty(PropertyTypeCode::Matrix44, nullptr, &m, shortMatrix));
    EXPECT_EQ(m.m[0], 1.0f);
}

TEST(PropertyValuesTest, ScalarsStoreTheReadersResultAndSettersOnlyHearSuccess) {
    BindingProperty tooLarge, fine, text;
    tooLarge.SetSigned(300);
    fine.SetSigned(-5);
    text.SetString("hello");

    int8_t field = 42;
    EXPECT_FALSE(AssignPropertyFromBindingProperty(PropertyTypeCode::Int8, nullptr, &field, tooLarge));
    EXPECT_EQ(field, 0);  // the reader's 0 is stored
    EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::Int8, nullptr, &field, fine));
    EXPECT_EQ(field, -5);

    RecordingSetter<int8_t> setter;
    int object = 0;
    EXPECT_FALSE(AssignPropertyFromBindingProperty(PropertyTypeCode::Int8, &setter, &object, tooLarge));
    EXPECT_EQ(setter.calls, 0);
    EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::Int8, &setter, &object, fine));
    EXPECT_EQ(setter.calls, 1);
    EXPECT_EQ(setter.last, -5);
    EXPECT_EQ(setter.lastObject, &object);

    AString string;
    EXPECT_TRUE(AssignPropertyFromBindingProperty(PropertyTypeCode::String, nullptr, &string, text));
    EXPECT_EQ(string.View(), "hello");
    EXPECT_FALSE(AssignPropertyFromBindingProperty(PropertyTypeCode::None, nullptr, &field, fine));
    EXPECT_FALSE(AssignPropertyFromBindingProperty(static_cast<PropertyTypeCode>(19), nullptr, &field, fine));
}

TEST(PropertyValuesTest, AddPropertyGrowsByHalfPlusOne) {
    PropertyClassInfo classInfo;
    const uint32_t expected[] = {1, 2, 4, 4, 7};
    for (uint32_t i = 0; i < 5; ++i) {
        PropertyEntry& entry = classInfo.AddProperty(i, i * 8, nullptr);
        EXPECT_EQ(entry.type, PropertyTypeCode::Hash64);
        EXPECT_EQ(entry.elementType, PropertyTypeCode::None);
        EXPECT_EQ(entry.owner, &classInfo);
        EXPECT_EQ(classInfo.properties.Capacity(), expected[i]);
    }
    EXPECT_EQ(classInfo.properties[4].offset, 32u);
}

}  // namespace
}  // namespace Vesk
