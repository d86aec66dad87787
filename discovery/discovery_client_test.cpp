// The discovery client against a discovery stand-in on 127.0.0.1, with an injected clock.
#include "discovery/discovery_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "foundation/http/curl_library.h"
#include "foundation/testing/startup_log_capture.h"
#include "test-support/discovery_stand_in.h"
#include "test-support/wait.h"

namespace Vesk::Discovery {
namespace {

using Testing::DiscoveryStandIn;
using Testing::SeenDiscoveryRequest;
using Testing::StandInReply;
using Testing::WaitFor;
using namespace std::chrono_literals;

constexpr int64_t kSecond = 1'000'000'000;
const std::string kHost = "127.0.0.1:50000";
const std::string kEscapedHost = "127.0.0.1%3A50000";

struct FakeClock {
    std::atomic<int64_t> now{1000 * kSecond};
    void Advance(int64_t seconds) { now += seconds * kSecond; }
};

DiscoveryClientConfig TestConfig(FakeClock& clock, bool worker)
{
    DiscoveryClientConfig config;
    config.startWorkerThread = worker;
    config.clock = [&clock]() { return clock.now.load(); };
    config.randomSeed = 4242;
    config.dnsTxtResolver = [](const std::string&) { return std::vector<std::string>(); };
    return config;
}

InstanceInfo Instance(const std::string& host = kHost, const std::string& ip = "127.0.0.1")
{
    InstanceInfo info;
    info.hostName = host;
    info.app = "VeskClient.Test";
    info.ipAddr = ip;
    info.securePort = 50000;
    return info;
}

// Every captured line so far, kept across calls.
struct LogLines {
    Client::Testing::StartupLogCapture capture;
    std::vector<std::string> lines;
    const std::vector<std::string>& All()
    {
        for (const auto& line : capture.Take())
            lines.push_back(line.text);
        return lines;
    }
    size_t CountStartingWith(const std::string& prefix)
    {
        size_t count = 0;
        for (const std::string& line : All())
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
};

// Steps a client without a worker until the condition holds (or the deadline passes).
bool StepUntil(DiscoveryClient& client, const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = 10s)
{
    return WaitFor([&] {
        client.Process();
        return condition();
    }, timeout);
}

std::vector<std::string> Targets(const DiscoveryStandIn& standIn, const std::string& method = "")
{
    std::vector<std::string> targets;
    for (const SeenDiscoveryRequest& request : standIn.Requests()) {
        if (method.empty() || request.method == method)
            targets.push_back(request.method + " " + request.target);
    }
    return targets;
}

TEST(DiscoveryClientTest, RegistersHeartbeatsWithTheSetStatusAndUnregisters)
{
    LogLines log;
    FakeClock clock;
    DiscoveryStandIn standIn;
    DiscoveryClient client(TestConfig(clock, true));
    ASSERT_TRUE(client.Init({standIn.Url()}, ""));
    const std::string base = "/eureka/v2/apps/veskclient.test";

    client.RegisterInstance(Instance());
    ASSERT_TRUE(WaitFor([&] { return standIn.Count("POST") == 1 && !client.IsTransferActive(); }));
    const SeenDiscoveryRequest post = standIn.Requests().front();
    EXPECT_EQ(post.target, base);
    EXPECT_EQ(post.headers.at("content-type"), "application/json");
    EXPECT_EQ(post.headers.at("user-agent"), "VeskServiceDiscovery/0.4.1");
    EXPECT_NE(post.body.find(R"("app":"veskclient.test")"), std::string::npos) << post.body;
    EXPECT_NE(post.body.find(R"("securePort":{"@enabled":"true","$":"50000"})"), std::string::npos) << post.body;

    // Heartbeats come every 30 s x [0.5, 1.5) of the injected clock, never before 15 s.
    clock.Advance(14);
    EXPECT_FALSE(WaitFor([&] { return standIn.Count("PUT") > 0; }, 300ms));
    clock.Advance(32);
    ASSERT_TRUE(WaitFor([&] { return standIn.Count("PUT") == 1 && !client.IsTransferActive(); }));
    EXPECT_EQ(Targets(standIn, "PUT").back(), "PUT " + base + "/" + kEscapedHost + "/status?value=UP");

    client.SetInstanceStatus("VESKCLIENT.TEST", kHost, InstanceStatus::OutOfService);
    client.SetInstanceStatus("veskclient.test", "127.0.0.1:1", InstanceStatus::Down);
    clock.Advance(46);
    ASSERT_TRUE(WaitFor([&] { return standIn.Count("PUT") == 2 && !client.IsTransferActive(); }));
    EXPECT_EQ(Targets(standIn, "PUT").back(),
              "PUT " + base + "/" + kEscapedHost + "/status?value=OUT_OF_SERVICE");

    clock.Advance(6);
    client.UnregisterInstance("VeskClient.TEST", kHost);
    ASSERT_TRUE(WaitFor([&] { return standIn.Count("DELETE") == 1 && !client.IsTransferActive(); }));
    EXPECT_EQ(Targets(standIn, "DELETE").back(), "DELETE " + base + "/" + kEscapedHost);

    // Nothing further once unregistered.
    clock.Advance(100);
    EXPECT_FALSE(WaitFor([&] { return standIn.Count() > 4; }, 300ms));

    const std::string server = "http://127.0.0.1:" + std::to_string(standIn.Port()) + "/eureka/v2";
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Registering application veskclient.test instance " + kHost +
                                    " on " + server), 1u);
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Unregistering application veskclient.test instance " + kHost +
                                    " from " + server), 1u);
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Ignoring instance status change request for application "
                                    "veskclient.test instance 127.0.0.1:1. The instance is not registered."), 1u);
}

