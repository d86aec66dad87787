// Terminating a process and all its descendants (KillProcessTree), used when the UI process does
// not stop in time and when another instance of the application must be removed.
//
// The walk records every process's start time; termination re-checks it through a pidfd just
// before the signal, so a process that ended during the walk and whose id was reused by an
// unrelated process is never hit.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/process/process.h"

namespace Vesk {

// The visitor behind KillProcessTree: collects the root and every process with a verified parent
// link, marks the root's descendants, then terminates the marked processes.
class ProcessTreeKiller : public ProcessVisitor {
public:
    struct Node {
        uint32_t parentProcessId = 0;
        uint64_t startTicks = 0;
        bool marked = false;
    };

    ProcessTreeKiller(uint32_t ownProcessId, uint32_t rootProcessId, bool excludeSelf);

    // Stores the root, and every other process whose parent link is verified; skips the own
    // process when excludeSelf is set. Always goes on.
    bool Visit(const ProcessEntry& entry) override;

    // Marks, pass after pass, every unmarked process whose parent is marked, until a pass marks
    // nothing.
    void MarkDescendants();

    // Sends SIGKILL to every marked process whose start time still matches the recorded one,
    // parents before their children.
    // True when every marked process was terminated (also when nothing is marked); a process that
    // is gone, was replaced or cannot be signalled makes it false and the others are still tried.
    bool TerminateMarked();

    // The ids of the marked processes, ascending.
    std::vector<uint32_t> MarkedProcessIds() const;
    std::unordered_map<uint32_t, Node>& Nodes() { return nodes_; }

private:
    uint32_t ownProcessId_;
    uint32_t rootProcessId_;
    bool excludeSelf_;
    std::unordered_map<uint32_t, Node> nodes_;
};

// Terminates the root process and all its descendants (a child counts only with a verified parent
// link; the calling process is spared when excludeSelf is set). Terminated processes end by
// SIGKILL, so their exit code reads 137. True when every termination succeeded, and when there was
// nothing to terminate (the root was not found, or it is the caller and excludeSelf is set).
bool KillProcessTree(uint32_t rootProcessId, bool excludeSelf);

}  // namespace Vesk
