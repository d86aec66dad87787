// The outcome of the hand-off to the launcher client: a launch result, or a Failure whose code is
// a launch error code.
#pragma once

#include <cstdint>

namespace Vesk {
class Failure;
}

namespace Vesk::Client {

enum class LaunchResult : int32_t {
    Disabled = 0,
    ExitForDirectLaunch = 1,
    ExitForUninstall = 2,
    ExitForInstallation = 3,
    ExitForOtherProcess = 4,
    Continue = 5,
};

enum class LaunchErrorCode : int32_t {
    Unspecified = 0,
    NoFreePort = 100,
    SpawnProcessFailed = 101,
    LoadInstallsFileFailed = 102,
    InstallsFileNotExist = 103,
    InstallsFileParseFailed = 104,
    NoVeskClientInstallsForEnv = 105,
    InvalidPatcher = 106,
    OldUninstallerSpawnProcessFailed = 107,
    DeferToOldUninstaller = 108,
    OldUninstallerNotImplemented = 109,
    KzvStartupFailed = 110,
    InvalidDecryptionKey = 200,
    InvalidInstallerFilename = 201,
    OpenEncryptedInstallerFailed = 202,
    WriteInstallerFailed = 203,
    UnknownPatchline = 204,
    InstallerSpawnProcessFailed = 205,
    OpenEncryptedArchiveFailed = 206,
    ArchiveEmpty = 207,
    ArchiveFileStatFailed = 208,
    ArchiveCreateDirectoryFailed = 209,
    ArchiveExtractFileFailed = 210,
    PipeCreateFailed = 300,
    RecoverLaunchFailed = 301,
    PipeConnectFailed = 302,
    PipeReadFailed = 303,
    RecoveryResponseInvalid = 304,
};

// Static names of the values; "Unknown" for any other value.
const char* LaunchResultName(int32_t result);
const char* LaunchErrorCodeName(int32_t code);

// A failure that ends the back end: on the process path codes 107 to 109, on the library path
// codes 101 and 110.
bool IsCriticalLaunchFailure(const Failure& failure);
bool IsCriticalKzvLaunchFailure(const Failure& failure);

}  // namespace Vesk::Client
