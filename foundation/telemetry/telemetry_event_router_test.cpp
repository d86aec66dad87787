#include "foundation/telemetry/telemetry_event_router.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clocks.h"
#include "foundation/telemetry/telemetry_event.h"

namespace Vesk {
namespace {

// Records the names (and a clone) of the events it receives.
class RecordingWriter : public TelemetryEventWriter {
public:
    void Write(const TelemetryEvent& event) override
    {
        std::lock_guard<std::mutex> guard(lock);
        names.emplace_back(event.name.View());
        events.push_back(event.Clone());
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> guard(lock);
        return names;
    }
    std::vector<TelemetryEvent> events;

private:
    std::mutex lock;
    std::vector<std::string> names;
};

TelemetryEvent MakeEvent(const char* name)
{
    BindingProperty value = BindingProperty::NewStructure();
    value["field"].SetSigned(1);
    return TelemetryEvent(1234, std::make_unique<BindingTelemetryPayload>(std::move(value)), AString(name));
}

TelemetryRouteHandler Plain(TelemetryEventWriter* writer)
{
    TelemetryRouteHandler handler;
    handler.subscribers.push_back(writer);
    return handler;
}

// Records the field calls of a payload.
class FieldRecorder : public TelemetryFieldWriter {
public:
    void WriteString(const char* name, const char* text, size_t length) override
    {
        calls += std::string(name) + "=s:" + std::string(text, length) + ";";
    }
    void WriteDouble(const char* name, double value) override
    {
        calls += std::string(name) + "=d:" + std::to_string(value) + ";";
    }
    void WriteUnsigned(const char* name, uint64_t value) override
    {
        calls += std::string(name) + "=u:" + std::to_string(value) + ";";
    }
    void WriteSigned(const char* name, int64_t value) override
    {
        calls += std::string(name) + "=i:" + std::to_string(value) + ";";
    }
    void WriteBool(const char* name, bool value) override
    {
        calls += std::string(name) + "=b:" + (value ? "true" : "false") + ";";
    }
    std::string calls;
};

TEST(TelemetryPayloadTest, SizeAndFieldsFollowTheMemberKinds)
{
    BindingProperty value = BindingProperty::NewStructure();
    value["flag"].SetBool(true);       // 4 + 1
    value["count"].SetUnsigned(7);     // 5 + 8
    value["delta"].SetSigned(-2);      // 5 + 8
    value["ratio"].SetFloat(0.5);      // 5 + 8
    value["text"].SetString("hello");  // 4 + 5
    value["blob"].SetBlob(BindingProperty::Blob{1, 2, 3});
    value["nested"]["inner"].SetSigned(1);
    const BindingTelemetryPayload payload(value);
    EXPECT_EQ(payload.Size(), 5u + 13 + 13 + 13 + 9);

    FieldRecorder recorder;
    payload.WriteTo(recorder);
    EXPECT_EQ(recorder.calls, "count=u:7;delta=i:-2;flag=b:true;ratio=d:0.500000;text=s:hello;");

    std::unique_ptr<TelemetryPayload> clone = payload.Clone();
    EXPECT_EQ(clone->Size(), payload.Size());

    BindingProperty scalar;
    scalar.SetString("not a structure");
    const BindingTelemetryPayload scalarPayload(scalar);
    EXPECT_EQ(scalarPayload.Size(), 0u);
    FieldRecorder none;
    scalarPayload.WriteTo(none);
    EXPECT_EQ(none.calls, "");
}

TEST(TelemetryEventSenderTest, AddsCommonFieldsPrefixAndTime)
{
    RecordingWriter next;
    TelemetryEventSender sender("client.", &next);
    sender.SetCommonField("common.session_id", "s-1");
    sender.SetCommonField("common.os_platform", "linux");
    sender.SetCommonField("common.session_id", "s-2");  // replaces

    BindingProperty value = BindingProperty::NewStructure();
    value["common.os_platform"].SetString("overwritten");
    value["n"].SetSigned(3);
    const int64_t before = GetUnixTimeMs();
    sender.Send("startup", std::move(value));
    const int64_t after = GetUnixTimeMs();

    ASSERT_EQ(next.events.size(), 1u);
    const TelemetryEvent& event = next.events[0];
    EXPECT_EQ(event.name.View(), "client.startup");
    EXPECT_GE(event.timestamp, static_cast<uint64_t>(before));
    EXPECT_LE(event.timestamp, static_cast<uint64_t>(after));
    FieldRecorder recorder;
    event.payload->WriteTo(recorder);
    EXPECT_EQ(recorder.calls, "common.os_platform=s:linux;common.session_id=s:s-2;n=i:3;");

    sender.SetEnabled(false);
    sender.Send("ignored", BindingProperty::NewStructure());
    EXPECT_EQ(next.events.size(), 1u);
}

TEST(TelemetryEventRouterTest, StatesDecideFromTheNearestConfiguredNode)
{
    RecordingWriter rootWriter;
    std::vector<TelemetryRouteConfig> routes(3);
    routes[0].name = "";
    routes[0].handlers.push_back(Plain(&rootWriter));
    routes[1].name = "game.noisy";
    routes[1].state = kTelemetryRouteDisabled;
    routes[2].name = "game.noisy.important";
    routes[2].state = kTelemetryRouteEnabled;
    TelemetryEventRouter router(routes);

    const char* names[] = {"game.start", "game.noisy", "game.noisy.tick", "game.noisy.important",
                           "game.noisy.important.detail", "other", ""};
    for (const char* name : names)
        router.Write(MakeEvent(name));
    EXPECT_EQ(rootWriter.Names(), (std::vector<std::string>{"game.start", "game.noisy.important",
                                                           "game.noisy.important.detail", "other", ""}));
}

TEST(TelemetryEventRouterTest, HandlersRunUpTheTreeWhilePropagating)
{
    RecordingWriter rootWriter, gameWriter, stopWriter, leafWriter;
    std::vector<TelemetryRouteConfig> routes(4);
    routes[0].name = "";
    routes[0].handlers.push_back(Plain(&rootWriter));
    routes[1].name = "game";
    routes[1].handlers.push_back(Plain(&gameWriter));
    routes[2].name = "game.stop";
    routes[2].handlers.push_back(Plain(&stopWriter));
    routes[2].propagate = false;
    routes[3].name = "game.stop.leaf";  // propagates into game.stop, which stops there
    routes[3].handlers.push_back(Plain(&leafWriter));
    TelemetryEventRouter router(routes);

    router.Write(MakeEvent("game.a.b"));  // on-demand nodes propagate to game and root
    router.Write(MakeEvent("game.stop.x"));
    router.Write(MakeEvent("game.stop.leaf"));
    EXPECT_EQ(rootWriter.Names(), (std::vector<std::string>{"game.a.b"}));
    EXPECT_EQ(gameWriter.Names(), (std::vector<std::string>{"game.a.b"}));
    EXPECT_EQ(stopWriter.Names(), (std::vector<std::string>{"game.stop.x", "game.stop.leaf"}));
    EXPECT_EQ(leafWriter.Names(), (std::vector<std::string>{"game.stop.leaf"}));
}

TEST(TelemetryEventRouterTest, RenameStepsApplyInOrder)
{
    struct Row {
        const char* name;
        TelemetryRouteHandler handler;
        const char* event;
        const char* expected;
    };
    auto handler = [](bool upper, bool lower, bool strip, std::vector<std::pair<std::string, std::string>> replacements,
                      const char* prefix, const char* suffix) {
        TelemetryRouteHandler result;
        result.hasRename = true;
        result.upperCase = upper;
        result.lowerCase = lower;
        result.stripThroughFirstDot = strip;
        result.replacements = std::move(replacements);
        result.prefix = prefix;
        result.suffix = suffix;
        return result;
    };
    const Row rows[] = {
        {"upper", handler(true, false, false, {}, "", ""), "Game.Start", "GAME.START"},
        {"upper then lower", handler(true, true, false, {}, "", ""), "Game.Start", "game.start"},
        {"strip", handler(false, false, true, {}, "", ""), "game.lobby.start", "lobby.start"},
        {"strip without dot", handler(false, false, true, {}, "", ""), "game", "game"},
        {"replacements in order", handler(false, false, false, {{".", "_"}, {"_s", "-S"}}, "", ""), "game.lobby.start",
         "game_lobby-Start"},
        {"all steps", handler(false, true, true, {{"lobby", "party"}}, "pre:", ":suf"), "Game.Lobby.Start",
         "pre:party.start:suf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingWriter plain, renamed;
        std::vector<TelemetryRouteConfig> routes(1);
        routes[0].name = "";
        routes[0].handlers.push_back(row.handler);
        routes[0].handlers[0].subscribers.push_back(&plain);
        routes[0].handlers[0].renamedSubscribers.push_back(&renamed);
        TelemetryEventRouter router(routes);
        router.Write(MakeEvent(row.event));
        EXPECT_EQ(plain.Names(), (std::vector<std::string>{row.event}));
        ASSERT_EQ(renamed.Names(), (std::vector<std::string>{row.expected}));
        EXPECT_EQ(renamed.events[0].timestamp, 1234u);
        ASSERT_NE(renamed.events[0].payload, nullptr);
        EXPECT_EQ(renamed.events[0].payload->Size(), 5u + 8);
    }
}

TEST(TelemetryEventRouterTest, ThreadCacheKeepsRoutersApart)
{
    // Alternating routers and more names than the cache holds, on one thread.
    RecordingWriter first, second;
    std::vector<TelemetryRouteConfig> firstRoutes(1), secondRoutes(1);
    firstRoutes[0].handlers.push_back(Plain(&first));
    secondRoutes[0].handlers.push_back(Plain(&second));
    secondRoutes.push_back(TelemetryRouteConfig{"n.3", {}, true, kTelemetryRouteDisabled});
    TelemetryEventRouter routerA(firstRoutes);
    TelemetryEventRouter routerB(secondRoutes);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 12; ++i) {
            const std::string name = "n." + std::to_string(i);
            routerA.Write(MakeEvent(name.c_str()));
            routerB.Write(MakeEvent(name.c_str()));
        }
    }
    EXPECT_EQ(first.Names().size(), 36u);
    EXPECT_EQ(second.Names().size(), 33u);  // n.3 is disabled in the second router only

    // A router made after another was destroyed (perhaps at the same address) sees its own nodes.
    RecordingWriter before, after;
    for (RecordingWriter* writer : {&before, &after}) {
        std::vector<TelemetryRouteConfig> routes(1);
        routes[0].name = "x";
        routes[0].handlers.push_back(Plain(writer));
        auto router = std::make_unique<TelemetryEventRouter>(routes);
        router->Write(MakeEvent("x"));
    }
    EXPECT_EQ(before.Names().size(), 1u);
    EXPECT_EQ(after.Names().size(), 1u);
}

TEST(TelemetryEventRouterTest, ConcurrentWritersCreateNodesOnce)
{
    RecordingWriter rootWriter;
    std::vector<TelemetryRouteConfig> routes(1);
    routes[0].handlers.push_back(Plain(&rootWriter));
    TelemetryEventRouter router(routes);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&router] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = "area." + std::to_string(i % 20) + ".event";
                router.Write(MakeEvent(name.c_str()));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(rootWriter.Names().size(), 800u);
}

}  // namespace
}  // namespace Vesk
