// The system modules as start-up creates them (see README.md).
#pragma once

#include <memory>

#include "app/startup_driver.h"

namespace Vesk {

std::unique_ptr<Client::SystemModules> CreateSystemModules();

// The plug-in manager's hook for region and locale changes (set when the manager exists).
class DataStoreSettings;
DataStoreSettings* GetProcessDataStoreSettings();

}  // namespace Vesk
