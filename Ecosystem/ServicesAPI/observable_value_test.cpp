#include "Ecosystem/ServicesAPI/observable_value.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Vesk::ServicesAPI {
namespace {

TEST(ObservableValueTest, IdsRevisionsAndObserversAddedDuringAPublication)
{
    ObservableValue<int64_t> value(0);
    std::vector<std::pair<uint32_t, int64_t>> calls;
    uint32_t late = 0;
    const uint32_t first = value.AddObserver([&](const int64_t& v, uint32_t id) {
        calls.emplace_back(id, v);
        if (late == 0)
            late = value.AddObserver([&](const int64_t& w, uint32_t lateId) { calls.emplace_back(lateId, w); });
    });
    EXPECT_EQ(first, 1u);
    value.Publish(7);
    EXPECT_EQ(late, 2u);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, int64_t>>{{1, 7}}));  // the new one waits
    EXPECT_FALSE(value.IsPublishing());
    calls.clear();
    value.Publish(7);  // same value: still a revision and a call
    EXPECT_EQ(value.GetRevision(), 2u);
    using Calls = std::set<std::pair<uint32_t, int64_t>>;
    EXPECT_EQ(Calls(calls.begin(), calls.end()), (Calls{{1, 7}, {2, 7}}));
    EXPECT_EQ(value.AddObserver([](const int64_t&, uint32_t) {}), 3u);
}

TEST(ObservableValueTest, RemovalDuringAPublicationAndAfterClose)
{
    ObservableValue<std::string> value;
    std::vector<uint32_t> called;
    uint32_t ids[3] = {};
    for (uint32_t& id : ids) {
        id = value.AddObserver([&](const std::string&, uint32_t self) {
            called.push_back(self);
            // Each observer removes itself and every other one: nobody runs after a removal.
            for (uint32_t other : ids)
                value.RemoveObserver(other);
        });
    }
    value.Set("x");
    EXPECT_EQ(called.size(), 1u);
    EXPECT_EQ(value.ObserverCount(), 0u);

    int afterClose = 0;
    const uint32_t kept = value.AddObserver([&](const std::string&, uint32_t) { ++afterClose; });
    value.Set("y");
    EXPECT_EQ(afterClose, 1);
    value.Close();
    value.RemoveObserver(kept);  // nothing once closed
    value.Set("z");
    EXPECT_EQ(afterClose, 1);
    EXPECT_EQ(value.Get(), "z");
    value.AddObserver([&](const std::string&, uint32_t) { ++afterClose; });
    value.Set("again");
    EXPECT_EQ(afterClose, 2);
}

TEST(ObservableValueTest, ChainedAndComputedValuesFollowTheirSources)
{
    auto source = std::make_unique<ObservableValue<std::optional<std::string>>>();
    ChainedObservableValue<std::optional<std::string>, std::string> bearer(
        *source, [](const std::optional<std::string>& token) { return token ? "Bearer " + *token : std::string(); });
    int ready = 0;
    ComputedObservableValue<bool> isReady(false, [&](const bool&) { return !bearer.Get().empty(); });
    bearer.AddObserver([&](const std::string&, uint32_t) {
        isReady.Recompute();
        ++ready;
    });
    source->Set(std::string("t1"));
    EXPECT_EQ(bearer.Get(), "Bearer t1");
    EXPECT_TRUE(isReady.Get());
    EXPECT_EQ(isReady.GetRevision(), 1u);

    bearer.Close();
    source->Set(std::string("t2"));
    EXPECT_EQ(bearer.Get(), "Bearer t1");
    EXPECT_EQ(source->ObserverCount(), 0u);

    // A chained value that outlives its source detaches without touching it.
    auto chained = std::make_unique<ChainedObservableValue<std::optional<std::string>, std::string>>(
        *source, [](const std::optional<std::string>& token) { return token.value_or(""); });
    source.reset();
    chained->Close();
    chained.reset();
    EXPECT_EQ(ready, 1);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
