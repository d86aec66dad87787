// Routing of telemetry events by dotted name, with a per-thread cache of recent nodes.
#include "foundation/telemetry/telemetry_event_router.h"

#include <array>
#include <atomic>

namespace Vesk {
namespace {

std::atomic<uint64_t> nextRouterId{1};

// The last nodes a thread looked up, most recent first. A router is known by its id, never by
// its address, so a router created where a destroyed one lived cannot hit stale entries.
struct CachedNode {
    uint64_t routerId = 0;
    TelemetryEventRouter::Node* node = nullptr;
};
constexpr size_t kCacheSize = 8;
thread_local std::array<CachedNode, kCacheSize> nodeCache{};

void MoveToFront(size_t index, const CachedNode& entry)
{
    for (size_t i = index; i > 0; --i)
        nodeCache[i] = nodeCache[i - 1];
    nodeCache[0] = entry;
}

AString TransformName(const AString& name, const TelemetryRouteHandler& handler)
{
    AString result(name);
    if (handler.upperCase)
        result.UpperAsciiInPlace();
    if (handler.lowerCase)
        result.LowerAsciiInPlace();
    if (handler.stripThroughFirstDot) {
        if (const char* dot = result.FindChar('.'))
            result.Erase(static_cast<uint32_t>(dot - result.Data()) + 1, 0);
    }
    for (const auto& [from, to] : handler.replacements)
        result.Replace(from.c_str(), to.c_str());
    if (!handler.prefix.IsEmpty())
        result.Insert(handler.prefix.Data(), handler.prefix.Length(), 0);
    result.Append(handler.suffix);
    return result;
}

}  // namespace

TelemetryEventRouter::TelemetryEventRouter(const std::vector<TelemetryRouteConfig>& routes)
    : routerId(nextRouterId.fetch_add(1))
{
    std::lock_guard<std::mutex> guard(lock);
    FindOrCreateLocked("");
    for (const TelemetryRouteConfig& route : routes) {
        Node& node = FindOrCreateLocked(route.name);
        node.handlers = route.handlers;
        node.propagate = route.propagate;
        node.state = route.state;
    }
}

TelemetryEventRouter::~TelemetryEventRouter()
{
    // This thread's cache entries of the router are cleared; other threads' entries carry the id,
    // which no later router reuses.
    for (CachedNode& entry : nodeCache) {
        if (entry.routerId == routerId)
            entry = CachedNode{};
    }
}

TelemetryEventRouter::Node& TelemetryEventRouter::FindOrCreateLocked(std::string_view name)
{
    const AString key = name.empty() ? AString() : AString(name.data(), static_cast<uint32_t>(name.size()));
    auto found = nodes.find(key);
    if (found != nodes.end())
        return *found->second;
    Node* parent = nullptr;
    if (!name.empty()) {
        const size_t dot = name.rfind('.');
        parent = &FindOrCreateLocked(dot == std::string_view::npos ? std::string_view() : name.substr(0, dot));
    }
    auto node = std::make_unique<Node>();
    node->name = key;
    node->parent = parent;
    Node& created = *node;
    nodes.emplace(key, std::move(node));
    return created;
}

TelemetryEventRouter::Node* TelemetryEventRouter::Lookup(const AString& name)
{
    for (size_t i = 0; i < kCacheSize; ++i) {
        const CachedNode entry = nodeCache[i];
        if (entry.routerId == routerId && entry.node != nullptr && entry.node->name == name) {
            MoveToFront(i, entry);
            return entry.node;
        }
    }
    Node* node;
    {
        std::lock_guard<std::mutex> guard(lock);
        node = &FindOrCreateLocked(name.View());
    }
    MoveToFront(kCacheSize - 1, CachedNode{routerId, node});
    return node;
}

void TelemetryEventRouter::Write(const TelemetryEvent& event)
{
    // Nodes are never removed and their configuration never changes after construction, so they
    // are read here without the lock.
    Node* const node = Lookup(event.name);
    for (const Node* deciding = node; deciding != nullptr; deciding = deciding->parent) {
        if (deciding->state == kTelemetryRouteInherit)
            continue;
        if (deciding->state != kTelemetryRouteEnabled)
            return;
        break;
    }
    for (const Node* handled = node; handled != nullptr; handled = handled->parent) {
        for (const TelemetryRouteHandler& handler : handled->handlers) {
            for (TelemetryEventWriter* subscriber : handler.subscribers)
                subscriber->Write(event);
            if (handler.hasRename && !handler.renamedSubscribers.empty()) {
                const TelemetryEvent renamed = event.BorrowRenamed(TransformName(event.name, handler));
                for (TelemetryEventWriter* subscriber : handler.renamedSubscribers)
                    subscriber->Write(renamed);
            }
        }
        if (!handled->propagate)
            break;
    }
}

}  // namespace Vesk