TEST(DiscoveryClientTest, QueuedRequestsOfOneInstanceFold)
{
    struct Row {
        const char* name;
        std::function<void(DiscoveryClient&)> queue;
        std::vector<std::string> expectedBodiesIp;  // ipAddr of each POST after the first, "DELETE" for a DELETE
        const char* expectedWarning;
    };
    const std::vector<Row> rows = {
        {"the same registration twice", [](DiscoveryClient& c) {
             c.RegisterInstance(Instance("h1", "10.0.0.1"));
             c.RegisterInstance(Instance("h1", "10.0.0.1"));
         }, {"10.0.0.1"}, nullptr},
        {"register then unregister", [](DiscoveryClient& c) {
             c.RegisterInstance(Instance("h1", "10.0.0.1"));
             c.UnregisterInstance("veskclient.test", "h1");
         }, {}, "DiscoveryClient: Ignoring unregistration request for application veskclient.test instance h1. The "
                "instance is not registered."},
        {"register, unregister, register again", [](DiscoveryClient& c) {
             c.RegisterInstance(Instance("h1", "10.0.0.1"));
             c.UnregisterInstance("veskclient.test", "h1");
             c.RegisterInstance(Instance("h1", "10.0.0.2"));
         }, {"10.0.0.2"}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogLines log;
        FakeClock clock;
        DiscoveryStandIn standIn;
        DiscoveryClientConfig config = TestConfig(clock, false);
        config.heartbeatIntervalSecs = 1'000'000;
        DiscoveryClient client(config);
        ASSERT_TRUE(client.Init({standIn.Url()}, ""));
        // The first registration holds the queue: in flight, then the 5 s rest of the frozen clock.
        client.RegisterInstance(Instance("blocker"));
        row.queue(client);
        ASSERT_TRUE(StepUntil(client, [&] { return standIn.Count() == 1; }));
        // Let the queue run: each step moves the clock past the rest after a write.
        WaitFor([&] {
            client.Process();
            clock.Advance(6);
            return false;
        }, 500ms);
        std::vector<std::string> seen;
        const auto requests = standIn.Requests();
        for (size_t i = 1; i < requests.size(); ++i) {
            if (requests[i].method == "DELETE") {
                seen.push_back("DELETE");
                continue;
            }
            const size_t at = requests[i].body.find("\"ipAddr\":\"");
            seen.push_back(requests[i].body.substr(at + 10, 8));
        }
        EXPECT_EQ(seen, row.expectedBodiesIp);
        if (row.expectedWarning) {
            EXPECT_EQ(log.CountStartingWith(row.expectedWarning), 1u);
        }
    }

    // Registering again, unchanged, after the registration was handled sends nothing.
    LogLines log;
    FakeClock clock;
    DiscoveryStandIn standIn;
    DiscoveryClient client(TestConfig(clock, false));
    ASSERT_TRUE(client.Init({standIn.Url()}, ""));
    client.RegisterInstance(Instance());
    ASSERT_TRUE(StepUntil(client, [&] { return standIn.Count() == 1 && !client.IsTransferActive(); }));
    clock.Advance(6);
    client.RegisterInstance(Instance());
    EXPECT_FALSE(StepUntil(client, [&] { return standIn.Count() > 1; }, 300ms));
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Ignoring registration request for application veskclient.test "
                                    "instance " + kHost + ". The instance is already registered and its data hasn't "
                                    "changed."), 1u);
}

