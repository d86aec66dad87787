// The permission repair mode and the working-directory check with its (unavailable) elevation.
#include "app/working_directory_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "foundation/system_info.h"

namespace Vesk::Client {
namespace {

Failure PathFailure(int errorCode, const char* action, const std::string& path)
{
    Failure failure = Failure::FromPlatformError(errorCode, std::string(action) + path);
    failure.GetDetailMap()["path"] = FailureDetail(path);
    return failure;
}

// The canonical form of an existing path (symbolic links resolved), or the errno of the failure.
MaybeType<Failure, std::string> Canonical(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return PathFailure(errno, "Error getting DACL for ", path);
    return std::string(resolved);
}

bool IsSameOrInside(const std::string& path, const std::string& folder)
{
    if (path == folder)
        return true;
    if (folder == "/")
        return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Owner read and write; owner search on folders; owner run where any run bit is set.
mode_t RepairedMode(mode_t mode)
{
    mode_t wanted = mode | S_IRUSR | S_IWUSR;
    if (S_ISDIR(mode) || (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        wanted |= S_IXUSR;
    return wanted;
}

// Changes the mode of one entry unless it is a symbolic link or already has the rights.
MaybeType<Failure, void> RepairEntry(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return PathFailure(errno, "Error getting DACL for ", path);
    if (S_ISLNK(status.st_mode))
        return {};
    const mode_t wanted = RepairedMode(status.st_mode) & 07777;
    if (wanted != (status.st_mode & 07777) && ::fchmodat(AT_FDCWD, path.c_str(), wanted, 0) != 0)
        return PathFailure(errno, "Error setting DACL for ", path);
    return {};
}

}  // namespace

// ---- ErrorChain -----------------------------------------------------------------------------

ErrorChain::ErrorChain(std::string message, std::unique_ptr<ErrorChain> cause)
    : message(std::move(message)), cause(std::move(cause))
{
}

ErrorChain::ErrorChain(const ErrorChain& other)
    : firstText(other.firstText), message(other.message),
      cause(other.cause ? std::make_unique<ErrorChain>(*other.cause) : nullptr)
{
}

ErrorChain& ErrorChain::operator=(const ErrorChain& other)
{
    if (this != &other) {
        ErrorChain copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::string FormatErrorChain(const ErrorChain& chain)
{
    std::string text = chain.Message() + "\n";
    size_t depth = 0;
    for (const ErrorChain* cause = chain.Cause(); cause != nullptr; cause = cause->Cause(), ++depth) {
        text.append(2 * depth, ' ').append("Caused by:\n");
        text.append(2 * depth + 2, ' ').append(cause->Message()).append("\n");
    }
    return text;
}

// ---- Working directory ----------------------------------------------------------------------

bool IsDirectoryWritable(const std::string& folder)
{
    const std::string probe = JoinPaths(folder, "TMP_" + std::to_string(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return ::unlink(probe.c_str()) == 0 || errno == ENOENT;
}

MaybeType<ErrorChain, int> RelaunchElevated(const std::vector<std::string>& arguments)
{
    char executable[PATH_MAX] = {};
    if (!GetExecutablePath(sizeof(executable), executable))
        return ErrorChain("Failed to get the current process path.");
    LogMessage(kLogLevelWarning, kLogCategoryGen,
               "Elevation is not available on this platform: not relaunching '%s' with %zu arguments", executable,
               arguments.size());
    return 1;
}

MaybeType<ErrorChain, int> EnsureWritableWorkingDirectory(const std::string& folder, const std::string& folderText,
                                                          const std::vector<std::string>& arguments,
                                                          const RelaunchFunction& relaunch)
{
    if (IsDirectoryWritable(folder))
        return 1;
    auto outcome = relaunch(arguments);
    if (outcome.IsFailed()) {
        return ErrorChain("Couldn't write to the working directory (\"" + folderText +
                              "\"), and failed to elevate privileges.",
                          std::make_unique<ErrorChain>(outcome.GetFailure()));
    }
    return *outcome == 0 ? 0 : 2;
}

// ---- Permission repair ----------------------------------------------------------------------

MaybeType<Failure, void> FixBrokenPermissions(const std::string& path, const std::string& installFolder)
{
    auto target = Canonical(path);
    if (target.IsFailed())
        return target.TakeFailure();
    auto install = Canonical(installFolder);
    if (install.IsFailed())
        return install.TakeFailure();
    if (!IsSameOrInside(*target, *install)) {
        Failure refused = Failure::FromPlatformError(
            EACCES, "Refusing to repair permissions outside the install folder: " + path);
        refused.GetDetailMap()["path"] = FailureDetail(path);
        return refused;
    }

    // The folder first, so that its contents can be listed afterwards.
    auto repaired = RepairEntry(*target);
    if (repaired.IsFailed())
        return repaired;
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(*target, std::filesystem::directory_options::none, error);
    if (error)
        return PathFailure(error.value(), "Error getting DACL for ", *target);
    for (; entries != std::filesystem::recursive_directory_iterator(); entries.increment(error)) {
        if (error)
            return PathFailure(error.value(), "Error getting DACL for ", *target);
        repaired = RepairEntry(entries->path().string());
        if (repaired.IsFailed())
            return repaired;
    }
    if (error)
        return PathFailure(error.value(), "Error getting DACL for ", *target);
    return {};
}

int ExitStatusFromCode(int64_t code)
{
    if (code >= 1 && code <= 255)
        return static_cast<int>(code);
    const int low = static_cast<int>(static_cast<uint64_t>(code) & 0xFF);
    return low != 0 ? low : 1;
}

std::optional<int> RunPermissionRepairMode(const std::optional<std::string>& path, const std::string& installFolder)
{
    if (!path)
        return std::nullopt;
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Running in fix permissions mode for path: %s", path->c_str());
    auto fixed = FixBrokenPermissions(*path, installFolder);
    if (!fixed.IsFailed()) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Permissions fixed");
        return 0;
    }
    const Failure& failure = fixed.GetFailure();
    LogMessage(kLogLevelError, kLogCategoryDbg, "VQE-BB77492C Error fixing permissions: %s",
               failure.GetMessage() != nullptr ? failure.GetMessage() : "");
    return ExitStatusFromCode(failure.GetCode());
}

std::optional<int> CheckWorkingDirectory(const std::string& workingDirectory, const std::string& folderText,
                                         const std::vector<std::string>& arguments, const RelaunchFunction& relaunch)
{
    auto outcome = EnsureWritableWorkingDirectory(workingDirectory, folderText, arguments, relaunch);
    if (outcome.IsFailed()) {
        const std::string text = "Failed to elevate privileges.  Error Chain:\n" + FormatErrorChain(outcome.GetFailure());
        LogErrorAndFlush("VQE-B25C2FEF", text.c_str());
        Logger::FlushAll();
        std::_Exit(1);
    }
    switch (*outcome) {
    case 1:
        return std::nullopt;
    case 0:
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Started elevated process.");
        return 0;
    default:
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Player rejected UAC elevation prompt.");
        return 0;
    }
}

}  // namespace Vesk::Client
