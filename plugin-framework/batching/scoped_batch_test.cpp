#include "plugin-framework/batching/scoped_batch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

struct BatchScriptCase {
    const char* script;    // '(' Enter, ')' Leave, a letter: a change made at that point
    const char* expected;  // the changes and the callback's runs ('P'), in order
};

TEST(ScopedBatch, TheCallbackRunsOnceWhenTheOutermostLevelCloses)
{
    const BatchScriptCase cases[] = {
        {"(a)", "aP"},
        {"(((a)))", "aP"},         // three nested levels: one run, at the outermost close
        {"((a)b)", "abP"},         // depth 2: only the second Leave runs it
        {"((a)(b))c", "abPc"},
        {"(a)(b)", "aPbP"},        // two batches in a row: one run each
        {")(a)", "aP"},            // a Leave without a level changes nothing
        {"(a))", "aP"},
        {"((a)", "a"},             // still open: nothing yet
    };
    for (const BatchScriptCase& test : cases) {
        SCOPED_TRACE(test.script);
        std::string trace;
        ScopedBatch batch([&trace] { trace += 'P'; });
        int32_t open = 0;
        for (const char* step = test.script; *step != '\0'; ++step) {
            if (*step == '(') {
                EXPECT_TRUE(batch.Enter());
                ++open;
            } else if (*step == ')') {
                batch.Leave();
                open = open > 0 ? open - 1 : 0;
            } else {
                trace += *step;
            }
            EXPECT_EQ(batch.GetDepth(), open);
        }
        EXPECT_EQ(trace, test.expected);
        EXPECT_FALSE(batch.IsRunning());
    }
}

TEST(ScopedBatch, TheCallbackOpeningALevelOfItsOwnBatchDoesNotRunAgain)
{
    int runs = 0;
    ScopedBatch batch;
    batch.SetOnComplete([&] {
        ++runs;
        EXPECT_TRUE(batch.IsRunning());
        const ScopedBatch::Level nested(batch);  // not counted while running
        EXPECT_EQ(batch.GetDepth(), 0);
    });
    {
        const ScopedBatch::Level outer(batch);
        const ScopedBatch::Level inner(batch);
        EXPECT_EQ(batch.GetDepth(), 2);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(batch.GetDepth(), 0);
    EXPECT_FALSE(batch.IsRunning());
}

TEST(ScopedBatch, AnExceptionLeavingTheLevelsStillEndsTheBatchOnce)
{
    std::string trace;
    ScopedBatch batch([&trace] { trace += "publish;"; });
    try {
        const ScopedBatch::Level outer(batch);
        trace += "first;";
        const ScopedBatch::Level inner(batch);
        trace += "second;";
        throw std::runtime_error("handler failed");
    } catch (const std::runtime_error&) {
        trace += "caught;";
    }
    EXPECT_EQ(trace, "first;second;publish;caught;");
    EXPECT_EQ(batch.GetDepth(), 0);
}

TEST(ScopedBatch, ACallbackThatThrowsIsLoggedAndTheBatchGoesOn)
{
    Testing::StartupLogCapture log;
    int runs = 0;
    ScopedBatch batch([&runs] {
        if (++runs == 1)
            throw std::runtime_error("publish failed");
    });
    { const ScopedBatch::Level level(batch); }
    EXPECT_EQ(log.Count("ScopedBatch: the batch's callback failed: publish failed"), 1u);
    EXPECT_FALSE(batch.IsRunning());
    { const ScopedBatch::Level level(batch); }
    EXPECT_EQ(runs, 2);

    // Without a callback the end of a batch is logged and nothing runs.
    ScopedBatch empty;
    { const ScopedBatch::Level level(empty); }
    EXPECT_EQ(log.Count("ScopedBatch: no callback for the end of the batch"), 1u);
    EXPECT_EQ(empty.GetDepth(), 0);
}

TEST(ScopedBatch, NestedBatchesPublishInnermostFirstAfterTheirChanges)
{
    std::string trace;
    ScopedBatch lobby([&trace] { trace += "lobby;"; });
    ScopedBatch registration([&trace] { trace += "registration;"; });
    // A callback may open a level of another batch, which then publishes inside it.
    ScopedBatch summary;
    summary.SetOnComplete([&] {
        const ScopedBatch::Level level(registration);
        trace += "summary;";
    });
    {
        const ScopedBatch::Level outer(lobby);
        trace += "a;";
        {
            const ScopedBatch::Level inner(registration);
            const ScopedBatch::Level again(lobby);
            trace += "b;";
        }
        trace += "c;";
        const ScopedBatch::Level last(summary);
    }
    EXPECT_EQ(trace, "a;b;registration;c;summary;registration;lobby;");
}

}  // namespace
}  // namespace Vesk::Client