// Reads "Delaying Register request for N seconds." lines in order.
std::vector<int> RegisterDelays(LogLines& log)
{
    std::vector<int> delays;
    for (const std::string& line : log.All()) {
        int seconds = -1;
        if (std::sscanf(line.c_str(), "DiscoveryClient: Delaying Register request for %d seconds.", &seconds) == 1)
            delays.push_back(seconds);
    }
    return delays;
}

TEST(DiscoveryClientTest, FailedRegistrationsBackOffAndGoToTheServersInTurn)
{
    LogLines log;
    FakeClock clock;
    DiscoveryStandIn first;
    DiscoveryStandIn second;
    // Every kind of bad answer: an error status, a text that is not HTTP, a connection closed
    // without an answer. Seven failures, then an answer.
    std::atomic<int> answer{0};
    const DiscoveryStandIn::Responder failing = [&answer](const SeenDiscoveryRequest&) {
        StandInReply reply;
        const int index = answer++;
        if (index >= 7)
            return reply;
        switch (index % 3) {
        case 0: reply.status = 500; reply.body = "{\"error\":true}"; break;
        case 1: reply.raw = "NOT HTTP AT ALL\r\n\r\n"; break;
        default: reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"; break;
        }
        return reply;
    };
    first.SetResponder(failing);
    second.SetResponder(failing);
    DiscoveryClient client(TestConfig(clock, false));
    ASSERT_TRUE(client.Init({first.Url(), second.Url()}, ""));
    client.RegisterInstance(Instance());

    const auto attempts = [&] { return first.Count() + second.Count(); };
    size_t knownDelays = 0;
    for (size_t attempt = 1; attempt <= 8; ++attempt) {
        // The next attempt starts at once, or after a logged delay that the clock is then moved past.
        ASSERT_TRUE(StepUntil(client, [&] { return attempts() >= attempt || RegisterDelays(log).size() > knownDelays; }))
            << attempt;
        if (attempts() < attempt) {
            const std::vector<int> delays = RegisterDelays(log);
            knownDelays = delays.size();
            const int failures = static_cast<int>(attempt) - 1;
            EXPECT_LE(delays.back(), 1 << failures) << attempt;
            clock.Advance(delays.back());
            ASSERT_TRUE(StepUntil(client, [&] { return attempts() >= attempt; })) << attempt;
        }
        ASSERT_EQ(attempts(), attempt);
    }
    // Eight attempts, spread evenly: each failure moves to the other server; the eighth is answered.
    EXPECT_EQ(first.Count() + second.Count(), 8u);
    EXPECT_EQ(first.Count(), 4u);
    EXPECT_EQ(second.Count(), 4u);
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Failed to register application veskclient.test instance " +
                                    kHost + " on server http://127.0.0.1:"), 7u);
}

