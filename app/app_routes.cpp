// Declarations of the records and enumerations that the application's own routes and events carry.
#include "app/app_routes.h"

#include "foundation/binding/binding_event.h"
#include "foundation/conversion/field_converters.h"

namespace Vesk::Client {
namespace {

// Enumeration values are added only to a new declaration: the first one stays in force.
template <typename Enum>
BindingStructBuilder DeclareEnum(BindingManager& manager, std::string_view name) {
    return manager.DeclareType(sizeof(Enum), name, StaticType::Id<Enum>(), true);
}

}  // namespace

void DeclareAppRecords(BindingManager& manager) {
    BindingStructBuilder eventType = DeclareEnum<PluginResourceEventType>(manager, "PluginResourceEventType");
    if (!eventType.alreadyDeclared) {
        eventType.AddEnumValue("Create", 0).AddEnumValue("Update", 1).AddEnumValue("Delete", 2);
    }
    BindingStructBuilder managerState = DeclareEnum<PluginManagerState>(manager, "PluginManagerState");
    if (!managerState.alreadyDeclared) {
        managerState.AddEnumValue("NotReady", 0).AddEnumValue("PluginsInitialized", 1);
    }
    BindingStructBuilder elevation = DeclareEnum<ElevationAction>(manager, "ElevationAction");
    if (!elevation.alreadyDeclared) {
        elevation.AddEnumValue("FixBrokenPermissions", 1);
    }

    manager
        .DeclareType(sizeof(PluginResourceEvent), "PluginResourceEvent", StaticType::Id<PluginResourceEvent>(), false)
        .AddField("uri", &PluginResourceEvent::uri)
        .AddField("eventType", &PluginResourceEvent::eventType)
        .AddField("data", &PluginResourceEvent::data);
    manager
        .DeclareType(sizeof(PluginManagerResource), "PluginManagerResource", StaticType::Id<PluginManagerResource>(),
                     false)
        .AddField("state", &PluginManagerResource::state);
    manager
        .DeclareType(sizeof(ProcessControlProcess), "ProcessControlProcess", StaticType::Id<ProcessControlProcess>(),
                     false)
        .AddField("status", &ProcessControlProcess::status);
    manager.DeclareType(sizeof(BuildInfo), "BuildInfo", StaticType::Id<BuildInfo>(), false)
        .AddField("branch", &BuildInfo::branch)
        .AddField("patchline", &BuildInfo::patchline)
        .AddField("version", &BuildInfo::version)
        .AddField("patchlineVisibleName", &BuildInfo::patchlineVisibleName);

    if (!manager.HasEvent("OnJsonApiEvent")) {
        manager.DeclareEvent("OnJsonApiEvent", manager.FindType(StaticType::Id<PluginResourceEvent>()))
            .SetDescription("Fired when a resource is changed.");
    }
}

void PublishResourceEvent(BindingManager& manager, const std::string& uri, PluginResourceEventType eventType,
                          const BindingProperty& data, uint32_t targets) {
    // Built as a value directly, so that an event declared without a payload type gets it too.
    const char* typeName = PluginResourceEventTypeName(static_cast<int64_t>(eventType));
    BindingProperty event = BindingProperty::NewStructure();
    event["uri"].SetString(uri);
    event["eventType"].SetString(typeName != nullptr ? typeName : "Update");
    event["data"] = data;
    if ((targets & kResourceEventOnUri) != 0) {
        if (const BindingEvent* declared = manager.FindEvent(JsonApiEventName(uri))) {
            manager.DeliverEvent(*declared, event, 0);
        }
    }
    if ((targets & kResourceEventOnJsonApi) != 0) {
        if (const BindingEvent* declared = manager.FindEvent("OnJsonApiEvent")) {
            manager.DeliverEvent(*declared, event, 0);
        }
    }
}

void DeclareResourceEvent(BindingManager& manager, const std::string& uri) {
    const std::string name = JsonApiEventName(uri);
    if (!manager.HasEvent(name)) {
        manager.DeclareEvent(name, manager.FindType(StaticType::Id<PluginResourceEvent>()));
    }
}

}  // namespace Vesk::Client
