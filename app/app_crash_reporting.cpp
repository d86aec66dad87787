// The App's crash-reporting routes: the log attachment, the crash environment and the crash
// status, with the marking of crash dumps that makes each dump reported once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/app_routes.h"
#include "app/crash-reporter/crash_reporter.h"
#include "foundation/file_logging/async_file_logger.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"

namespace Vesk::Client {

namespace {

// The canonical absolute path (symbolic links resolved); empty when the path does not exist.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t length = std::char_traits<char>::length(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

void App::AddCrashReportingRoutes()
{
    RemotingServer& remoting = server;
    RegisterRestPost(remoting, "/veskclient/v1/crash-reporting/logs",
                     [this](const std::string& logFilePath) { return AddCrashLog(logFilePath); })
        .AddArgument("logFilePath", "Full path to the log file.", kArgumentLocationBody)
        .SetHelp("Adds the enclosed log to the app's crash report.");
    RegisterRestGet(remoting, "/veskclient/v1/crash-reporting/environment",
                    [this]() { return GetCrashReportingEnvironment(); })
        .SetHelp("Get the crash reporting environment identifier.");
    RegisterRestPut(remoting, "/veskclient/v1/crash-reporting/environment",
                    [this](const CrashReportingEnvironment& environment) { SetCrashReportingEnvironment(environment); })
        .AddArgument("environment", "The environment identifier that should be added to the crash report.",
                     kArgumentLocationBody)
        .SetHelp("Tags the crash with an environment so it can be filtered more easily.");
}

void App::AddCrashStatusRoute()
{
    RegisterRestGet(server, "/crash-reporting/v1/crash-status", [this]() { return CheckCrashes(); })
        .SetHelp("Returns whether or not the game or client have crashed");
}

void App::SetCrashReportingEnvironment(const CrashReportingEnvironment& environment)
{
    crashReportingEnvironment = environment;
    options.crashEnvironment = environment.environment;
    SetCrashAnnotation("environment", environment.environment);
    SetCrashUser(environment.userName, environment.userId);
    BindingProperty data = BindingProperty::NewStructure();
    data["environment"].SetString(environment.environment);
    data["userName"].SetString(environment.userName);
    data["userId"].SetString(environment.userId);
    PublishResourceEvent(server, "/veskclient/v1/crash-reporting/environment", PluginResourceEventType::Update, data,
                         kResourceEventOnBoth);
}

RemotingResult App::AddCrashLog(const std::string& logFilePath)
{
    RemotingResult result;
    // Only files of the log folder are attached: a crash report must never carry an arbitrary
    // file of the player's machine to the upload service.
    const std::string root = RealPath(MakeLogsRoot());
    const std::string file = RealPath(logFilePath);
    std::error_code error;
    if (root.empty() || file.empty() || file.compare(0, root.size() + 1, root + "/") != 0 ||
        !std::filesystem::is_regular_file(file, error)) {
        LogMessage(kLogLevelWarning, kLogCategoryGen, "Crash report attachment refused: not a file of the log folder");
        result.SetError("The log file must be a file inside the log folder.");
        result.GetResponseInfo().statusCode = 400;
        return result;
    }
    AddCrashAttachment(file);
    return result;
}

bool App::FindAndMarkCrashes(const std::string& directory)
{
    bool found = false;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        directory, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        const std::string path = walk->path().string();
        if (!EndsWith(path, ".dmp"))
            continue;
        std::error_code kind;
        if (walk->is_directory(kind))
            continue;
        const std::string marker = path + ".ack";
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            found = true;
        }
    }
    return found;
}

bool App::CheckCrashes()
{
    std::string dataFolder = crashDatabaseRoot;
    if (dataFolder.empty())
        GetUserDataDirectory(dataFolder);
    const bool client = !dataFolder.empty() && FindAndMarkCrashes(JoinPaths(dataFolder, "Ombrel of Kyndels"));
    const bool game = FindAndMarkCrashes(JoinPaths(MakeLogsRoot(), "GameCrashes"));
    return client || game;
}

}  // namespace Vesk::Client