TEST(DiscoveryClientTest, AFailedHeartbeatReRegistersOnTheSameServerAfterAShortDelay)
{
    LogLines log;
    FakeClock clock;
    DiscoveryStandIn first;
    DiscoveryStandIn second;
    const DiscoveryStandIn::Responder unknownInstance = [](const SeenDiscoveryRequest& request) {
        StandInReply reply;
        reply.status = request.method == "PUT" ? 404 : 204;
        return reply;
    };
    first.SetResponder(unknownInstance);
    second.SetResponder(unknownInstance);
    DiscoveryClient client(TestConfig(clock, false));
    ASSERT_TRUE(client.Init({first.Url(), second.Url()}, ""));
    client.RegisterInstance(Instance());
    ASSERT_TRUE(StepUntil(client, [&] { return first.Count() + second.Count() == 1 && !client.IsTransferActive(); }));
    DiscoveryStandIn& registeredOn = first.Count() == 1 ? first : second;
    DiscoveryStandIn& other = first.Count() == 1 ? second : first;

    clock.Advance(46);
    ASSERT_TRUE(StepUntil(client, [&] { return other.Count("PUT") == 1; }))
        << "the first heartbeat goes to the other server";
    // The 404 brings a registration to that same server, at once or after at most 2 s.
    ASSERT_TRUE(StepUntil(client, [&] {
        return other.Count("POST") == 1 || !RegisterDelays(log).empty();
    }));
    if (other.Count("POST") == 0) {
        EXPECT_LE(RegisterDelays(log).front(), 2);
        clock.Advance(2);
        ASSERT_TRUE(StepUntil(client, [&] { return other.Count("POST") == 1; }));
    }
    EXPECT_EQ(registeredOn.Count(), 1u);
    const std::string otherServer = "http://127.0.0.1:" + std::to_string(other.Port()) + "/eureka/v2";
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Failed to heartbeat application veskclient.test instance " +
                                    kHost + " on server " + otherServer + ". libcurl returned 22: "), 1u);
}

TEST(DiscoveryClientTest, DestructionSendsTheQueuedUnregistrationWithinItsBound)
{
    FakeClock clock;
    DiscoveryStandIn standIn;
    {
        DiscoveryClient client(TestConfig(clock, true));
        ASSERT_TRUE(client.Init({standIn.Url()}, ""));
        client.RegisterInstance(Instance());
        ASSERT_TRUE(WaitFor([&] { return standIn.Count("POST") == 1; }));
        // The frozen clock keeps the 5 s rest after the registration: the DELETE stays queued.
        client.UnregisterInstance("veskclient.test", kHost);
        EXPECT_FALSE(WaitFor([&] { return standIn.Count("DELETE") == 1; }, 200ms));
    }
    EXPECT_EQ(Targets(standIn, "DELETE"),
              std::vector<std::string>{"DELETE /eureka/v2/apps/veskclient.test/" + kEscapedHost});
}

TEST(DiscoveryClientTest, AStalledServerDelaysNeitherCallsNorDestruction)
{
    LogLines log;
    FakeClock clock;
    DiscoveryStandIn standIn;
    standIn.SetResponder([](const SeenDiscoveryRequest& request) {
        StandInReply reply;
        reply.stall = request.method != "POST";
        reply.status = 204;
        return reply;
    });
    DiscoveryClientConfig config = TestConfig(clock, true);
    config.stopFlushMilliseconds = 300;
    auto client = std::make_unique<DiscoveryClient>(config);
    ASSERT_TRUE(client->Init({standIn.Url()}, ""));
    client->RegisterInstance(Instance());
    ASSERT_TRUE(WaitFor([&] { return standIn.Count("POST") == 1 && !client->IsTransferActive(); }));
    clock.Advance(46);
    ASSERT_TRUE(WaitFor([&] { return standIn.Count("PUT") == 1; }));  // the heartbeat stalls

    const auto start = std::chrono::steady_clock::now();
    client->UnregisterInstance("veskclient.test", kHost);
    client->RegisterInstance(Instance("another"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    client.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 2s);
    // The stalled heartbeat was abandoned, the DELETE sent and, stalled too, given up.
    EXPECT_EQ(standIn.Count("DELETE"), 1u);
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Gave up unregistering application veskclient.test instance " +
                                    kHost), 1u);
}

TEST(DiscoveryClientTest, ServerAddressesAreNormalised)
{
    struct Row {
        const char* given;
        const char* expected;
    };
    const Row rows[] = {{"127.0.0.1:8761/", "http://127.0.0.1:8761/v2"},
                        {"https://discovery.example/eureka", "https://discovery.example/eureka/v2"},
                        {"http://discovery.example/eureka/v2/", "http://discovery.example/eureka/v2"},
                        {"http://discovery.example/eureka/v2", "http://discovery.example/eureka/v2"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        FakeClock clock;
        DiscoveryClient client(TestConfig(clock, false));
        ASSERT_TRUE(client.Init({row.given}, ""));
        EXPECT_EQ(client.GetDiscoveryServers(), std::vector<std::string>{row.expected});
    }
    FakeClock clock;
    DiscoveryClient client(TestConfig(clock, false));
    ASSERT_TRUE(client.Init({"a:1", "b:2", "c:3", "a:1"}, ""));
    std::vector<std::string> servers = client.GetDiscoveryServers();
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, (std::vector<std::string>{"http://a:1/v2", "http://a:1/v2", "http://b:2/v2", "http://c:3/v2"}));
}

