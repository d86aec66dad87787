// The readiness gate: every arrival order of its inputs opens it once, re-evaluation with and
// without re-checking, callbacks, the progress and ready lines, nested evaluations and the two
// failures.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/testing/startup_log_capture.h"
#include "plugin-framework/readiness/precondition_validator.h"

namespace Vesk::Client {
namespace {

// The captured lines' texts; every line of the gate is logged at Always in category DBG.
std::vector<std::string> TakeGateLines(Testing::StartupLogCapture& capture)
{
    std::vector<std::string> texts;
    for (const Testing::CapturedLogLine& line : capture.Take()) {
        EXPECT_EQ(line.level, kLogLevelAlways) << line.text;
        EXPECT_EQ(line.categories, kLogCategoryDbg) << line.text;
        texts.push_back(line.text);
    }
    return texts;
}

std::string FailureText(const MaybeType<Failure, void>& outcome)
{
    return outcome.IsFailed() ? std::string(outcome.GetFailure().GetMessage()) : "ok";
}

// Three inputs a check tests in a fixed order.
struct GateInputs {
    std::array<bool, 3> present{};
    int checkRuns = 0;
    void Check(PreconditionReporter& reporter)
    {
        ++checkRuns;
        static const char* const kLabels[] = {"isLoggedIn", "ConfigReady", "OmbrelEdgeClient"};
        for (size_t i = 0; i < present.size(); ++i) {
            if (!present[i])
                reporter.Missing(kLabels[i]);
        }
    }
};

TEST(PreconditionValidatorTest, EveryArrivalOrderOpensTheGateOnce)
{
    std::array<int, 3> order = {0, 1, 2};
    do {
        for (const bool alwaysRecheck : {false, true}) {
            SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]) +
                         (alwaysRecheck ? " rechecking" : " latched"));
            Testing::StartupLogCapture capture;
            GateInputs inputs;
            PreconditionValidator gate;
            std::vector<size_t> openedAt;
            size_t arrivals = 0;
            gate.Initialize("Gate", [&](PreconditionReporter& reporter) { inputs.Check(reporter); }, alwaysRecheck)
                .AddOnReadyCallback([&] { openedAt.push_back(arrivals); });
            for (const int input : order) {
                EXPECT_FALSE(gate.IsReady());
                inputs.present[input] = true;
                ++arrivals;
                gate.Evaluate();
                gate.Evaluate();  // nothing changed: no line, no callback
            }
            EXPECT_TRUE(gate.IsReady());
            EXPECT_EQ(openedAt, std::vector<size_t>{3});
            const std::vector<std::string> lines = TakeGateLines(capture);
            ASSERT_EQ(lines.size(), 5u);
            EXPECT_EQ(lines[0], "PreconditionValidator is not initialized");
            EXPECT_EQ(lines[1], "Gate init-status: in-progress ( isLoggedIn ConfigReady OmbrelEdgeClient )");
            EXPECT_EQ(lines[4], "Gate init-status: ready");
            EXPECT_TRUE(gate.LastUnmetPreconditions().empty());
            // Once open, a latched gate no longer runs its check.
            const int runs = inputs.checkRuns;
            EXPECT_TRUE(gate.Evaluate());
            EXPECT_EQ(inputs.checkRuns, runs + (alwaysRecheck ? 1 : 0));
            EXPECT_TRUE(TakeGateLines(capture).empty());
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(PreconditionValidatorTest, ReEvaluationAfterAnInputIsLost)
{
    struct Row {
        const char* name;
        bool alwaysRecheck;
        bool readyAfterLoss;
        std::vector<std::string> linesAtLoss;
        std::vector<std::string> linesAtReturn;
        int callbacks;
    } rows[] = {
        {"latched", false, true, {}, {}, 1},
        // The list at the loss equals the one before the first opening: it is reported again.
        {"rechecking", true, false, {"Gate init-status: in-progress ( ConfigReady )"}, {"Gate init-status: ready"}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Testing::StartupLogCapture capture;
        GateInputs inputs;
        inputs.present = {true, false, true};
        PreconditionValidator gate;
        int callbacks = 0;
        gate.Initialize("Gate", [&](PreconditionReporter& reporter) { inputs.Check(reporter); }, row.alwaysRecheck)
            .AddOnReadyCallback([&] { ++callbacks; });
        inputs.present[1] = true;
        ASSERT_TRUE(gate.Evaluate());
        EXPECT_EQ(TakeGateLines(capture),
                  (std::vector<std::string>{"PreconditionValidator is not initialized",
                                            "Gate init-status: in-progress ( ConfigReady )", "Gate init-status: ready"}));

        inputs.present[1] = false;  // a transition to not ready runs no callback
        EXPECT_EQ(gate.Evaluate(), row.readyAfterLoss);
        EXPECT_EQ(FailureText(gate.CheckAvailable()), row.readyAfterLoss ? "ok" : "Gate_NOT_AVAILABLE");
        EXPECT_EQ(TakeGateLines(capture), row.linesAtLoss);
        EXPECT_EQ(callbacks, 1);

        inputs.present[1] = true;
        EXPECT_TRUE(gate.Evaluate());
        EXPECT_EQ(TakeGateLines(capture), row.linesAtReturn);
        EXPECT_EQ(callbacks, row.callbacks);
    }
}

TEST(PreconditionValidatorTest, ProgressIsLoggedOnlyWhenTheListChanges)
{
    Testing::StartupLogCapture capture;
    std::vector<std::string> labels = {"a", "b"};
    PreconditionValidator gate;
    gate.Initialize("Gate", [&](PreconditionReporter& reporter) {
        for (const std::string& label : labels)
            reporter.Missing(label);
    }, true);
    for (int i = 0; i < 1000; ++i)
        gate.Evaluate();
    labels = {"b", "a"};  // the same labels in another order are another list
    gate.Evaluate();
    labels = {"b"};
    gate.Evaluate();
    gate.Evaluate();
    EXPECT_EQ(TakeGateLines(capture),
              (std::vector<std::string>{"PreconditionValidator is not initialized",
                                        "Gate init-status: in-progress ( a b )", "Gate init-status: in-progress ( b a )",
                                        "Gate init-status: in-progress ( b )"}));
    EXPECT_EQ(gate.LastUnmetPreconditions(), std::vector<std::string>{"b"});
}

TEST(PreconditionValidatorTest, CallbacksRunAtOnceWhenReadyAndInOrder)
{
    Testing::StartupLogCapture capture;
    bool met = false;
    PreconditionValidator gate;
    std::vector<std::string> ran;
    gate.AddOnReadyCallback([&] { ran.push_back("before initialize"); });
    gate.Initialize("Gate", [&](PreconditionReporter& reporter) {
        if (!met)
            reporter.Missing("met");
    }, true);
    gate.AddOnReadyCallback([&] { ran.push_back("waiting"); }).AddOnReadyCallback(nullptr);
    EXPECT_TRUE(ran.empty());
    met = true;
    gate.Evaluate();
    EXPECT_EQ(ran, (std::vector<std::string>{"before initialize", "waiting"}));
    gate.AddOnReadyCallback([&] { ran.push_back("late"); });
    EXPECT_EQ(ran.back(), "late");
    // Re-initialising keeps the callbacks and replaces name and check.
    gate.Initialize("Renamed", [](PreconditionReporter& reporter) { reporter.Missing("gone"); }, true);
    EXPECT_FALSE(gate.IsReady());
    EXPECT_EQ(FailureText(gate.CheckAvailable()), "Renamed_NOT_AVAILABLE");
    gate.ClearCallbacks();
    gate.Initialize("Renamed", nullptr, true);  // an empty check reports nothing
    EXPECT_TRUE(gate.IsReady());
    EXPECT_EQ(ran.size(), 3u);
}

TEST(PreconditionValidatorTest, NestedEvaluationsFollowTheChain)
{
    // `content` needs `config`; `plugin` needs `content`; `content`'s callback evaluates `plugin`
    // from inside its own update, and `plugin`'s check evaluates `content`.
    Testing::StartupLogCapture capture;
    bool configured = false;
    PreconditionValidator config;
    PreconditionValidator content;
    PreconditionValidator plugin;
    std::vector<std::string> ran;
    config.Initialize("Config", [&](PreconditionReporter& reporter) {
        if (!configured)
            reporter.Missing("configured");
    }, false);
    content.Initialize("Content", [&](PreconditionReporter& reporter) {
        if (!config.Evaluate())
            reporter.Missing("Config");
    }, false);
    plugin.Initialize("Plugin", [&](PreconditionReporter& reporter) {
        if (!content.Evaluate())
            reporter.Missing("Content");
    }, true);
    content.AddOnReadyCallback([&] {
        ran.push_back("content");
        plugin.Evaluate();
    });
    plugin.AddOnReadyCallback([&] { ran.push_back("plugin"); });
    capture.Take();
    configured = true;
    EXPECT_TRUE(plugin.Evaluate());
    EXPECT_EQ(ran, (std::vector<std::string>{"content", "plugin"}));
    EXPECT_TRUE(content.IsReady());
    EXPECT_EQ(capture.Count("Config init-status: ready"), 1u);
    EXPECT_EQ(capture.Count("Content init-status: ready"), 1u);
    // The nested evaluation (from `content`'s callback) announces `plugin` first; the outer one,
    // which found it not ready when it began, announces it too. Its callback ran once.
    EXPECT_EQ(capture.Count("Plugin init-status: ready"), 2u);

    // A check that re-initialises its own gate does not pull the running check away.
    PreconditionValidator self;
    int runs = 0;
    self.Initialize("Self", [&](PreconditionReporter& reporter) {
        ++runs;
        if (runs == 2)
            self.Initialize("Self", [](PreconditionReporter&) {}, true);
        reporter.Missing("first");
    }, true);
    self.Evaluate();
    EXPECT_TRUE(self.Evaluate());
}

TEST(PreconditionValidatorTest, FailureTextsAndStatus)
{
    Testing::StartupLogCapture capture;
    {
        // Never initialised: every evaluation logs, the failure is the bare suffix.
        PreconditionValidator unnamed;
        EXPECT_FALSE(unnamed.IsReady());
        const MaybeType<Failure, void> outcome = unnamed.CheckAvailable();
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_EQ(std::string(outcome.GetFailure().GetMessage()), "_NOT_AVAILABLE");
        EXPECT_EQ(outcome.GetFailure().GetCode(), 400);
        EXPECT_EQ(capture.Count("PreconditionValidator is not initialized"), 2u);
    }
    capture.Take();
    PreconditionValidator loadouts;
    loadouts.Initialize("LoadoutsClient", [](PreconditionReporter& reporter) { reporter.Missing("LoadoutsReady"); },
                        true);
    for (int i = 0; i < 3; ++i) {
        const MaybeType<Failure, void> outcome = loadouts.CheckAvailable();
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_EQ(std::string(outcome.GetFailure().GetMessage()), "LoadoutsClient_NOT_AVAILABLE");
        EXPECT_EQ(outcome.GetFailure().GetCode(), 400);
        EXPECT_EQ(outcome.GetFailure().GetDetails().at("failureCode_int").signedValue, 400);
    }
    // The in-progress line once, not at every call while the list stays the same.
    EXPECT_EQ(TakeGateLines(capture),
              (std::vector<std::string>{"PreconditionValidator is not initialized",
                                        "LoadoutsClient init-status: in-progress ( LoadoutsReady )"}));

    // The reporter on its own: upper-cased name (ASCII letters only), 503.
    struct Row {
        std::string name;
        std::vector<std::string> labels;
        std::string failure;  // empty: success
        std::string line;     // empty: nothing logged
    } rows[] = {
        {"ActivityCenterPlugin", {"isLoggedIn", "isCacheContentReady"}, "ACTIVITYCENTERPLUGIN_NOT_AVAILABLE",
         "ActivityCenterPlugin init-status: in-progress ( isLoggedIn isCacheContentReady )"},
        {"PlatformConfigProvider::ComputeEnabled", {"ServiceName"},
         "PLATFORMCONFIGPROVIDER::COMPUTEENABLED_NOT_AVAILABLE",
         "PlatformConfigProvider::ComputeEnabled init-status: in-progress ( ServiceName )"},
        {"caf\xc3\xa9-2", {"x"}, "CAF\xc3\xa9-2_NOT_AVAILABLE", "caf\xc3\xa9-2 init-status: in-progress ( x )"},
        {"Quiet", {}, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PreconditionReporter reporter(row.name);
        for (const std::string& label : row.labels)
            reporter.Missing(label);
        const MaybeType<Failure, void> outcome = reporter.CheckReady();
        EXPECT_EQ(outcome.IsFailed() ? std::string(outcome.GetFailure().GetMessage()) : "", row.failure);
        if (outcome.IsFailed()) {
            EXPECT_EQ(outcome.GetFailure().GetCode(), 503);
        }
        EXPECT_EQ(TakeGateLines(capture), row.line.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{row.line});
    }
}

}  // namespace
}  // namespace Vesk::Client
