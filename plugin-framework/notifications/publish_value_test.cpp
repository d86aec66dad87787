// Published values in the real plug-in manager (the plug-in test harness): a table of Set, Reset and
// in-place changes with the events each announces, the GET route before and after a value, the
// observers' turn, deep equality of structures, and a plug-in that follows a published value.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/notifications/publish_value.h"
#include "plugin-framework/testing/plugin_test_harness.h"
#include "plugin-manager/plugin_app_module.h"
#include "test-support/wait.h"

namespace Vesk::Client {
namespace {

constexpr char kPublisher[] = "vqx-be-test-published";
constexpr char kReader[] = "vqx-be-test-reader";
constexpr char kTreeUri[] = "/test-published/v1/tree";
constexpr size_t kRowCount = 6;

std::string RowUri(size_t index)
{
    return "/test-published/v1/rows/" + std::to_string(index);
}

class PublisherPlugin : public PluginAppModule {
public:
    void RegisterApi() override
    {
        for (size_t index = 0; index < rows.size(); ++index) {
            rows[index].Initialize(*this, RowUri(index));
            // Observers run before each announcement, while the last announced value is the old one.
            rows[index].AddObserver([this, index] {
                const auto& published = rows[index].PublishedValue();
                observed[index].push_back(published ? *published : "-");
            });
        }
        tree.Initialize(*this, kTreeUri);
    }

    std::array<PublishValue<std::string>, kRowCount> rows;
    std::array<std::vector<std::string>, kRowCount> observed;  // on the plug-in's queue
    PublishValue<BindingProperty> tree;
};

// Follows the first row of the publisher.
class ReaderPlugin : public PluginAppModule {
public:
    bool Initialize() override
    {
        SubscribeToResourceInternal<std::string>(RowUri(0), [this](PluginResourceChangedArgs<std::string>&& change) {
            seen.push_back(std::string(PluginResourceEventTypeName(static_cast<int64_t>(change.eventType))) + " " +
                           change.data.value_or("-"));
        });
        return true;
    }
    std::vector<std::string> seen;  // on the plug-in's queue
};

enum class PublishOp { Set, Reset, Assign, Publish };

struct PublishStep {
    PublishOp op;
    std::string value;
};

class PublishValueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.Start()); }
    void OnPublisher(const std::function<void(PublisherPlugin&)>& body)
    {
        ASSERT_TRUE(harness.RunOn(kPublisher, [&] { body(harness.Get<PublisherPlugin>(kPublisher)); }));
    }
    // The events of the URI as "<type> <data as JSON>", once `count` of them arrived.
    std::vector<std::string> EventsOf(const std::string& uri, size_t count)
    {
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return harness.Events(uri).size() >= count; }, std::chrono::seconds(10)))
            << uri;
        std::vector<std::string> events;
        for (const Testing::ResourceEvent& event : harness.Events(uri))
            events.push_back(event.eventType + (event.eventType == "Delete" ? "" : " " + Testing::ToJson(event.data)));
        return events;
    }

    Testing::PluginTestHarness harness{{
        Testing::TestPlugin<PublisherPlugin>(kPublisher),
        Testing::TestPlugin<ReaderPlugin>(kReader, {kPublisher}),
    }};
};

