// The built-in module "data-store": serves the system settings read-only and the install settings
// for reading and writing under "/data-store/v1/", and the install directory.
//
// Writes under "globals" that touch "region" or "locale" go through SetRegionAndLocale and its
// checks. A write whose save fails is answered with 500 and announces nothing. Main-thread queue.
#pragma once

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

    BindingProperty GetSystemSetting(const std::string& path) const;
    BindingProperty GetInstallSetting(const std::string& path) const;
    // 400 for a refused region or locale, 500 for a failed save; the Update event only on success.
    RemotingTypedResult<void> StoreInstallSetting(const std::string& path, const BindingProperty& data);

private:
    DataStoreSettings& settings;
};

}  // namespace Vesk