TEST(DiscoveryClientTest, ADnsTextRecordNamesOnlyHttpsOrAllowedServers)
{
    LogLines log;
    FakeClock clock;
    DiscoveryStandIn standIn;
    std::atomic<int> queries{0};
    DiscoveryClientConfig config = TestConfig(clock, false);
    config.dnsAllowedHosts = {"127.0.0.1"};
    config.dnsTxtResolver = [&](const std::string& name) {
        ++queries;
        EXPECT_EQ(name, "discovery.test");
        return std::vector<std::string>{standIn.Url() + ",http://elsewhere.example:8761/eureka",
                                        "https://secure.example/eureka,ftp://127.0.0.1/x"};
    };
    DiscoveryClient client(config);
    ASSERT_TRUE(client.Init({}, "discovery.test"));
    client.Process();
    EXPECT_EQ(queries.load(), 1);
    std::vector<std::string> servers = client.GetDiscoveryServers();
    std::sort(servers.begin(), servers.end());
    EXPECT_EQ(servers, (std::vector<std::string>{standIn.Url() + "/v2", "https://secure.example/eureka/v2"}));
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Ignoring discovery server "), 2u);
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Performing DNS TXT lookup on: discovery.test"), 1u);

    // The record is asked again only after 1800 s x [0.5, 1.5).
    client.Process();
    clock.Advance(899);
    client.Process();
    EXPECT_EQ(queries.load(), 1);
    clock.Advance(1800);
    client.Process();
    EXPECT_EQ(queries.load(), 2);
}

TEST(DiscoveryClientTest, ASlowDnsQueryHoldsUpNeitherCallersNorTheStop)
{
    FakeClock clock;
    DiscoveryStandIn standIn;
    std::atomic<bool> queried{false};
    std::atomic<bool> release{false};
    DiscoveryClientConfig config = TestConfig(clock, true);
    config.dnsAllowedHosts = {"127.0.0.1"};
    config.dnsTxtResolver = [&](const std::string&) {
        queried = true;
        WaitFor([&] { return release.load(); }, 3s);
        return std::vector<std::string>{standIn.Url()};
    };
    DiscoveryClient client(config);
    ASSERT_TRUE(client.Init({}, "discovery.test"));
    ASSERT_TRUE(WaitFor([&] { return queried.load(); }));
    const auto start = std::chrono::steady_clock::now();
    client.RegisterInstance(Instance());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "the query runs on the worker, unlocked";
    release = true;
    // Once the record is in, a re-registration after a failing heartbeat finds the server; here the
    // registration made without servers is recorded and sent by nothing else.
    ASSERT_TRUE(WaitFor([&] { return !client.GetDiscoveryServers().empty(); }));
    EXPECT_EQ(standIn.Count(), 0u);
}

