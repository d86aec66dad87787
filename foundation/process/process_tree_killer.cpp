// KillProcessTree: walk, mark, terminate with a start-time re-check.
#include "foundation/process/process_tree_killer.h"

#include <algorithm>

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
    bool allTerminated = true;
    for (const auto& [id, node] : nodes_) {
        if (node.marked && !Detail::KillProcessIfStartMatches(id, node.startTicks))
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
