#include "foundation/binding/c_binding_property.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/binding/binding_manager.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
namespace {

enum class Color : int32_t { Red = 1, Green = 2 };

const BindingProperty::Blob kNoBlob;

bool AllZero(const CBindingProperty& record) {
    unsigned char bytes[sizeof(CBindingProperty)];
    std::memcpy(bytes, &record, sizeof(bytes));
    for (unsigned char byte : bytes) {
        if (byte != 0) {
            return false;
        }
    }
    return true;
}

// Frees the record when the test ends, so the sanitizer build sees every leak and double free.
struct ScopedRecord {
    CBindingProperty record{};
    ~ScopedRecord() { record.Clear(); }
};

TEST(CBindingPropertyTest, ScalarsConvertBothWaysWithTheirKinds) {
    struct Row {
        const char* label;
        BindingProperty value;
        CBindingPropertyKind kind;
    };
    BindingProperty boolean, negative, large, fraction, empty;
    boolean.SetBool(true);
    negative.SetSigned(-5);
    large.SetUnsigned(0xFFFFFFFFFFFFFFFFull);
    fraction.SetFloat(2.5);
    const Row rows[] = {
        {"bool", boolean, CBindingPropertyKind::Bool},
        {"signed", negative, CBindingPropertyKind::Signed},
        {"unsigned", large, CBindingPropertyKind::Unsigned},
        {"float", fraction, CBindingPropertyKind::Float},
        {"empty", empty, CBindingPropertyKind::Empty},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ScopedRecord c;
        ASSERT_TRUE(ConvertToCBindingProperty(c.record, row.value, nullptr));
        EXPECT_EQ(c.record.GetKind(), row.kind);
        BindingProperty back;
        ASSERT_TRUE(ConvertFromCBindingProperty(back, c.record));
        EXPECT_TRUE(back == row.value);
    }
}

TEST(CBindingPropertyTest, StructureBecomesMapInNameOrderWithOwnedKeysAndClearZeroesIt) {
    BindingProperty value;
    value["b"].SetString("second");
    value["a"]["inner"].Element(1).SetBlob(BindingProperty::Blob{1, 2, 3});

    CBindingProperty record{};
    ASSERT_TRUE(ConvertToCBindingProperty(record, value, nullptr));
    ASSERT_EQ(record.GetKind(), CBindingPropertyKind::Map);
    ASSERT_EQ(record.GetCount(), 2u);
    const CBindingMapEntry* entries = record.GetEntries();
    EXPECT_STREQ(entries[0].key.Get(), "a");
    EXPECT_EQ(entries[0].keyOwned, 1);
    EXPECT_STREQ(entries[1].key.Get(), "b");
    EXPECT_EQ(entries[1].keyOwned, 1);
    EXPECT_EQ(entries[1].value.GetKind(), CBindingPropertyKind::OwnedString);
    EXPECT_EQ(entries[1].value.GetCount(), 6u);
    EXPECT_STREQ(entries[1].value.GetText(), "second");

    const CBindingProperty& inner = entries[0].value.GetEntries()[0].value;
    ASSERT_EQ(inner.GetKind(), CBindingPropertyKind::Array);
    ASSERT_EQ(inner.GetCount(), 2u);
    EXPECT_EQ(inner.GetElements()[0].GetKind(), CBindingPropertyKind::Empty);
    EXPECT_EQ(inner.GetElements()[1].GetKind(), CBindingPropertyKind::OwnedBlob);
    EXPECT_EQ(inner.GetElements()[1].GetCount(), 3u);

    BindingProperty back;
    ASSERT_TRUE(ConvertFromCBindingProperty(back, record));
    EXPECT_TRUE(back == value);

    record.Clear();
    EXPECT_TRUE(AllZero(record));
}

TEST(CBindingPropertyTest, EnumBecomesItsNameOnlyWhenTheManagerDeclaresIt) {
    BindingManager declaring;
    declaring.DeclareType(4, "Color", StaticType::Id<Color>(), true).AddEnumValue("Red", 1).AddEnumValue("Green", 2);
    BindingManager other;

    BindingProperty green;
    green.SetEnum({2, StaticType::Id<Color>()});
    BindingProperty unnamed;
    unnamed.SetEnum({-7, StaticType::Id<Color>()});

    struct Row {
        const char* label;
        const BindingProperty* value;
        const BindingManager* manager;
        CBindingPropertyKind kind;
        const char* text;
        int64_t number;
    };
    const Row rows[] = {
        {"declared", &green, &declaring, CBindingPropertyKind::OwnedString, "Green", 0},
        {"undeclared in manager", &green, &other, CBindingPropertyKind::Signed, nullptr, 2},
        {"no manager", &green, nullptr, CBindingPropertyKind::Signed, nullptr, 2},
        {"number without a name", &unnamed, &declaring, CBindingPropertyKind::Signed, nullptr, -7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ScopedRecord c;
        ASSERT_TRUE(ConvertToCBindingProperty(c.record, *row.value, row.manager));
        ASSERT_EQ(c.record.GetKind(), row.kind);
        if (row.text != nullptr) {
            EXPECT_STREQ(c.record.GetText(), row.text);
            EXPECT_EQ(c.record.GetCount(), std::strlen(row.text));
        } else {
            EXPECT_EQ(c.record.GetSigned(), row.number);
        }
    }
}

TEST(CBindingPropertyTest, StringWithEmbeddedNulStopsAtTheNul) {
    BindingProperty value;
    value.SetString(std::string("ab\0cd", 5));
    ScopedRecord c;
    ASSERT_TRUE(ConvertToCBindingProperty(c.record, value, nullptr));
    EXPECT_EQ(c.record.GetKind(), CBindingPropertyKind::OwnedString);
    EXPECT_EQ(c.record.GetCount(), 2u);
    EXPECT_STREQ(c.record.GetText(), "ab");
}

TEST(CBindingPropertyTest, BorrowedTextsAreCopiedAndNeverFreed) {
    char text[] = "borrowed";
    const unsigned char bytes[] = {9, 8, 7};
    CBindingProperty elements[2]{};
    elements[0].SetBorrowedString(text, 8);
    elements[1].SetBorrowedBlob(bytes, 3);

    BindingProperty value;
    for (const CBindingProperty& element : elements) {
        ASSERT_TRUE(ConvertFromCBindingProperty(value.AppendElement(), element));
    }
    text[0] = 'X';  // the value holds its own copy
    EXPECT_EQ(value.GetElement(0).ToString(), "borrowed");
    EXPECT_EQ(value.GetElement(1).GetBlobOr(kNoBlob), (BindingProperty::Blob{9, 8, 7}));

    for (CBindingProperty& element : elements) {
        element.Clear();  // the sanitizer would report a free of stack memory
        EXPECT_TRUE(AllZero(element));
    }
}

TEST(CBindingPropertyTest, UnknownKindLeavesTheTargetAndSucceeds) {
    BindingProperty target;
    target.SetSigned(42);
    CBindingProperty record{};
    record.kind.Set(11);
    EXPECT_TRUE(ConvertFromCBindingProperty(target, record));
    EXPECT_EQ(target.GetSignedOr(0), 42);
}

TEST(CBindingPropertyTest, ArrayMergesIntoAnExistingCollection) {
    BindingProperty target;
    target[0].SetSigned(1);
    target[1].SetSigned(2);
    target[2].SetSigned(3);

    BindingProperty source;
    source[0].SetString("x");
    source[1].SetBool(false);
    ScopedRecord c;
    ASSERT_TRUE(ConvertToCBindingProperty(c.record, source, nullptr));
    ASSERT_TRUE(ConvertFromCBindingProperty(target, c.record));

    ASSERT_EQ(target.GetSize(), 3u);
    EXPECT_EQ(target.GetElement(0).ToString(), "x");
    EXPECT_TRUE(target.GetElement(1).IsBool());
    EXPECT_EQ(target.GetElement(2).GetSignedOr(0), 3);
}

TEST(CBindingPropertyTest, MapMergesIntoAnExistingStructureAndSkipsNullKeys) {
    CBindingMapEntry* entries = static_cast<CBindingMapEntry*>(std::calloc(3, sizeof(CBindingMapEntry)));
    ASSERT_NE(entries, nullptr);
    entries[0].key.Set(strdup("k"));
    entries[0].keyOwned = 1;
    entries[0].value.SetSigned(1);
    entries[1].key.Set("k");  // the same key again, borrowed
    entries[1].value.SetSigned(2);
    entries[2].value.SetSigned(3);  // no key
    ScopedRecord c;
    c.record.kind.Set(static_cast<uint32_t>(CBindingPropertyKind::Map));
    c.record.count.Set(3);
    c.record.SetPayload(entries);

    BindingProperty target;
    target["kept"].SetBool(true);
    ASSERT_TRUE(ConvertFromCBindingProperty(target, c.record));
    EXPECT_EQ(target.GetSize(), 2u);
    EXPECT_EQ(target.GetMember("k").GetSignedOr(0), 2);
    EXPECT_TRUE(target.GetMember("kept").GetBoolOr(false));
}

TEST(CBindingPropertyTest, DeepNestingConvertsAndClearsWithoutRecursion) {
    constexpr int kDepth = 100000;
    BindingProperty value;
    BindingProperty* cursor = &value;
    for (int i = 0; i < kDepth; ++i) {
        cursor = &(*cursor)[i % 2 == 0 ? "m" : "n"].Element(0);
    }
    cursor->SetString("leaf");

    ScopedRecord c;
    ASSERT_TRUE(ConvertToCBindingProperty(c.record, value, nullptr));
    BindingProperty back;
    ASSERT_TRUE(ConvertFromCBindingProperty(back, c.record));
    EXPECT_TRUE(back == value);
}

TEST(CBindingPropertyTest, OwnedSettersReplaceWhatTheRecordHeld) {
    ScopedRecord c;
    ASSERT_TRUE(c.record.SetOwnedString("first"));
    ASSERT_TRUE(c.record.SetOwnedBlob("\x01\x02", 2));  // frees the text
    EXPECT_EQ(c.record.GetKind(), CBindingPropertyKind::OwnedBlob);
    EXPECT_EQ(c.record.GetCount(), 2u);
    EXPECT_EQ(std::memcmp(c.record.GetBytes(), "\x01\x02", 2), 0);
    ASSERT_TRUE(c.record.SetOwnedString("second"));
    EXPECT_STREQ(c.record.GetText(), "second");
    EXPECT_EQ(c.record.GetCount(), 6u);
}

TEST(CBindingPropertyTest, SetErrorTextClearsTheValueAndOwnsOneCopy) {
    CBindingStatus status{};
    ASSERT_TRUE(status.value.SetOwnedString("partial"));
    SetErrorText(status, "first failure");
    EXPECT_EQ(status.value.GetKind(), CBindingPropertyKind::Empty);
    EXPECT_STREQ(status.errorText.Get(), "first failure");
    EXPECT_EQ(status.errorTextOwned, 1);
    SetErrorText(status, "second failure");  // the first copy is freed, not leaked
    EXPECT_STREQ(status.errorText.Get(), "second failure");
    std::free(const_cast<char*>(status.errorText.Get()));
}

TEST(CBindingPropertyTest, FieldsSitAtTheirPackedOffsets) {
    EXPECT_EQ(offsetof(CBindingProperty, payload), 4u);
    EXPECT_EQ(offsetof(CBindingProperty, count), 12u);
    EXPECT_EQ(offsetof(CBindingMapEntry, value), 8u);
    EXPECT_EQ(offsetof(CBindingMapEntry, keyOwned), 24u);
    EXPECT_EQ(offsetof(CBindingStatus, errorText), 16u);
    EXPECT_EQ(offsetof(CBindingStatus, errorTextOwned), 24u);
}

}  // namespace
}  // namespace Vesk
