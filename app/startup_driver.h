// The start-up and shutdown driver of the back-end process: builds the long-lived objects in their
// fixed order (logger, arguments, working directory and settings, file log, banner, command-line
// log, the App and its run steps), runs the App, tears everything down and returns the process's
// exit code.
#pragma once

#include <string>
#include <vector>

namespace Vesk::Client {

// `arguments`: the command line without the program path. Main thread, once per process.
int Main(std::vector<std::string> arguments);

// The folder of the local API's key and certificate: "<user data folder>/<application>/Remoting".
std::string RemotingIdentityFolder(const std::string& applicationName);

}  // namespace Vesk::Client
