// The built-in module "system-info": serves "/veskclient/system-info/v1/basic-info" once the
// system-information collection is ready, then announces it once and logs the hardware summary.
// Main-thread queue.
#pragma once

#include <functional>
#include <string>

#include "app/remote_app_module.h"

namespace Vesk::Client {

class SystemInfoModule : public RemoteAppModule {
public:
    explicit SystemInfoModule(App& app);

    Result OnStart() override;
    void AddApplicationLogic(RemotingServer& server) override;

    RemotingTypedResult<BindingProperty> GetBasicSystemInfo() const;
    void LogHardwareSummary() const;
    // Readiness test (tests replace it; default: the collection of SystemInformation::Instance).
    void SetReadyCheck(std::function<bool()> check) { readyCheck = std::move(check); }

private:
    void NotifyResourceWhenSystemInfoIsReady();
    bool IsReady() const;

    std::function<bool()> readyCheck;
};

}  // namespace Vesk::Client
