// The notice list: its three routes, its changes and their publication.
#include "plugin-framework/notifications/notification_resource.h"

#include "foundation/log_message.h"
#include "plugin-manager/plugin_routes.h"

namespace Vesk::Client {

void NotificationResource::Initialize(PluginAppModule& module, std::string resourcePath)
{
    owner = &module;
    path = std::move(resourcePath);
    module.DeclareJsonApiEvent(path);
    RegisterRest<RemotingResult(const RemotingRequest*)>(module, kHttpMethodGet, path,
                                                         [this](const RemotingRequest*) { return RemotingResult(ToValue()); });
    RegisterRest<RemotingResult(const RemotingRequest*, int32_t)>(module, kHttpMethodDelete, path + "/{key}",
                                                                  [this](const RemotingRequest*, int32_t key) {
                                                                      Remove(key);
                                                                      return RemotingResult();
                                                                  })
        .AddPathArgument("key");
    RegisterRest<RemotingResult(const RemotingRequest*)>(module, kHttpMethodDelete, path, [this](const RemotingRequest*) {
        Clear();
        return RemotingResult();
    });
}

uint32_t NotificationResource::Add(BindingProperty payload)
{
    const uint32_t key = nextKey++;
    BindingProperty entry = BindingProperty::NewStructure();
    entry["key"].SetUnsigned(key);
    entry["payload"] = std::move(payload);
    entries.push_back(std::move(entry));
    Publish();
    return key;
}

bool NotificationResource::AddNative(const NativeType& type, const void* native)
{
    BindingProperty value;
    std::string error;
    if (owner == nullptr || !ConvertNativeToValue(type, native, owner->GetModuleBindingManager(), value, error)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "NotificationResource %s: the notice does not convert: %s",
                   path.c_str(), error.c_str());
        return false;
    }
    Add(std::move(value));
    return true;
}

void NotificationResource::Remove(int64_t key)
{
    const size_t before = entries.size();
    std::erase_if(entries, [key](const BindingProperty& entry) { return entry.GetMember("key").GetIntegerOr(-1) == key; });
    if (entries.size() != before)
        Publish();
}

void NotificationResource::Clear()
{
    if (entries.empty())
        return;
    entries.clear();
    Publish();
}

BindingProperty NotificationResource::ToValue() const
{
    BindingProperty list = BindingProperty::NewCollection();
    list.ReserveCollection(entries.size());
    for (const BindingProperty& entry : entries)
        list.AppendElement() = entry;
    return list;
}

void NotificationResource::Publish() const
{
    if (owner != nullptr)
        owner->NotifyResourceValue(PluginResourceEventType::Update, path, ToValue());
}

}  // namespace Vesk::Client
