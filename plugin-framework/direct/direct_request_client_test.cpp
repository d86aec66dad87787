// Following another plug-in's observable value: observers added and removed on the owner's queue,
// notifications as jobs of the subscriber, mirrors that subscribe once, close, retry after a
// refusal, and are never reached after they were closed or their client was destroyed.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin-framework/direct/direct_request_client.h"
#include "plugin-framework/testing/direct_plugins_test.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Testing::MakeTestPlugin;
using Testing::TestPluginContext;

using Number = MaybeType<Failure, int>;
using RemoteNumber = ServicesAPI::ObservableValue<Number>;
using NumberMirror = DirectRequestObservableImpl<Number>;

std::string Show(const Number& value)
{
    return value.IsFailed() ? "failed" : std::to_string(value.GetValue());
}

class DirectRequestClientTest : public Testing::DirectPluginsTest {
protected:
    void SetUp() override
    {
        DirectPluginsTest::SetUp();
        owner = MakeTestPlugin("test-owner");
        follower = MakeTestPlugin("test-follower");
        ownerContext = &Add(owner, {});
        followerContext = &Add(follower, {"vqx-be-test-owner"});
        Start();
        On(*followerContext, [this] {
            client = std::make_unique<DirectRequestClient>(*follower, "vqx-be-test-owner");
            mirror = std::make_unique<NumberMirror>(Number(Failure()));
        });
    }
    void TearDown() override
    {
        dispatcher->unavailable = false;
        On(*followerContext, [this] {
            mirror.reset();
            client.reset();
        });
        DirectPluginsTest::TearDown();
    }

    void SetRemote(int value)
    {
        On(*ownerContext, [this, value] { remote.Set(Number(value)); });
    }
    size_t RemoteObservers()
    {
        size_t count = 0;
        On(*ownerContext, [&] { count = remote.ObserverCount(); });
        return count;
    }
    // What the mirror holds, read on its queue (after the jobs queued before this one ran).
    std::string MirrorValue()
    {
        std::string text;
        On(*followerContext, [&] { text = Show(mirror->Get()); });
        return text;
    }
    bool MirrorBecomes(const std::string& expected)
    {
        return Vesk::Testing::WaitFor([&] { return MirrorValue() == expected; }, 10s);
    }
    size_t NotificationJobs() { return dispatcher->CountJobs(client->GetNotificationJobName()); }

    PluginAppModule* owner = nullptr;
    PluginAppModule* follower = nullptr;
    TestPluginContext* ownerContext = nullptr;
    TestPluginContext* followerContext = nullptr;
    RemoteNumber remote{Number(Failure())};  // the owner's value
    std::unique_ptr<DirectRequestClient> client;
    std::unique_ptr<NumberMirror> mirror;
};

TEST_F(DirectRequestClientTest, ObserversAreNotifiedInJobsOfTheSubscriberWithTheirOwnCopies)
{
    EXPECT_EQ(client->GetNotificationJobName(),
              "ObserverNotify-vqx-be-test-owner-to-" + follower->GetModuleNameData());
    std::mutex lock;
    std::vector<std::string> first;
    std::vector<std::string> second;
    MaybeType<Failure, uint32_t> id1{Failure()};
    MaybeType<Failure, uint32_t> id2{Failure()};
    On(*followerContext, [&] {
        id1 = client->AddObserver<Number, RemoteNumber>(remote, [&](const Number& value) {
            std::lock_guard<std::mutex> hold(lock);
            first.push_back(Show(value));
        });
        id2 = client->AddObserver<Number, RemoteNumber>(remote, [&](const Number& value) {
            std::lock_guard<std::mutex> hold(lock);
            second.push_back(Show(value));
        });
    });
    ASSERT_FALSE(id1.IsFailed());
    ASSERT_FALSE(id2.IsFailed());
    EXPECT_EQ(id1.GetValue(), 1u);
    EXPECT_EQ(id2.GetValue(), 2u);
    EXPECT_EQ(RemoteObservers(), 2u);

    // Two changes in one job of the owner: each job carries the value as it was when notified.
    On(*ownerContext, [this] {
        remote.Set(Number(1));
        remote.Set(Number(2));
    });
    ASSERT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            return first.size() == 2 && second.size() == 2;
        },
        10s));
    EXPECT_EQ(first, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(second, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(NotificationJobs(), 4u);

    On(*followerContext, [&] { client->RemoveObserver<Number, RemoteNumber>(remote, id1.GetValue()); });
    EXPECT_EQ(RemoteObservers(), 1u);
    SetRemote(3);
    ASSERT_TRUE(Vesk::Testing::WaitFor(
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            return second.size() == 3;
        },
        10s));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(second.back(), "3");
}

