// The built-in module "data-store": serves the system settings read-only and the install settings
// for reading and writing under "/data-store/v1/", and the install directory.
//
// Writes under "globals" that touch "region" or "locale" go through SetRegionAndLocale and its
// checks. A write whose save fails is answered with 500 and announces nothing. Each other member of
// the install settings is a plug-in's record: the first plug-in that writes it (as the plug-in
// manager identifies local callers) keeps it, and another plug-in's write is refused with 403.
// Built-in modules and the local API's clients are not plug-ins and may write any member.
// While the module runs, an accepted change of region or locale is passed to every module of the
// App (OnRegionLocaleChanged) in a job of this module's queue. Main-thread queue.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/remote_app_module.h"

namespace Vesk {

class DataStoreSettings;

// What one write of the install settings may add: at most this many levels (the path's parts and
// the value's own nesting) ...
inline constexpr size_t kMaxInstallSettingDepth = 32;
// ... and at most this much text of the settings file (the path's keys and the value as written).
inline constexpr size_t kMaxInstallSettingBytes = 256 * 1024;
// 400 for a write nested deeper than kMaxInstallSettingDepth, 413 for one larger than
// kMaxInstallSettingBytes; success otherwise. `parts`: the path split at "/".
RemotingTypedResult<void> CheckInstallSettingSize(const std::vector<std::string>& parts, const BindingProperty& data);

class DataStoreAppModule : public Client::RemoteAppModule {
public:
    DataStoreAppModule(Client::App& app, DataStoreSettings& settings);
    ~DataStoreAppModule() override;

    bool SetRegionAndLocale(const std::string& region, const std::string& locale);
    void AddApplicationLogic(RemotingServer& server) override;
    Result OnStart() override;
    void OnStop() override;

    BindingProperty GetSystemSetting(const std::string& path) const;
    BindingProperty GetInstallSetting(const std::string& path) const;
    // 400 for a refused region or locale or a value nested too deep, 403 for a record of another
    // plug-in, 413 for a value too large, 500 for a failed save. Only a write that succeeds changes
    // the settings and sends the Update event. `caller`: the writing plug-in's full name, or null.
    RemotingTypedResult<void> StoreInstallSetting(const std::string& path, const BindingProperty& data,
                                                  const std::string* caller = nullptr);
    // The plug-in that owns a member of the install settings; empty when none claimed it.
    std::string InstallRecordOwner(const std::string& member) const;

private:
    DataStoreSettings& settings;
    std::map<std::string, std::string> recordOwners;  // member under "install" -> plug-in full name
    mutable std::mutex ownersLock;
};

}  // namespace Vesk
