// KillProcessTree: walk, mark, terminate with a start-time re-check.
#include "foundation/process/process_tree_killer.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace Vesk {

ProcessTreeKiller::ProcessTreeKiller(uint32_t ownProcessId, uint32_t rootProcessId, bool excludeSelf)
    : ownProcessId_(ownProcessId), rootProcessId_(rootProcessId), excludeSelf_(excludeSelf)
{
    nodes_.max_load_factor(1.0f);
    nodes_.rehash(8);
}

bool ProcessTreeKiller::Visit(const ProcessEntry& entry)
{
    if (excludeSelf_ && entry.processId == ownProcessId_)
        return true;
    const bool isRoot = entry.processId == rootProcessId_;
    if (isRoot || entry.parentProcessId != 0)
        nodes_[entry.processId] = Node{entry.parentProcessId, entry.startTicks, isRoot};
    return true;
}

void ProcessTreeKiller::MarkDescendants()
{
    bool markedAny = true;
    while (markedAny) {
        markedAny = false;
        for (auto& [id, node] : nodes_) {
            if (node.marked)
                continue;
            const auto parent = nodes_.find(node.parentProcessId);
            if (parent != nodes_.end() && parent->second.marked && parent->first != id) {
                node.marked = true;
                markedAny = true;
            }
        }
    }
}

bool ProcessTreeKiller::TerminateMarked()
{
    // Parents go before their children: a parent that saw a child end first could still exit on
    // its own (a shell's "wait"), with its own exit code instead of the kill's.
    std::vector<std::pair<size_t, uint32_t>> order;  // (depth below the root, id)
    for (const auto& [id, node] : nodes_) {
        if (!node.marked)
            continue;
        size_t depth = 0;
        for (uint32_t at = id; at != rootProcessId_ && depth <= nodes_.size(); ++depth) {
            const auto parent = nodes_.find(nodes_.at(at).parentProcessId);
            if (parent == nodes_.end())
                break;
            at = parent->first;
        }
        order.emplace_back(depth, id);
    }
    std::sort(order.begin(), order.end());
    bool allTerminated = true;
    for (const auto& [depth, id] : order) {
        if (!Detail::KillProcessIfStartMatches(id, nodes_.at(id).startTicks))
            allTerminated = false;
    }
    return allTerminated;
}

std::vector<uint32_t> ProcessTreeKiller::MarkedProcessIds() const
{
    std::vector<uint32_t> ids;
    for (const auto& [id, node] : nodes_) {
        if (node.marked)
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool KillProcessTree(uint32_t rootProcessId, bool excludeSelf)
{
    ProcessTreeKiller killer(static_cast<uint32_t>(::getpid()), rootProcessId, excludeSelf);
    (void)EnumerateProcesses(killer);
    killer.MarkDescendants();
    return killer.TerminateMarked();
}

}  // namespace Vesk