TEST_F(DirectRequestClientTest, AMirrorSubscribesOnceAndTakesTheNextChange)
{
    SetRemote(5);  // before the subscription: not copied
    std::vector<std::string> seen;
    On(*followerContext, [&] {
        mirror->AddObserver([&](const Number& value, uint32_t) { seen.push_back(Show(value)); });
        mirror->Subscribe(*client, remote);
        mirror->Subscribe(*client, remote);
    });
    EXPECT_EQ(RemoteObservers(), 1u);
    EXPECT_EQ(MirrorValue(), "failed");

    SetRemote(6);
    ASSERT_TRUE(MirrorBecomes("6"));
    On(*followerContext, [&] { EXPECT_EQ(seen, std::vector<std::string>{"6"}); });

    On(*followerContext, [&] {
        mirror->Close();
        EXPECT_TRUE(mirror->IsClosed());
        EXPECT_FALSE(mirror->IsSubscribed());
        EXPECT_EQ(mirror->ObserverCount(), 0u);
    });
    EXPECT_EQ(RemoteObservers(), 0u);
    SetRemote(7);
    EXPECT_EQ(MirrorValue(), "6");

    // A closed mirror may follow again.
    On(*followerContext, [&] { mirror->Subscribe(*client, remote); });
    EXPECT_EQ(RemoteObservers(), 1u);
    SetRemote(8);
    EXPECT_TRUE(MirrorBecomes("8"));
}

TEST_F(DirectRequestClientTest, ARefusedSubscriptionIsRetriedByTheNextSubscribe)
{
    dispatcher->unavailable = true;
    On(*followerContext, [&] { mirror->Subscribe(*client, remote); });
    EXPECT_FALSE(mirror->IsSubscribed());
    EXPECT_EQ(RemoteObservers(), 0u);

    // An undeclared owner is refused the same way.
    dispatcher->unavailable = false;
    On(*followerContext, [&] {
        DirectRequestClient stranger(*follower, "vqx-be-test-stranger");
        mirror->Subscribe(stranger, remote);
    });
    EXPECT_FALSE(mirror->IsSubscribed());

    On(*followerContext, [&] { mirror->Subscribe(*client, remote); });
    EXPECT_TRUE(mirror->IsSubscribed());
    EXPECT_EQ(RemoteObservers(), 1u);
}

TEST_F(DirectRequestClientTest, ClosingAnUnsubscribedMirrorMakesNoRequest)
{
    const int before = dispatcher->requests.load();
    On(*followerContext, [&] {
        mirror->AddObserver([](const Number&, uint32_t) {});
        mirror->Close();
    });
    EXPECT_EQ(dispatcher->requests.load(), before);
    EXPECT_TRUE(mirror->IsClosed());
    EXPECT_EQ(mirror->ObserverCount(), 0u);
}

TEST_F(DirectRequestClientTest, NotificationsQueuedBeforeAMirrorWentAwayNeverReachIt)
{
    On(*followerContext, [&] { mirror->Subscribe(*client, remote); });
    const size_t before = NotificationJobs();
    On(*followerContext, [&] {
        // The owner changes the value while this job holds the follower's queue: the notification
        // job waits behind it, and the mirror is destroyed first.
        const auto changed = client->RequestSync<void>([this](const DirectReply<void>& reply) {
            remote.Set(Number(11));
            reply(MaybeType<Failure, void>());
        });
        EXPECT_FALSE(changed.IsFailed());
        mirror.reset();
    });
    EXPECT_EQ(NotificationJobs(), before + 1);
    EXPECT_EQ(RemoteObservers(), 0u);
    On(*followerContext, [] {});  // the notification job ran before this one, touching nothing
}

TEST_F(DirectRequestClientTest, AnObserverLeftBehindByAGoneClientQueuesNothing)
{
    On(*followerContext, [&] { mirror->Subscribe(*client, remote); });
    dispatcher->unavailable = true;  // the removal is refused: the observer stays on the value
    On(*followerContext, [&] {
        mirror->Close();
        client.reset();
    });
    dispatcher->unavailable = false;
    EXPECT_EQ(RemoteObservers(), 1u);
    const size_t before = dispatcher->JobNames().size();
    SetRemote(12);
    On(*followerContext, [] {});
    EXPECT_EQ(dispatcher->JobNames().size(), before);
}

}  // namespace
}  // namespace Vesk::Client
