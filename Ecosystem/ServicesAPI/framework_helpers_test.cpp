#include "Ecosystem/ServicesAPI/framework_helpers.h"

#include <gtest/gtest.h>

namespace Vesk::ServicesAPI {
namespace {

TEST(FrameworkHelpersTest, QueryParametersAreEncodedAndSeparated)
{
    std::string url = "/gsm/v1/loadouts/v4/loadouts";
    AppendQueryParameter(url, "playerId", "a b/c?");
    EXPECT_EQ(url, "/gsm/v1/loadouts/v4/loadouts?playerId=a%20b%2Fc%3F");
    AppendQueryParameter(url, "na me", "");
    EXPECT_EQ(url, "/gsm/v1/loadouts/v4/loadouts?playerId=a%20b%2Fc%3F&na me=");
    EXPECT_EQ(PercentEncode("-._~AZaz09#&\xC3\xA9"), "-._~AZaz09%23%26%C3%A9");
}

TEST(FrameworkHelpersTest, TemplatesWithNullTextsAndReplacedDetails)
{
    const Failure failure =
        TemplateFailure1("Failed to convert type {type} to BindingProperty for serialization", nullptr);
    EXPECT_STREQ(failure.GetMessage(), "Failed to convert type (null) to BindingProperty for serialization");
    ASSERT_EQ(failure.GetDetails().count("type"), 1u);
    EXPECT_EQ(failure.GetDetails().at("type").text, "(null)");
    EXPECT_EQ(FormatStdString1("value %1!", nullptr), "value (null)!");
    EXPECT_EQ(FormatStdString1("value %1!", "x"), "value x!");

    Failure http(404, "Request failed with HTTP code {responseCode}: {body}", 404, "gone");
    AddDetail(http, "body", "first");
    AddDetail(http, "body", "second");
    EXPECT_EQ(http.GetDetails().at("body").text, "second");
    EXPECT_EQ(http.GetCode(), 404);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
