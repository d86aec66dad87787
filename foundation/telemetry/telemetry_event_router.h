// TelemetryEventRouter: passes each event to the writers configured for its dotted name. Names
// form a tree ("a.b.c" under "a.b" under "a" under the root ""); a node's state enables or drops
// the events of its subtree, and its handler entries hand events to subscribers, as they are or
// under a transformed name. Nodes for unconfigured names are created on first use and inherit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/astring.h"
#include "foundation/telemetry/telemetry_event.h"

namespace Vesk {

// One handler entry of a node. Subscribers are not owned and must outlive the router.
struct TelemetryRouteHandler {
    bool hasRename = false;  // the transformed copy is built and sent only with this flag
    bool upperCase = false;  // rename steps, applied in the order of the fields
    bool lowerCase = false;
    bool stripThroughFirstDot = false;  // keep the text after the first "." (the whole name without one)
    std::vector<std::pair<std::string, std::string>> replacements;  // (from, to), every occurrence
    AString prefix;
    AString suffix;
    std::vector<TelemetryEventWriter*> subscribers;         // receive the event as it is
    std::vector<TelemetryEventWriter*> renamedSubscribers;  // receive the transformed copy
};

// Node states.
enum : int32_t {
    kTelemetryRouteInherit = 0,
    kTelemetryRouteEnabled = 1,
    kTelemetryRouteDisabled = 2,  // any value other than 0 and 1 disables
};

// A configured name: its handlers, whether its ancestors' handlers run after its own, its state.
struct TelemetryRouteConfig {
    std::string name;
    std::vector<TelemetryRouteHandler> handlers;
    bool propagate = true;
    int32_t state = kTelemetryRouteInherit;
};

class TelemetryEventRouter final : public TelemetryEventWriter {
public:
    // Builds the tree from the table (the root "" always exists; a name configured twice keeps
    // the later entry). The configuration is fixed from then on.
    explicit TelemetryEventRouter(const std::vector<TelemetryRouteConfig>& routes = {});
    ~TelemetryEventRouter() override;

    // Any thread. Decides by the first node with a non-zero state from the event's node up
    // (none: pass), then runs the handlers of the node and of its ancestors while each node
    // handled propagates. Subscribers are called without any lock held.
    void Write(const TelemetryEvent& event) override;

    struct Node {
        AString name;
        std::vector<TelemetryRouteHandler> handlers;
        bool propagate = true;
        int32_t state = kTelemetryRouteInherit;
        Node* parent = nullptr;
    };

private:
    // The node of the name, created with its missing ancestors; under the mutex.
    Node& FindOrCreateLocked(std::string_view name);
    Node* Lookup(const AString& name);

    const uint64_t routerId;  // identifies this router in the per-thread caches
    std::mutex lock;
    std::map<AString, std::unique_ptr<Node>, AStringLess> nodes;
};

}  // namespace Vesk
