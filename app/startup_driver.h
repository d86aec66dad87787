// The start-up and shutdown driver of the back-end process: builds the long-lived objects in their
// fixed order (logger, arguments, working directory and settings, file log, banner, command-line
// log, the App and its run steps), runs the App, tears everything down and returns the process's
// exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::Client {

class App;
class RemoteAppModule;

// Creates the plug-in manager, the last built-in module, from the App and the arguments. The
// executable provides it (the manager's library builds on this one).
using PluginManagerFactory =
    std::function<std::unique_ptr<RemoteAppModule>(App& app, const std::vector<std::string>& arguments)>;

// `arguments`: the command line without the program path. Main thread, once per process. Without a
// factory no plug-in manager is created.
int Main(std::vector<std::string> arguments, const PluginManagerFactory& createPluginManager = {});

// The folder of the local API's key and certificate: "<user data folder>/<application>/Remoting".
std::string RemotingIdentityFolder(const std::string& applicationName);

}  // namespace Vesk::Client