TEST_F(PublishValueTest, EachChangeIsAnnouncedOnceAsCreateUpdateOrDelete)
{
    using enum PublishOp;
    struct Row {
        const char* name;
        std::vector<PublishStep> steps;
        std::vector<std::string> events;
        std::vector<std::string> observed;  // the last announced value as each observer call saw it
    };
    const std::array<Row, kRowCount> rows = {{
        {"set, reset and set the same value again",
         {{Set, "a"}, {Reset, ""}, {Set, "a"}},
         {R"(Create "a")", "Delete", R"(Create "a")"},
         {"-", "a", "-"}},
        {"the same value twice announces once", {{Set, "a"}, {Set, "a"}}, {R"(Create "a")"}, {"-"}},
        {"a reset of a value never set announces nothing", {{Reset, ""}, {Reset, ""}}, {}, {}},
        {"a different value is an update",
         {{Set, "a"}, {Set, "b"}, {Set, "b"}, {Set, "a"}},
         {R"(Create "a")", R"(Update "b")", R"(Update "a")"},
         {"-", "a", "b"}},
        {"a value changed in place is announced by the next publication",
         {{Assign, "c"}, {Assign, "d"}, {Publish, ""}, {Publish, ""}},
         {R"(Create "d")"},
         {"-"}},
        {"the empty text is a value", {{Set, ""}, {Reset, ""}}, {R"(Create "")", "Delete"}, {"-", ""}},
    }};

    // Nothing is served before a value is set.
    const Testing::Reply before = harness.CallFromOutside(kHttpMethodGet, RowUri(0));
    EXPECT_EQ(before.status, 404);
    EXPECT_NE(before.error.find("NOT_FOUND"), std::string::npos) << before.error;

    OnPublisher([&](PublisherPlugin& plugin) {
        for (size_t index = 0; index < rows.size(); ++index) {
            for (const PublishStep& step : rows[index].steps) {
                PublishValue<std::string>& value = plugin.rows[index];
                switch (step.op) {
                case Set:
                    value.Set(step.value);
                    break;
                case Reset:
                    value.Reset();
                    break;
                case Assign:
                    value.Value() = step.value;
                    break;
                case Publish:
                    value.PublishIfChanged();
                    break;
                }
            }
        }
    });
    // A last event on the tree: every row's events were sent out before it.
    OnPublisher([](PublisherPlugin& plugin) { plugin.tree.Set(Testing::Json(R"({"x": 1})")); });
    ASSERT_TRUE(harness.WaitForEvent(kTreeUri));
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(EventsOf(RowUri(index), rows[index].events.size()), rows[index].events);
        OnPublisher([&](PublisherPlugin& plugin) { EXPECT_EQ(plugin.observed[index], rows[index].observed); });
    }

    const Testing::Reply after = harness.CallFromOutside(kHttpMethodGet, RowUri(0));
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(Testing::ToJson(after.value), R"("a")");
    EXPECT_EQ(harness.CallFromOutside(kHttpMethodGet, RowUri(2)).status, 404);
    EXPECT_EQ(harness.Call(kReader, kHttpMethodGet, RowUri(3)).value.ToString(), "a");

    // A plug-in that follows the value hears the same changes.
    ASSERT_TRUE(harness.WaitOn(kReader, [&] { return harness.Get<ReaderPlugin>(kReader).seen.size() >= 3; }));
    ASSERT_TRUE(harness.RunOn(kReader, [&] {
        EXPECT_EQ(harness.Get<ReaderPlugin>(kReader).seen,
                  (std::vector<std::string>{"Create a", "Delete -", "Create a"}));
    }));
}

TEST_F(PublishValueTest, StructuresCompareByContent)
{
    OnPublisher([](PublisherPlugin& plugin) {
        plugin.tree.Set(Testing::Json(R"({"a": {"b": [1, 2]}, "c": "d"})"));
        plugin.tree.Set(Testing::Json(R"({"c": "d", "a": {"b": [1, 2]}})"));  // the same content
        plugin.tree.Set(Testing::Json(R"({"a": {"b": [1, 3]}, "c": "d"})"));
    });
    EXPECT_EQ(EventsOf(kTreeUri, 2), (std::vector<std::string>{R"(Create {"a":{"b":[1,2]},"c":"d"})",
                                                               R"(Update {"a":{"b":[1,3]},"c":"d"})"}));
    const Testing::Reply served = harness.CallFromOutside(kHttpMethodGet, kTreeUri);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(Testing::ToJson(served.value), R"({"a":{"b":[1,3]},"c":"d"})");
}

}  // namespace
}  // namespace Vesk::Client
