// A working directory (the install folder) that the back end cannot write to: the permission
// repair mode ("--fix-broken-permissions" and a folder: repair that folder's access rights and
// exit) and the start-up check that would relaunch the back end elevated.
//
// On this platform there is no elevation: the elevated relaunch logs that it is not available and
// counts as declined. The repair gives the owner read and write rights (and search rights on
// folders, run rights where some run bit is set) on the folder and everything below it; it applies
// only to the install folder itself or a folder inside it (both canonicalised), never to another
// path from the command line, and it never follows symbolic links.
//
// Main thread only, before the App exists.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"

namespace Vesk::Client {

// The error of the elevation code: a first text (empty here), a message and an owned cause.
class ErrorChain {
public:
    explicit ErrorChain(std::string message, std::unique_ptr<ErrorChain> cause = nullptr);
    ErrorChain(const ErrorChain& other);  // a deep copy, the cause copied too
    ErrorChain& operator=(const ErrorChain& other);
    ErrorChain(ErrorChain&&) noexcept = default;
    ErrorChain& operator=(ErrorChain&&) noexcept = default;

    const std::string& FirstText() const { return firstText; }
    const std::string& Message() const { return message; }
    const ErrorChain* Cause() const { return cause.get(); }
    std::unique_ptr<ErrorChain> Clone() const { return std::make_unique<ErrorChain>(*this); }

private:
    std::string firstText;
    std::string message;
    std::unique_ptr<ErrorChain> cause;
};

// The message and a line end, then per cause at depth d: 2d blanks, "Caused by:", a line end,
// 2d + 2 blanks, the cause's message and a line end.
std::string FormatErrorChain(const ErrorChain& chain);

// True when a probe file "TMP_<pid>" can be created in the folder (not through a symbolic link)
// and removed again (a probe that is already gone counts as removed).
bool IsDirectoryWritable(const std::string& folder);

// Would start an elevated copy with the same arguments: 0 started, 1 declined. Here it logs that
// elevation is not available and gives 1; without the executable's path it fails with "Failed to
// get the current process path.".
MaybeType<ErrorChain, int> RelaunchElevated(const std::vector<std::string>& arguments);

using RelaunchFunction = std::function<MaybeType<ErrorChain, int>(const std::vector<std::string>&)>;

// 1 when the folder is writable (start-up goes on); else the relaunch's outcome: 0 started, 2
// declined; a failed relaunch gives "Couldn't write to the working directory (\"<text>\"), and
// failed to elevate privileges." caused by the relaunch's error.
MaybeType<ErrorChain, int> EnsureWritableWorkingDirectory(const std::string& folder, const std::string& folderText,
                                                          const std::vector<std::string>& arguments,
                                                          const RelaunchFunction& relaunch = RelaunchElevated);

// Repairs the access rights of the folder, which must be the install folder or inside it. Failures
// carry the system error number as code: "Error getting DACL for <path>: <system text>" (the
// folder cannot be read or resolved), "Error setting DACL for <path>: <system text>" (a mode
// change failed; the entries changed before it keep their new modes), and EACCES with
// "Refusing to repair permissions outside the install folder: <path>" (nothing is changed).
MaybeType<Failure, void> FixBrokenPermissions(const std::string& path, const std::string& installFolder);

// A process exit status for a failure code: 1 to 255 unchanged; any other code its low byte, or 1
// when that is 0 (a code that is a multiple of 256 must not read as success).
int ExitStatusFromCode(int64_t code);

// The start-up driver's permission repair mode, given the value of "--fix-broken-permissions": when
// it carries a path, logs "Running in fix permissions mode for path: <path>", repairs it and logs "Permissions fixed"
// (exit code 0) or "VQE-BB77492C Error fixing permissions: <message>" (the failure's code as exit
// status). Absent when the option is not given.
std::optional<int> RunPermissionRepairMode(const std::optional<std::string>& path,
                                           const std::string& installFolder);

// The start-up driver's working-directory check. Absent when start-up goes on; otherwise the exit
// code 0 after "Started elevated process." or "Player rejected UAC elevation prompt.". A failed
// relaunch is fatal: "VQE-B25C2FEF Failed to elevate privileges.  Error Chain:\n<chain>" is logged,
// every log target flushed and the process ends at once with exit status 1 (no teardown).
std::optional<int> CheckWorkingDirectory(const std::string& workingDirectory, const std::string& folderText,
                                         const std::vector<std::string>& arguments,
                                         const RelaunchFunction& relaunch = RelaunchElevated);

}  // namespace Vesk::Client
