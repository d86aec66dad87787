#include "foundation/process/process_tree_killer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "test-support/wait.h"

namespace Vesk {
namespace {

using Testing::WaitFor;

constexpr uint32_t kKillerWaitMs = 10000;

ProcessEntry Entry(uint32_t processId, uint32_t parentProcessId)
{
    ProcessEntry entry;
    entry.processId = processId;
    entry.parentProcessId = parentProcessId;
    entry.startTicks = 1000 + processId;
    return entry;
}

TEST(ProcessTreeKillerTest, MarksTheRootAndItsVerifiedDescendants)
{
    struct Row {
        const char* name;
        uint32_t own;
        uint32_t root;
        bool excludeSelf;
        std::vector<ProcessEntry> entries;
        std::vector<uint32_t> expected;
    };
    const Row rows[] = {
        // Listed before its parent: the passes still reach it.
        {"children and grandchildren", 1, 10, false,
         {Entry(5, 1), Entry(10, 1), Entry(30, 20), Entry(20, 10), Entry(21, 10), Entry(40, 5)},
         {10, 20, 21, 30}},
        {"unverified parent link survives", 1, 10, false, {Entry(10, 1), Entry(20, 10), Entry(25, 0), Entry(26, 25)},
         {10, 20}},
        {"root not found", 1, 10, false, {Entry(20, 10), Entry(30, 20)}, {}},
        {"root is the caller and excluded", 10, 10, true, {Entry(10, 1), Entry(20, 10)}, {}},
        {"root is the caller and not excluded", 10, 10, false, {Entry(10, 1), Entry(20, 10)}, {10, 20}},
        // The caller descends from the root: it and what hangs below it survive.
        {"caller spared", 20, 10, true, {Entry(10, 1), Entry(20, 10), Entry(21, 10), Entry(30, 20)}, {10, 21}},
        {"root with an unverified parent", 1, 10, false, {Entry(10, 0), Entry(20, 10)}, {10, 20}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProcessTreeKiller killer(row.own, row.root, row.excludeSelf);
        for (const ProcessEntry& entry : row.entries)
            EXPECT_TRUE(killer.Visit(entry));
        killer.MarkDescendants();
        EXPECT_EQ(killer.MarkedProcessIds(), row.expected);
    }
}

// A root shell, a child shell and a grandchild sleep.
class ProcessTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(processSpawnA("/bin/sh", nullptr,
                                  std::vector<std::string>{"-c", "/bin/sh -c '/bin/sleep 60; exit 0' & wait; exit 0"},
                                  &root));
        ASSERT_TRUE(WaitFor([&] { return FindTree(); }));
    }

    void TearDown() override
    {
        for (const ProcessEntry& entry : tree)
            Detail::KillProcessIfStartMatches(entry.processId, entry.startTicks);
    }

    // Fills `tree` with the root and its descendants once all three run.
    bool FindTree()
    {
        struct Collector : ProcessVisitor {
            bool Visit(const ProcessEntry& entry) override
            {
                entries.push_back(entry);
                return true;
            }
            std::vector<ProcessEntry> entries;
        } collector;
        EnumerateProcesses(collector);
        tree.clear();
        for (const ProcessEntry& entry : collector.entries) {
            if (entry.processId == root.ProcessId())
                tree.push_back(entry);
        }
        for (size_t at = 0; at < tree.size(); ++at) {
            for (const ProcessEntry& entry : collector.entries) {
                if (entry.parentProcessId == tree[at].processId)
                    tree.push_back(entry);
            }
        }
        return tree.size() == 3 && std::string(tree[2].imagePath) == "/usr/bin/sleep";
    }

    static bool AllEnded(const std::vector<ProcessEntry>& entries)
    {
        for (const ProcessEntry& entry : entries) {
            if (IsProcessRunning(entry.processId) && GetProcessStartTicks(entry.processId) == entry.startTicks)
                return false;
        }
        return true;
    }

    ScopedHandle root;
    std::vector<ProcessEntry> tree;
};

TEST_F(ProcessTreeTest, KillsTheWholeTree)
{
    EXPECT_TRUE(KillProcessTree(root.ProcessId(), false));
    EXPECT_EQ(WaitForProcessHandle(root, kKillerWaitMs), ProcessWaitResult::Ended);
    int code = -1;
    EXPECT_EQ(GetProcessExitCode(root, &code), ProcessExitStatus::Exited);
    EXPECT_EQ(code, 137);
    EXPECT_TRUE(WaitFor([&] { return AllEnded(tree); }));
}

TEST_F(ProcessTreeTest, KillsTheSubtreeBelowAChild)
{
    const std::vector<ProcessEntry> subtree = {tree[1], tree[2]};
    EXPECT_TRUE(KillProcessTree(tree[1].processId, false));
    EXPECT_TRUE(WaitFor([&] { return AllEnded(subtree); }));
    // The root's "wait" returns once its child is gone.
    EXPECT_EQ(WaitForProcessHandle(root, kKillerWaitMs), ProcessWaitResult::Ended);
    int code = -1;
    EXPECT_EQ(GetProcessExitCode(root, &code), ProcessExitStatus::Exited);
    EXPECT_EQ(code, 0);
}

// A recorded start time that no longer matches stands for a process whose id was reused: it is
// left alone and the result says so, while the rest of the tree is terminated.
TEST_F(ProcessTreeTest, ProcessWithADifferentStartTimeIsNotSignalled)
{
    ProcessTreeKiller killer(static_cast<uint32_t>(getpid()), root.ProcessId(), false);
    ASSERT_TRUE(EnumerateProcesses(killer));
    killer.MarkDescendants();
    ASSERT_EQ(killer.MarkedProcessIds().size(), 3u);
    const ProcessEntry grandchild = tree[2];
    killer.Nodes()[grandchild.processId].startTicks = grandchild.startTicks + 1;

    EXPECT_FALSE(killer.TerminateMarked());
    EXPECT_TRUE(WaitFor([&] { return AllEnded({tree[0], tree[1]}); }));
    EXPECT_TRUE(IsProcessRunning(grandchild.processId));
    EXPECT_EQ(GetProcessStartTicks(grandchild.processId), grandchild.startTicks);

    EXPECT_TRUE(Detail::KillProcessIfStartMatches(grandchild.processId, grandchild.startTicks));
    EXPECT_TRUE(WaitFor([&] { return AllEnded({grandchild}); }));
}

TEST(KillProcessTreeTest, NothingToKill)
{
    EXPECT_TRUE(KillProcessTree(0x7FFFFFF0u, false));
    // The caller as root with excludeSelf: nothing is marked and the caller lives on.
    EXPECT_TRUE(KillProcessTree(static_cast<uint32_t>(getpid()), true));
    EXPECT_FALSE(Detail::KillProcessIfStartMatches(0x7FFFFFF0u, 0));
    EXPECT_FALSE(Detail::KillProcessIfStartMatches(0, 0));
}

}  // namespace
}  // namespace Vesk