TEST(DiscoveryClientTest, LookupsFetchCacheAndRevalidate)
{
    LogLines log;
    FakeClock clock;
    DiscoveryStandIn standIn;
    standIn.SetResponder([](const SeenDiscoveryRequest& request) {
        StandInReply reply;
        if (request.target == "/eureka/v2/apps/billing") {
            if (request.headers.count("if-none-match") && request.headers.at("if-none-match") == "\"e1\"") {
                reply.status = 304;
                return reply;
            }
            reply.body = R"({"application":{"name":"Billing","instance":[{"hostName":"b1","ipAddr":"10.0.0.1"}]}})";
            reply.headers = {"ETag: \"e1\""};
        } else if (request.target == "/eureka/v2/apps/wrong") {
            reply.body = R"({"application":{"name":"billing","instance":[{"hostName":"intruder"}]}})";
        } else if (request.target == "/eureka/v2/apps/broken") {
            reply.body = "<html>";
        } else if (request.target == "/eureka/v2/apps") {
            reply.body = R"({"applications":{"application":[{"name":"other","instance":{"hostName":"o1"}},)"
                         R"({"name":"BILLING","instance":[{"hostName":"b2"}]}]}})";
        } else {
            reply.status = 404;
        }
        return reply;
    });
    DiscoveryClient client(TestConfig(clock, false));
    ASSERT_TRUE(client.Init({standIn.Url()}, ""));

    auto answered = [&](std::future<InstanceList>& future) {
        return StepUntil(client, [&] { return future.wait_for(0s) == std::future_status::ready; });
    };
    std::future<InstanceList> billing = client.LookupApplication("Billing");
    ASSERT_TRUE(answered(billing));
    InstanceList list = billing.get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].app, "Billing");
    EXPECT_EQ(list[0].ipAddr, "10.0.0.1");

    // Cached: answered without a request.
    std::future<InstanceList> again = client.LookupApplication("billing");
    ASSERT_TRUE(answered(again));
    EXPECT_EQ(again.get().size(), 1u);
    EXPECT_EQ(standIn.Count(), 1u);

    // The refresh sends the ETag back; the 304 keeps the cache.
    clock.Advance(91);
    ASSERT_TRUE(StepUntil(client, [&] { return standIn.Count() == 2; }));
    EXPECT_EQ(standIn.Requests().back().headers.at("if-none-match"), "\"e1\"");
    std::future<InstanceList> kept = client.LookupApplication("billing");
    ASSERT_TRUE(answered(kept));
    EXPECT_EQ(kept.get().size(), 1u);

    // Unknown to the servers: empty and silent. Unreadable: empty, with the parser's message.
    std::future<InstanceList> ghost = client.LookupApplication("ghost");
    ASSERT_TRUE(answered(ghost));
    EXPECT_TRUE(ghost.get().empty());
    // The 404 counts as a failure: the next request waits up to 2 s.
    std::future<InstanceList> broken = client.LookupApplication("broken");
    client.Process();
    clock.Advance(2);
    ASSERT_TRUE(answered(broken)) << [&] { std::string all; for (auto& l : log.All()) all += l + "\n"; return all; }();
    EXPECT_TRUE(broken.get().empty());
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Failed to retrieve instances"), 0u);
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Error parsing fetch results for application broken: "
                                    "Invalid value."), 1u);

    // An answer naming another application changes neither entry.
    std::future<InstanceList> wrong = client.LookupApplication("wrong");
    ASSERT_TRUE(answered(wrong));
    EXPECT_TRUE(wrong.get().empty());
    std::future<InstanceList> unchanged = client.LookupApplication("billing");
    ASSERT_TRUE(answered(unchanged));
    list = unchanged.get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].hostName, "b1");
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: Ignoring fetch results for application wrong: the answer names "
                                    "application billing."), 1u);

    // A full fetch keeps only the applications already cached (without fetching everything).
    std::future<InstanceList> all = client.LookupAll();
    ASSERT_TRUE(answered(all));
    list = all.get();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].hostName, "b2");

    // Lookups still queued at destruction are answered empty.
    std::future<InstanceList> late;
    {
        DiscoveryClient idle(TestConfig(clock, false));
        ASSERT_TRUE(idle.Init({}, ""));
        late = idle.LookupAll();
    }
    ASSERT_EQ(late.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(late.get().empty());
}

// Without libcurl the client cannot start: Init fails with the loader's reason in the log, and
// CreateDiscoveryClient gives no client.
TEST(DiscoveryClientTest, WithoutLibcurlInitFailsWithTheReasonLogged)
{
    LogLines log;
    FakeClock clock;
    Detail::ResetCurlLibraryForTesting("libcurl-missing.so.0");
    {
        DiscoveryClient client(TestConfig(clock, true));
        EXPECT_FALSE(client.Init({"http://127.0.0.1:1"}, ""));
        EXPECT_EQ(CreateDiscoveryClient({"http://127.0.0.1:1"}, TestConfig(clock, true)), nullptr);
    }
    Detail::ResetCurlLibraryForTesting(kCurlLibraryName);
    EXPECT_EQ(log.CountStartingWith("DiscoveryClient: libcurl could not be loaded: libcurl-missing.so.0"), 2u);
}

}  // namespace
}  // namespace Vesk::Discovery
