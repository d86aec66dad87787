// The computed value's recompute and notify rules as a table of getter results, the empty value of
// each kind, nested updates, and the default equalities of the watched values.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/astring.h"
#include "foundation/values/binding_property.h"
#include "plugin-framework/observable/computed_value.h"
#include "plugin-framework/observable/value_equality.h"

namespace Vesk::Client {
namespace {

// One step: what the getter yields next, then Update; the observer calls it causes and the value
// read afterwards (absent: no value).
struct ComputeStep {
    std::optional<int> result;
    int calls;
};

TEST(ComputedValueTest, UpdatesNotifyOnlyWhenPresenceOrValueChanges)
{
    struct Row {
        const char* name;
        std::optional<int> initial;  // the getter's result during Initialize
        int callsAtAdd;              // an observer added after Initialize
        std::vector<ComputeStep> steps;
    } rows[] = {
        {"a value at initialisation is kept and told to a new observer", 4, 1, {}},
        {"nothing at initialisation: the new observer is not called", std::nullopt, 0, {}},
        {"the same value again tells nobody", 4, 1, {{4, 0}, {4, 0}}},
        {"a different value tells once", 4, 1, {{5, 1}, {5, 0}, {4, 1}}},
        {"nothing after a value tells once", 4, 1, {{std::nullopt, 1}, {std::nullopt, 0}}},
        {"a getter that keeps yielding nothing never tells", std::nullopt, 0, {{std::nullopt, 0}, {std::nullopt, 0}}},
        {"a first value after nothing tells", std::nullopt, 0, {{0, 1}, {0, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<int> next = row.initial;
        int getterRuns = 0;
        ComputedValue<int> value;
        value.Initialize([&] {
            ++getterRuns;
            return next;
        });
        EXPECT_EQ(getterRuns, 1);
        int calls = 0;
        value.AddObserver([&] { ++calls; });
        EXPECT_EQ(calls, row.callsAtAdd);
        EXPECT_EQ(value.HasValue(), row.initial.has_value());
        for (const ComputeStep& step : row.steps) {
            next = step.result;
            calls = 0;
            value.Update();
            EXPECT_EQ(calls, step.calls);
            EXPECT_EQ(value.HasValue(), step.result.has_value());
            EXPECT_EQ(value.Get(), step.result.value_or(0));
        }
        // The getter runs on every update, whatever it yields.
        EXPECT_EQ(getterRuns, 1 + static_cast<int>(row.steps.size()));
    }
}

TEST(ComputedValueTest, WithoutAGetterObserversAreOnlyAppended)
{
    ComputedValue<std::string> value;
    int calls = 0;
    value.AddObserver([&] { ++calls; });
    value.Update();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(value.IsInitialized());
    EXPECT_FALSE(value.HasValue());
    EXPECT_EQ(value.Get(), "");
    value.Initialize([] { return std::optional<std::string>("x"); });
    EXPECT_EQ(calls, 1);
    // Initialising again replaces the getter and evaluates again.
    value.Initialize([] { return std::optional<std::string>("y"); });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(value.Get(), "y");
}

TEST(ComputedValueTest, WithoutAValueGetAnswersTheEmptyValueOfItsType)
{
    std::optional<BindingProperty> tree = BindingProperty::NewStructure();
    (*tree)["a"]["b"].SetString("text");
    ComputedValue<BindingProperty> structure;
    structure.Initialize([&] { return tree; });
    int calls = 0;
    structure.AddObserver([&] { ++calls; });
    // A deep copy with the same content tells nobody.
    tree = BindingProperty::NewStructure();
    (*tree)["a"]["b"].SetString("text");
    structure.Update();
    EXPECT_EQ(calls, 1);
    tree.reset();
    structure.Update();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(structure.Get().IsEmpty());

    std::optional<AString> text = AString("t");
    ComputedValue<AString> texts;
    texts.Initialize([&] { return text; });
    text.reset();
    texts.Update();
    EXPECT_EQ(texts.Get().Length(), 0u);
}

TEST(ComputedValueTest, NestedUpdatesEachTellTheirOwnChange)
{
    int source = 1;
    ComputedValue<int> value;
    value.Initialize([&] { return std::optional<int>(source); });
    std::vector<int> seen;
    value.AddObserver([&] {
        seen.push_back(value.Get());
        // The first change makes the source move on once more, from inside the notification.
        if (value.Get() == 2) {
            source = 3;
            value.Update();
        }
    });
    source = 2;
    value.Update();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(value.Get(), 3);
    // An observer that clears the list while it runs: the others of this round still run.
    int later = 0;
    value.AddObserver([&] {
        if (value.Get() == 4)
            value.ClearObservers();
    });
    value.AddObserver([&] { ++later; });
    later = 0;
    source = 4;
    value.Update();
    EXPECT_EQ(later, 1);
    EXPECT_EQ(value.ObserverCount(), 0u);
}

TEST(RemoteValueEqualityTest, EachKindComparesByItsOwnEquality)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto doubles = RemoteValueEquality<double>::CreateFunction();
    struct Row {
        double a;
        double b;
        bool equal;
    } rows[] = {
        {1.5, 1.5, true}, {1.5, 2.5, false}, {0.0, -0.0, true}, {1.5, nan, false}, {nan, 1.5, false}, {nan, nan, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.a) + " " + std::to_string(row.b));
        EXPECT_EQ(doubles(row.a, row.b), row.equal);
    }
    const float fnan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(RemoteValueEquality<float>::CreateFunction()(1.0f, fnan));
    EXPECT_TRUE(RemoteValueEquality<float>::CreateFunction()(fnan, fnan));

    const auto texts = RemoteValueEquality<std::string>::CreateFunction();
    EXPECT_TRUE(texts("a", "a"));
    EXPECT_FALSE(texts("a", std::string("a\0", 2)));
    EXPECT_TRUE(RemoteValueEquality<AString>::CreateFunction()(AString("x"), AString("x")));

    BindingProperty left = BindingProperty::NewStructure();
    left["list"].AppendElement().SetSigned(1);
    BindingProperty right = left;
    const auto values = RemoteValueEquality<BindingProperty>::CreateFunction();
    EXPECT_TRUE(values(left, right));
    right["list"].AppendElement().SetSigned(2);
    EXPECT_FALSE(values(left, right));

    const auto maps = RemoteValueEquality<std::unordered_map<std::string, int>>::CreateFunction();
    EXPECT_TRUE(maps({{"a", 1}, {"b", 2}}, {{"b", 2}, {"a", 1}}));
    EXPECT_FALSE(maps({{"a", 1}}, {{"a", 2}}));
}

}  // namespace
}  // namespace Vesk::Client
