// "system.yaml": the install's system settings, loaded once at start-up with the command-line
// overrides of every region's server settings.
#pragma once

#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

// Reads and parses the file ("--system-yaml-override" replaces the path), writes the given server
// options as strings into every member of "region_data" (created empty when absent) and sets
// "landing_url" from "landing-url". Failure: the file cannot be read or is not valid YAML.
MaybeType<Failure, BindingProperty> LoadSystemYaml(const std::string& defaultPath,
                                                   const std::vector<std::string>& arguments);

// The fatal end of start-up: logs the code at error severity, flushes the logs and exits with 1.
[[noreturn]] void FatalStartupExit(const char* code);

}  // namespace Vesk
