// Plug-in names and kinds, and the small shared helpers (JSON texts, lists of texts).
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log_message.h"
#include "plugin-manager/helpers.h"
#include "plugin-manager/plugin_names.h"

namespace Vesk::Client {
namespace {

std::mutex logLock;
std::vector<std::string> logLines;

void CaptureLog(uint32_t, uint64_t, const char* format, va_list args)
{
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> hold(logLock);
    logLines.push_back(buffer);
}

class PluginNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogWriter(&CaptureLog);
        logLines.clear();
    }
    void TearDown() override { SetLogWriter(nullptr); }
    std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> hold(logLock);
        std::vector<std::string> lines;
        lines.swap(logLines);
        return lines;
    }
};

TEST_F(PluginNamesTest, FullNamesGiveShortNameAndType)
{
    struct Row {
        const char* fullName;
        const char* shortName;
        const char* type;
        bool logsError;
    } rows[] = {
        {"vqx-be-qzv-lobby", "qzv-lobby", "backend", false},
        {"vqx-fe-qzv-lobby", "qzv-lobby", "frontend", false},
        {"vqx-xx-thing", "thing", "unknown", true},
        {"vqx-be-", "", "backend", false},
        {"VQX-BE-qzv-lobby", "qzv-lobby", "unknown", true},  // prefixes are case-sensitive
        // Names shorter than a prefix have no short name; they are not an error that stops anything.
        {"vqx", "", "unknown", true},
        {"", "", "unknown", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fullName);
        const PluginNames names = PluginNames::FromFullName(row.fullName);
        EXPECT_EQ(names.fullName, row.fullName);
        EXPECT_EQ(names.shortName, row.shortName);
        EXPECT_EQ(names.type, row.type);
        EXPECT_EQ(names.subtype, "");
        const std::vector<std::string> lines = TakeLog();
        if (row.logsError) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], std::string("            Plugin Manager| GetTypeFromFullName() called with a fullName of \"") +
                                    row.fullName + "\" whose type can't be determined");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(PluginNamesTest, ShortNameAndTypeGiveFullName)
{
    struct Row {
        PluginType type;
        const char* fullName;
        const char* errorLine;  // null: none
    } rows[] = {
        {{"backend", ""}, "vqx-be-qzv-lobby", nullptr},
        {{"backend", "integration"}, "vqx-be-qzv-lobby", nullptr},  // the subtype never counts
        {{"frontend", ""}, "vqx-fe-qzv-lobby", nullptr},
        {{"asset", ""}, "vqx-xx-qzv-lobby",
         "            Plugin Manager| GetFullNameFromShortNameAndType(\"qzv-lobby\", \"asset:\") called with an unknown type"},
        {{"Backend", "logic"}, "vqx-xx-qzv-lobby",
         "            Plugin Manager| GetFullNameFromShortNameAndType(\"qzv-lobby\", \"Backend:logic\") called with an unknown "
         "type"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fullName);
        const PluginNames names(std::string("qzv-lobby"), row.type);
        EXPECT_EQ(names.fullName, row.fullName);
        EXPECT_EQ(names.shortName, "qzv-lobby");
        EXPECT_EQ(names.type, row.type.type);
        EXPECT_EQ(names.subtype, row.type.subtype);
        const std::vector<std::string> lines = TakeLog();
        if (row.errorLine != nullptr)
            EXPECT_EQ(lines, std::vector<std::string>{row.errorLine});
        else
            EXPECT_TRUE(lines.empty());
    }
    // Round trip of known prefixes.
    for (const char* full : {"vqx-be-services-api", "vqx-fe-qzv-lobby"}) {
        const PluginNames names = PluginNames::FromFullName(full);
        EXPECT_EQ(GetFullNameFromShortNameAndType(names.shortName, names.Kind()), full);
    }
}

TEST_F(PluginNamesTest, PrefixesPredicatesAndMapKeys)
{
    EXPECT_FALSE(HasPlatformPrefix("vqx"));
    EXPECT_TRUE(HasPlatformPrefix("vqx-"));
    EXPECT_FALSE(HasPlatformPrefix("qzv-lobby"));

    EXPECT_TRUE(IsBackendType("backend"));
    EXPECT_FALSE(IsBackendType("Backend"));
    EXPECT_TRUE(IsFrontendType({"frontend", ""}));
    EXPECT_TRUE(IsBackendNonAsset({"backend", ""}));
    EXPECT_FALSE(IsBackendNonAsset({"backend", "asset"}));
    EXPECT_FALSE(IsBackendNonAsset({"frontend", ""}));
    EXPECT_TRUE(IsBackendIntegration({"backend", "integration"}));
    EXPECT_FALSE(IsBackendIntegration({"frontend", "integration"}));
    EXPECT_FALSE(IsBackendIntegration({"backend", "logic"}));
    EXPECT_EQ(PluginTypeText({"backend", "integration"}), "backend:integration");

    std::map<PluginNames, int, PluginNamesLess> byName;
    PluginNames first = PluginNames::FromFullName("vqx-be-a");
    PluginNames second = first;
    second.type = "frontend";
    byName[first] = 1;
    byName[second] = 2;
    EXPECT_EQ(byName.size(), 1u);
    EXPECT_EQ(byName.begin()->second, 2);
}

TEST(PluginHelpersTest, JsonTextsBecomeValues)
{
    const auto empty = DeserializeJsonMembers({});
    ASSERT_FALSE(empty.IsFailed());
    EXPECT_TRUE(empty->IsEmpty());

    const auto members = DeserializeJsonMembers({{"one", "1"}, {"list", "[2]"}});
    ASSERT_FALSE(members.IsFailed());
    EXPECT_EQ(members->GetMember("one").GetIntegerOr(0), 1);
    EXPECT_EQ(members->GetMember("list").GetElement(0).GetIntegerOr(0), 2);

    for (const auto& broken : std::vector<std::unordered_map<std::string, std::string>>{{{"one", "1"}, {"bad", "{"}}}) {
        const auto failed = DeserializeJsonMembers(broken);
        ASSERT_TRUE(failed.IsFailed());
        EXPECT_STREQ(failed.GetFailure().GetMessage(), "Failed to deserialize");
        EXPECT_EQ(failed.GetFailure().GetCode(), 0);
    }
    EXPECT_TRUE(DeserializeJsonText("").IsFailed());
    EXPECT_STREQ(DeserializeJsonText("").GetFailure().GetMessage(), "Failed to deserialize");
    EXPECT_EQ(DeserializeJsonText("{\"a\":true}")->GetMember("a").GetBoolOr(false), true);
}

TEST(PluginHelpersTest, ListsOfTexts)
{
    BindingProperty list = BindingProperty::NewCollection();
    list[size_t{0}].SetString("a");
    list[size_t{1}].SetString("b");
    std::vector<std::string> out;
    Failure failure;
    ASSERT_TRUE(AssignStringListOrFail(nullptr, out, list, failure));
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));

    BindingProperty text;
    text.SetString("x");
    EXPECT_FALSE(AssignStringListOrFail(nullptr, out, text, failure));
    EXPECT_STREQ(failure.GetMessage(),
                 "Couldn't assign value to '<value>' of type vector because the input not a collection.");
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));  // unchanged on failure
}

}  // namespace
}  // namespace Vesk::Client
