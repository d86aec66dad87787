// The launcher's installs file and the choice of the launcher executable that serves this install.
// The file names programs that the back end starts, so it is read only from a file and folder that
// nobody but root or this user can change.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/launcher/direct_launch.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/values/json_value_reader.h"

namespace Vesk::Client {
namespace {

constexpr const char* kInstallsFileName = "VeskClientInstalls.json";
constexpr size_t kInstallsFileMaxDepth = 64;

// Empty when the path belongs to root or this user and is not writable by group or others.
std::string TrustProblem(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::string("cannot be examined: ") + std::strerror(errno);
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return "belongs to another user";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "is writable by other users";
    return {};
}

std::string NormalizeFolderName(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsRegularFile(const std::string& path)
{
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

}  // namespace

MaybeType<Failure, BindingProperty> ReadLauncherInstallsFile(const std::string& folder)
{
    std::string directory = folder;
    if (directory.empty() && !GetSharedDataDirectory(directory))
        return Failure(static_cast<int32_t>(LaunchErrorCode::LoadInstallsFileFailed),
                       "Global application support path unavailable");
    const std::string path = JoinPaths(directory, kInstallsFileName);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return Failure(static_cast<int32_t>(LaunchErrorCode::InstallsFileNotExist), "{filename} does not exist", path);
    for (const std::string& checked : {NormalizeFolderName(directory), path}) {
        const std::string problem = TrustProblem(checked);
        if (!problem.empty())
            return Failure(static_cast<int32_t>(LaunchErrorCode::LoadInstallsFileFailed),
                           "{filename} is not trusted: {path} {failure_reason}", path, checked, problem);
    }

    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    if (stream.is_open())
        text << stream.rdbuf();
    if (!stream.is_open() || stream.bad())
        return Failure(static_cast<int32_t>(LaunchErrorCode::InstallsFileParseFailed),
                       "Reading {filename} failed: {failure_reason}", path, std::strerror(errno));
    BindingProperty value;
    const JsonReadOutcome outcome = ReadJsonValue(text.str().c_str(), value, kInstallsFileMaxDepth);
    if (!outcome.ok)
        return Failure(static_cast<int32_t>(LaunchErrorCode::InstallsFileParseFailed),
                       "Reading {filename} failed: {failure_reason}", path,
                       std::string(outcome.message != nullptr ? outcome.message : "parse error"));
    return value;
}

MaybeType<Failure, LauncherInstall> DirectLaunch::FindLauncherInstall() const
{
    MaybeType<Failure, BindingProperty> file = ReadLauncherInstallsFile(locations.installsFolder);
    if (file.IsFailed())
        return file.TakeFailure().AddContext("No Vesk Client installs available");
    const BindingProperty& installs = *file;

    const BindingProperty& associated = installs.GetMember("associated_client");
    if (associated.IsStructure()) {
        for (auto member = associated.MembersBegin(); member != associated.MembersEnd(); ++member) {
            if (!EqualsIgnoringCase(NormalizeFolderName(member.Name()), installDir))
                continue;
            const std::string launcher =
                StringOrEmpty(member.Value());
            if (IsRegularFile(launcher)) {
                LogMessage(kLogLevelAlways, kLogCategoryDbg, "Found associated Vesk Client install (%s)",
                           launcher.c_str());
                return LauncherInstall{launcher, true};
            }
        }
    }

    const BindingProperty& byEnvironment = installs.GetMember("vjc_" + environment);
    const std::string launcher = StringOrEmpty(byEnvironment);
    if (IsRegularFile(launcher)) {
        LogMessage(kLogLevelAlways, kLogCategoryDbg, "Found Vesk Client %s install (%s)", environment.c_str(),
                   launcher.c_str());
        return LauncherInstall{launcher, false};
    }
    LogMessage(kLogLevelAlways, kLogCategoryDbg, "Vesk Client %s install (%s) does not exist", environment.c_str(),
               launcher.c_str());
    return Failure(static_cast<int32_t>(LaunchErrorCode::NoVeskClientInstallsForEnv),
                   "No applicable Vesk Client installs");
}

}  // namespace Vesk::Client
