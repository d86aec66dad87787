// Entry point of the back-end process: hands the command line (without the program path), the
// system modules and the plug-in manager with this build's plug-in table to the start-up driver,
// and returns its exit code.
#include <string>
#include <vector>

#include "app/startup_driver.h"
#include "app/startup_settings.h"
#include "modules/builtin/system_modules.h"
#include "plugin-manager/manager/plugin_manager_startup.h"
#include "plugins/registry/plugin_table.h"

int main(int argc, char** argv)
{
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.emplace_back(argv[index]);
    }
#ifdef VESK_BUILD_CHANGE_LIST
    Vesk::Client::SetBuildChangeList(VESK_BUILD_CHANGE_LIST);
#endif
    return Vesk::Client::Main(
        std::move(arguments), &Vesk::CreateSystemModules,
        [](Vesk::Client::App& app, const std::vector<std::string>& args, const Vesk::Client::PluginManagerStartup& startup) {
            return Vesk::Client::CreatePluginManagerModule(app, args, startup, &Vesk::Client::BuiltinPluginRegistry());
        });
}
