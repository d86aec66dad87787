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

#include "app/remote_app_module.h"

namespace Vesk {

class DataStoreSettings;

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
    // 400 for a refused region or locale, 403 for a record of another plug-in, 500 for a failed
    // save; the Update event only on success. `caller`: the writing plug-in's full name, or null.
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
