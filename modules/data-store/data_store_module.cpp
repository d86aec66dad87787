#include "modules/data-store/data_store_module.h"

#include <algorithm>
#include <vector>

#include "app/app.h"
#include "app/app_routes.h"
#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "plugin-manager/local_caller.h"
#include "remoting/formats/yaml_conversion.h"
#include "modules/data-store/data_store_settings.h"

namespace Vesk {
namespace {

constexpr const char* kInstallSettingsUri = "/data-store/v1/install-settings/";

// The levels of structures and collections in a value (a plain value has none), counted no further
// than `limit` + 1.
size_t NestingDepth(const BindingProperty& value, size_t limit)
{
    if (!value.IsStructure() && !value.IsCollection())
        return 0;
    size_t deepest = 0;
    if (value.IsStructure()) {
        for (auto it = value.MembersBegin(); it != value.MembersEnd() && deepest < limit; ++it)
            deepest = std::max(deepest, NestingDepth(it.Value(), limit - 1));
    } else {
        for (size_t i = 0; i < value.GetSize() && deepest < limit; ++i)
            deepest = std::max(deepest, NestingDepth(value.GetElement(i), limit - 1));
    }
    return deepest + 1;
}

}  // namespace

RemotingTypedResult<void> CheckInstallSettingSize(const std::vector<std::string>& parts, const BindingProperty& data)
{
    // Every part of the path is a level of the settings file, and so is every structure or
    // collection of the value.
    if (parts.size() + NestingDepth(data, kMaxInstallSettingDepth) > kMaxInstallSettingDepth)
        return RemotingTypedResult<void>(400, "The setting is nested more than " +
                                                  std::to_string(kMaxInstallSettingDepth) + " levels deep.");
    // The text the write adds to the settings file: the path's keys and the value, indented.
    BindingProperty added;
    BindingProperty* node = &added;
    for (const std::string& part : parts) {
        node->MakeStructure();
        node = &(*node)[part];
    }
    node->CopyFrom(data);
    if (BindingPropertyToYaml(added, nullptr, "\r\n", false).size() > kMaxInstallSettingBytes)
        return RemotingTypedResult<void>(413, "The setting takes more than " +
                                                  std::to_string(kMaxInstallSettingBytes) + " bytes.");
    return RemotingTypedResult<void>();
}

DataStoreAppModule::DataStoreAppModule(Client::App& app, DataStoreSettings& dataStoreSettings)
    : RemoteAppModule(app, "data-store", Client::ThreadingType::kMainThread), settings(dataStoreSettings)
{
}

DataStoreAppModule::~DataStoreAppModule() = default;

Client::RemoteAppModule::Result DataStoreAppModule::OnStart()
{
    Client::App* app = &GetApp();
    const std::string queue = GetName();
    // The change may be made on any thread; the modules hear of it on the main thread, in order.
    settings.SetRegionLocaleHook([app, queue](const std::string& region, const std::string& locale) {
        app->QueueJob(
            queue, queue, "Region and locale changed",
            [app, region, locale]() {
                for (Client::RemoteAppModule* module : app->GetModules())
                    module->OnRegionLocaleChanged(region, locale);
            },
            Client::SteadyNowNanoseconds(), false, false, false);
    });
    return {};
}

void DataStoreAppModule::OnStop()
{
    settings.SetRegionLocaleHook({});
}

bool DataStoreAppModule::SetRegionAndLocale(const std::string& region, const std::string& locale)
{
    return settings.SetRegionAndLocale(region, locale);
}

BindingProperty DataStoreAppModule::GetSystemSetting(const std::string& path) const
{
    const BindingProperty* node = &settings.SystemSettings();
    for (const std::string& part : SplitString(path, "/"))
        node = &node->GetMember(part);
    BindingProperty copy;
    copy.CopyFrom(*node);
    return copy;
}

BindingProperty DataStoreAppModule::GetInstallSetting(const std::string& path) const
{
    return settings.GetInstallValue(path);
}

std::string DataStoreAppModule::InstallRecordOwner(const std::string& member) const
{
    std::lock_guard<std::mutex> hold(ownersLock);
    auto found = recordOwners.find(member);
    return found != recordOwners.end() ? found->second : std::string();
}

RemotingTypedResult<void> DataStoreAppModule::StoreInstallSetting(const std::string& path, const BindingProperty& data,
                                                                  const std::string* caller)
{
    const std::vector<std::string> parts = SplitString(path, "/");
    // "globals" is shared and guarded by its own checks; any other member belongs to the first
    // plug-in that writes it.
    const bool ownedRecord = caller != nullptr && parts.front() != "globals";
    if (ownedRecord) {
        std::lock_guard<std::mutex> hold(ownersLock);
        auto owner = recordOwners.find(parts.front());
        if (owner != recordOwners.end() && owner->second != *caller) {
            LogMessage(kLogLevelWarning, kLogCategoryGen,
                       "Install setting \"%s\" belongs to %s; the write by %s is refused.", parts.front().c_str(),
                       owner->second.c_str(), caller->c_str());
            return RemotingTypedResult<void>::Error(403, "Forbidden");
        }
    }
    if (const RemotingTypedResult<void> refusal = CheckInstallSettingSize(parts, data); !refusal.IsOk())
        return refusal;
    // All or nothing: a refused region or locale, or a failed save, leaves the settings as they were.
    const DataStoreSettings::WriteOutcome outcome = settings.WriteInstallSettings([&](BindingProperty& install) {
        BindingProperty* node = &install;
        for (const std::string& part : parts) {
            if (!node->IsStructure())
                node->MakeStructure();
            node = &(*node)[part];
        }
        node->CopyFrom(data);
    });
    if (outcome == DataStoreSettings::WriteOutcome::kInvalidRegionOrLocale)
        return RemotingTypedResult<void>::Error(400, "Invalid region or locale.");
    if (outcome == DataStoreSettings::WriteOutcome::kSaveFailed)
        return RemotingTypedResult<void>::Error(500, "Error saving settings file.");
    if (ownedRecord) {
        std::lock_guard<std::mutex> hold(ownersLock);
        recordOwners.emplace(parts.front(), *caller);
    }

    const std::string uri = kInstallSettingsUri + path;
    TraceEventFired("Update " + uri, GetModuleId());
    if (RemotingServer* server = GetServer())
        Client::PublishResourceEvent(*server, uri, Client::PluginResourceEventType::Update, data,
                                     Client::kResourceEventOnBoth);
    return RemotingTypedResult<void>();
}

void DataStoreAppModule::AddApplicationLogic(RemotingServer& server)
{
    using Client::RegisterRestGet;
    using Client::RegisterRestPost;
    Client::DeclareResourceEvent(server, kInstallSettingsUri);
    RegisterRestGet(server, "/data-store/v1/system-settings/{+path}",
                    [this](const std::string& path) { return GetSystemSetting(path); })
        .AddArgument("path", "The path to the settings key", kArgumentLocationPath)
        .SetHelp("Get the setting for the specified key.");
    RegisterRestGet(server, "/data-store/v1/install-settings/{+path}",
                    [this](const std::string& path) { return GetInstallSetting(path); })
        .AddArgument("path", "The path to the settings key", kArgumentLocationPath)
        .SetHelp("Get the data for the specified key from the install settings.");
    RegisterRestPost(server, "/data-store/v1/install-settings/{+path}",
                     [this](const std::string& path, const BindingProperty& data) {
                         // The caller comes from the plug-in manager's own records, never from the request.
                         return StoreInstallSetting(path, data, Client::CurrentLocalCaller());
                     })
        .AddArgument("path", "The path to the settings key", kArgumentLocationPath)
        .AddArgument("data", "The data to assign to the key", kArgumentLocationBody)
        .SetHelp("Set the data for the specified key from the install settings.");
    RegisterRestGet(server, "/data-store/v1/install-dir", [this]() { return settings.InstallDirectory(); })
        .SetHelp("Gets the current install directory (used internally.)");
}

}  // namespace Vesk
