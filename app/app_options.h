// The start-up options record that the start-up driver fills from the command line and
// "system.yaml" and hands to the App, which keeps a copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vesk::Client {

struct AppOptions {
    std::vector<std::string> arguments;  // every option lookup of the App scans this list
    std::string applicationName;         // "app_name"
    std::string uiBundleName;            // "ux_app_bundle_name"
    bool launchUi = true;                // "launch_ux"
    std::string uiName;                  // "ux_name"
    std::string uiHelperName;            // "ux_helper_name"
    std::string version;
    std::string installDirectory;
    std::string logDirectory;  // "log_dir"
    std::string crashReporting;
    std::string crashEnvironment;
    std::string crashPipe;
    std::string publisher;  // "publisher"
    std::string splash;     // "splash"
    std::string machineId;
    bool insecure = false;
    bool useHttp = false;  // "use_http"
    bool developerFeatures = false;
    bool insecureTlsVersions = false;  // "insecure_tls_versions"
    std::function<void()> logCessationCheck;  // called on every pass of the main loop
    bool memoryMonitorEnabled = true;
    uint32_t memoryMonitorInterval = 5;
    uint32_t memoryDeltaThreshold = 10;
    uint32_t pageFaultDeltaThreshold = 100;
    uint32_t regionCountDeltaThreshold = 10;
};

// The record served on "/system/v1/builds".
struct BuildInfo {
    std::string branch;
    std::string patchline;
    std::string version;
    std::string patchlineVisibleName;
};

}  // namespace Vesk::Client
