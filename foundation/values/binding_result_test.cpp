#include "foundation/values/binding_result.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Vesk {
namespace {

const std::string kNoResultText;

TEST(BindingResultTest, DefaultIsOkAndEmpty) {
    BindingResult result;
    EXPECT_TRUE(result.IsOk());
    EXPECT_TRUE(result.value.IsEmpty());
    EXPECT_EQ(result.GetErrorMessage(), "");
}

TEST(BindingResultTest, FailWithMessage) {
    for (const char* message : {"boom", ""}) {
        SCOPED_TRACE(message);
        BindingResult result;
        result.value["old"].SetSigned(1);
        result.Fail(std::string(message));
        EXPECT_FALSE(result.IsOk());
        ASSERT_TRUE(result.value.IsStructure());
        EXPECT_EQ(result.value.GetSize(), 1u);
        EXPECT_TRUE(result.value.GetMember("error").IsString());
        EXPECT_EQ(result.GetErrorMessage(), message);
        BindingDocument* document = result.value.FindDocument();
        result.Reset();
        EXPECT_TRUE(result.IsOk());
        EXPECT_TRUE(result.value.IsEmpty());
        EXPECT_EQ(result.value.FindDocument(), document);
    }
}

TEST(BindingResultTest, FailWithOwnMessageOrOwnValue) {
    BindingResult result;
    result.Fail("first failure");
    result.Fail(result.GetErrorMessage());
    EXPECT_EQ(result.GetErrorMessage(), "first failure");

    BindingResult nested;
    nested.value["detail"]["code"].SetSigned(5);
    nested.Fail(nested.value.GetMember("detail"));
    EXPECT_FALSE(nested.IsOk());
    EXPECT_EQ(nested.value.GetMember("error").GetMember("code").GetSignedOr(0), 5);
    EXPECT_EQ(nested.value.GetSize(), 1u);
}

TEST(BindingResultTest, FailWithValueHasNoMessage) {
    BindingProperty error;
    error["code"].SetSigned(3);
    BindingResult result;
    result.Fail(error);
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetErrorMessage(), "");
    EXPECT_TRUE(result.value.GetMember("error") == error);
}

TEST(BindingResultTest, CopyAndMoveCarryTheFlag) {
    BindingResult failed = BindingResult::Failed("bad");
    BindingResult other;
    other = failed;
    EXPECT_FALSE(other.IsOk());
    EXPECT_EQ(other.GetErrorMessage(), "bad");
    BindingResult copied(failed);
    EXPECT_FALSE(copied.IsOk());
    BindingResult moved(std::move(copied));
    EXPECT_FALSE(moved.IsOk());
    EXPECT_EQ(moved.GetErrorMessage(), "bad");
    BindingResult target;
    target = std::move(moved);
    EXPECT_FALSE(target.IsOk());
    EXPECT_EQ(target.GetErrorMessage(), "bad");
    BindingResult& alias = target;
    target = alias;
    EXPECT_EQ(target.GetErrorMessage(), "bad");
}

TEST(BindingResultTest, SetValueAfterFailure) {
    BindingResult result = BindingResult::Failed("bad");
    BindingProperty value;
    value.SetString("fine");
    result.SetValue(value);
    EXPECT_TRUE(result.IsOk());
    EXPECT_EQ(result.value.GetStringOr(kNoResultText), "fine");
    result.SetValue(result.value);
    EXPECT_EQ(result.value.GetStringOr(kNoResultText), "fine");
    BindingResult assigned = BindingResult::Failed("bad");
    assigned = value;
    EXPECT_TRUE(assigned.IsOk());
    BindingResult fromValue(value);
    EXPECT_TRUE(fromValue.IsOk());
    EXPECT_EQ(fromValue.value.GetStringOr(kNoResultText), "fine");
}

}  // namespace
}  // namespace Vesk
