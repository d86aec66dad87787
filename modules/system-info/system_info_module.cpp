#include "modules/system-info/system_info_module.h"

#include <chrono>
#include <map>
#include <unordered_map>

#include "app/app_routes.h"
#include "foundation/log_message.h"
#include "foundation/system/system_information.h"
#include "foundation/system_info.h"
#include "modules/performance/performance.h"

namespace Vesk::Client {
namespace {

constexpr const char* kBasicInfoUri = "/veskclient/system-info/v1/basic-info";

}  // namespace

SystemInfoModule::SystemInfoModule(App& app) : RemoteAppModule(app, "system-info", ThreadingType::kMainThread) {}

bool SystemInfoModule::IsReady() const
{
    return readyCheck ? readyCheck() : SystemInformation::Instance().IsHardwareInfoReady();
}

SystemInfoModule::Result SystemInfoModule::OnStart()
{
    Result result = RemoteAppModule::OnStart();
    LogMessage(kLogLevelOkay, kLogCategoryGen, "System Info Module: Waiting for system information to be ready.");
    NotifyResourceWhenSystemInfoIsReady();
    return result;
}

void SystemInfoModule::NotifyResourceWhenSystemInfoIsReady()
{
    const int64_t due =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count() +
        500'000'000;
    GetApp().QueueJob(GetName(), GetName(), "clientsysinfo",
                      [this]() {
                          if (!IsReady()) {
                              NotifyResourceWhenSystemInfoIsReady();
                              return;
                          }
                          LogMessage(kLogLevelOkay, kLogCategoryGen,
                                     "System Info Module: System information is ready, notifying.");
                          RemotingTypedResult<BindingProperty> info = GetBasicSystemInfo();
                          if (info.IsOk() && GetServer() != nullptr)
                              Client::PublishResourceEvent(*GetServer(), kBasicInfoUri, PluginResourceEventType::Update,
                                                   info.value, kResourceEventOnBoth);
                          LogHardwareSummary();
                      },
                      due, false, false, false);
}

RemotingTypedResult<BindingProperty> SystemInfoModule::GetBasicSystemInfo() const
{
    if (!IsReady())
        return RemotingTypedResult<BindingProperty>(RemotingTypedResult<void>::Error(500, "System information isn't ready yet"));
    OperatingSystemInfo os;
    GetOperatingSystemInfo(os);
    unsigned major = 0;
    unsigned minor = 0;
    std::sscanf(os.version.c_str(), "%u.%u", &major, &minor);
    BindingProperty info = BindingProperty::NewStructure();
    BindingProperty& system = info["operatingSystem"];
    system.MakeStructure();
    system["edition"].SetString(os.edition);
    system["platform"].SetString(os.name.empty() ? std::string("Linux") : os.name);
    system["versionMajor"].SetString(std::to_string(major));
    system["versionMinor"].SetString(std::to_string(minor));
    system["buildNumber"].SetString(os.build);
    info["physicalMemory"].SetUnsigned(SystemInformation::Instance().GetPhysicalMemoryBytes());
    info["physicalProcessorCores"].SetUnsigned(GetProcessorCount());
    return RemotingTypedResult<BindingProperty>(std::move(info));
}

void SystemInfoModule::LogHardwareSummary() const
{
    std::unordered_map<std::string, std::string> summary;
    Performance::GatherSummaryData(summary, true);
    const std::map<std::string, std::string> sorted(summary.begin(), summary.end());
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "-----HARDWARE SUMMARY START-----");
    for (const auto& [key, value] : sorted) {
        const std::string line = key + ": " + value;
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "%s", line.c_str());
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "-----HARDWARE SUMMARY END-----");
}

void SystemInfoModule::AddApplicationLogic(RemotingServer& server)
{
    DeclareResourceEvent(server, kBasicInfoUri);
    RegisterRestGet(server, kBasicInfoUri, [this]() { return GetBasicSystemInfo(); })
        .SetHelp("Get basic system information: OS, memory, processor speed, and number of physical cores");
}

}  // namespace Vesk::Client
