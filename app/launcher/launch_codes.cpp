#include "app/launcher/launch_codes.h"

#include "foundation/failures/failure.h"

namespace Vesk::Client {

const char* LaunchResultName(int32_t result)
{
    switch (static_cast<LaunchResult>(result)) {
    case LaunchResult::Disabled: return "Disabled";
    case LaunchResult::ExitForDirectLaunch: return "ExitForDirectLaunch";
    case LaunchResult::ExitForUninstall: return "ExitForUninstall";
    case LaunchResult::ExitForInstallation: return "ExitForInstallation";
    case LaunchResult::ExitForOtherProcess: return "ExitForOtherProcess";
    case LaunchResult::Continue: return "Continue";
    }
    return "Unknown";
}

const char* LaunchErrorCodeName(int32_t code)
{
    switch (static_cast<LaunchErrorCode>(code)) {
#define VESK_LAUNCH_CODE(name) \
    case LaunchErrorCode::name: return #name;
    VESK_LAUNCH_CODE(Unspecified)
    VESK_LAUNCH_CODE(NoFreePort)
    VESK_LAUNCH_CODE(SpawnProcessFailed)
    VESK_LAUNCH_CODE(LoadInstallsFileFailed)
    VESK_LAUNCH_CODE(InstallsFileNotExist)
    VESK_LAUNCH_CODE(InstallsFileParseFailed)
    VESK_LAUNCH_CODE(NoVeskClientInstallsForEnv)
    VESK_LAUNCH_CODE(InvalidPatcher)
    VESK_LAUNCH_CODE(OldUninstallerSpawnProcessFailed)
    VESK_LAUNCH_CODE(DeferToOldUninstaller)
    VESK_LAUNCH_CODE(OldUninstallerNotImplemented)
    VESK_LAUNCH_CODE(KzvStartupFailed)
    VESK_LAUNCH_CODE(InvalidDecryptionKey)
    VESK_LAUNCH_CODE(InvalidInstallerFilename)
    VESK_LAUNCH_CODE(OpenEncryptedInstallerFailed)
    VESK_LAUNCH_CODE(WriteInstallerFailed)
    VESK_LAUNCH_CODE(UnknownPatchline)
    VESK_LAUNCH_CODE(InstallerSpawnProcessFailed)
    VESK_LAUNCH_CODE(OpenEncryptedArchiveFailed)
    VESK_LAUNCH_CODE(ArchiveEmpty)
    VESK_LAUNCH_CODE(ArchiveFileStatFailed)
    VESK_LAUNCH_CODE(ArchiveCreateDirectoryFailed)
    VESK_LAUNCH_CODE(ArchiveExtractFileFailed)
    VESK_LAUNCH_CODE(PipeCreateFailed)
    VESK_LAUNCH_CODE(RecoverLaunchFailed)
    VESK_LAUNCH_CODE(PipeConnectFailed)
    VESK_LAUNCH_CODE(PipeReadFailed)
    VESK_LAUNCH_CODE(RecoveryResponseInvalid)
#undef VESK_LAUNCH_CODE
    }
    return "Unknown";
}

bool IsCriticalLaunchFailure(const Failure& failure)
{
    const int32_t code = failure.GetCode();
    return code >= static_cast<int32_t>(LaunchErrorCode::OldUninstallerSpawnProcessFailed) &&
           code <= static_cast<int32_t>(LaunchErrorCode::OldUninstallerNotImplemented);
}

bool IsCriticalKzvLaunchFailure(const Failure& failure)
{
    const int32_t code = failure.GetCode();
    return code == static_cast<int32_t>(LaunchErrorCode::SpawnProcessFailed) ||
           code == static_cast<int32_t>(LaunchErrorCode::KzvStartupFailed);
}

}  // namespace Vesk::Client
