// The launcher's installer, shipped encrypted (AES-128 in counter mode, a fixed counter block
// agreed with whoever encrypts the installers). It is decrypted into a private folder made for
// this run, checked and started with the arguments that install the launcher client for this
// product.
//
// The format carries no signature, so a wrong key yields garbage: before it runs, the decrypted
// file must begin like a program this system can start (an ELF image or a "#!" script), and when
// the install setting "veskclient-upgrade"."installer-sha256" names a SHA-256 digest (hex), the
// bytes must have that digest.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "app/launcher/child_arguments.h"
#include "app/launcher/direct_launch.h"
#include "foundation/files/paths.h"
#include "foundation/process/spawn_process.h"
#include "modules/data-store/data_store_settings.h"

namespace Vesk::Client {
namespace {

// The initial counter block of every installer.
constexpr unsigned char kInstallerCounterBlock[16] = {0x56, 0x65, 0x73, 0x6b, 0x49, 0x6e, 0x73, 0x74,
                                                      0x61, 0x6c, 0x6c, 0x65, 0x72, 0x49, 0x56, 0x31};
constexpr size_t kWriteChunk = 16u * 1024u * 1024u;

bool IsAllowedEnvironmentName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool Decrypt(const std::string& key, const std::vector<unsigned char>& input, std::vector<unsigned char>& output)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    if (!context)
        return false;
    output.assign(input.size() + 16, 0);
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_ctr(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), kInstallerCounterBlock) != 1)
        return false;
    if (!input.empty() &&
        EVP_DecryptUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1)
        return false;
    if (EVP_DecryptFinal_ex(context.get(), output.data() + written, &finalWritten) != 1)
        return false;
    output.resize(static_cast<size_t>(written + finalWritten));
    return true;
}

std::string Sha256Hex(const unsigned char* bytes, size_t count)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes, count, digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0f];
    }
    return text;
}

// Empty when the bytes may run; else why not.
std::string ExecutableProblem(const unsigned char* bytes, size_t count, const std::string& expectedDigest)
{
    if (!expectedDigest.empty() && AsciiLower(expectedDigest) != Sha256Hex(bytes, count))
        return "the decrypted installer does not have the expected digest";
    const bool elf = count >= 4 && std::memcmp(bytes, "\x7f" "ELF", 4) == 0;
    const bool script = count >= 2 && bytes[0] == '#' && bytes[1] == '!';
    if (!elf && !script)
        return "the decrypted installer is not a program";
    return {};
}

// True when a process of this user runs an installer of that file name from one of our private
// folders under base: directly, or as the script an interpreter runs.
bool IsInstallerRunning(const std::string& base, const std::string& fileName)
{
    const std::string folderPrefix = JoinPaths(base, "Vesk-");
    const std::string suffix = "/" + fileName;
    auto matches = [&](const std::string& path) {
        return path.size() > folderPrefix.size() + suffix.size() && path.compare(0, folderPrefix.size(), folderPrefix) == 0 &&
               path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               path.find('/', folderPrefix.size()) == path.size() - suffix.size();
    };
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr)
        return false;
    bool running = false;
    while (dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
        if (length > 0 && matches(std::string(target, static_cast<size_t>(length)))) {
            running = true;
            break;
        }
        std::ifstream commandLine(folder + "/cmdline", std::ios::binary);
        for (std::string argument; !running && std::getline(commandLine, argument, '\0');)
            running = matches(argument);
        if (running)
            break;
    }
    ::closedir(processes);
    return running;
}

}  // namespace

LaunchOutcome DirectLaunch::RunEncryptedInstaller(const std::string& key, const std::string& installerFile,
                                                  const Arguments& options)
{
    if (key.size() < 16)
        return Failure(static_cast<int32_t>(LaunchErrorCode::InvalidDecryptionKey),
                       "Decryption key is of an invalid format");
    if (installerFile.empty())
        return Failure(static_cast<int32_t>(LaunchErrorCode::InvalidInstallerFilename), "Installer filename is empty");

    // A relative name is relative to the install folder.
    const std::string path = IsAbsolutePath(installerFile) ? installerFile : JoinPaths(installDir, installerFile);
    std::ifstream stream(path, std::ios::binary);
    std::vector<unsigned char> encrypted;
    if (stream.is_open())
        encrypted.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    if (!stream.is_open() || stream.bad())
        return Failure(static_cast<int32_t>(LaunchErrorCode::OpenEncryptedInstallerFailed),
                       "Failed to open file, '" + installerFile + "'.");

    std::vector<unsigned char> decrypted;
    if (!Decrypt(key.substr(0, 16), encrypted, decrypted))
        return Failure(static_cast<int32_t>(LaunchErrorCode::OpenEncryptedInstallerFailed),
                       "Failed to decrypt file, '" + installerFile + "'.");

    std::string installerPath;
    std::string installerFolder;
    LaunchOutcome written = WriteDecryptedInstaller(decrypted.data(), decrypted.size(), installerPath, installerFolder);
    if (written.IsFailed() || *written == LaunchResult::ExitForOtherProcess)
        return written;

    Arguments arguments = {"--upgrade-flow"};
    AppendPassThroughArguments(options, arguments);
    if (patchline.empty())
        return Failure(static_cast<int32_t>(LaunchErrorCode::UnknownPatchline), "Product Patchline is undefined");
    arguments.push_back("--product-install-patchline=" + patchline);
    arguments.push_back("--skip-to-install");
    arguments.push_back("--product-install-path=" + installDir);

    const BindingProperty digest = UpgradeSetting("installer-sha256");
    const std::string problem = ExecutableProblem(decrypted.data(), decrypted.size(),
                                                  StringOrEmpty(digest));
    if (!problem.empty())
        return Failure(static_cast<int32_t>(LaunchErrorCode::InstallerSpawnProcessFailed),
                       "Failure spawning '" + installerPath + "': " + problem);

    SpawnOptions spawnOptions;
    MoveSecretArgumentsToEnvironment(arguments, spawnOptions);
    auto spawned = SpawnProcess(installerPath, installerFolder, arguments, false, &spawnOptions);
    if (spawned.IsFailed())
        return spawned.TakeFailure()
            .AddContext("Failure spawning '" + installerPath + "'")
            .SetCodeChained(static_cast<int32_t>(LaunchErrorCode::InstallerSpawnProcessFailed));
    return LaunchResult::ExitForInstallation;
}

LaunchOutcome DirectLaunch::WriteDecryptedInstaller(const unsigned char* bytes, size_t count,
                                                    std::string& installerPath, std::string& installerFolder)
{
    // The environment becomes part of a file name: nothing that could leave the folder.
    if (!IsAllowedEnvironmentName(environment))
        return Failure(static_cast<int32_t>(LaunchErrorCode::WriteInstallerFailed),
                       "Environment name '" + environment + "' is not allowed in a file name");

    std::string base = locations.tempFolder.empty() ? GetTempDirectoryUtf8() : locations.tempFolder;
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(base, error);
    if (!error)
        base = canonical.string();
    const std::string fileName = "Install Ombrel of Kyndels (Vesk Client " + environment + ").exe";
    // Each run writes into a folder of its own, so an installer still running from an earlier start
    // is found by its process, not by its open file.
    if (IsInstallerRunning(base, fileName))
        return LaunchResult::ExitForOtherProcess;
    std::string folderTemplate = JoinPaths(base, "Vesk-XXXXXX");
    std::vector<char> folderBuffer(folderTemplate.begin(), folderTemplate.end());
    folderBuffer.push_back('\0');
    if (::mkdtemp(folderBuffer.data()) == nullptr)
        return Failure(static_cast<int32_t>(LaunchErrorCode::WriteInstallerFailed),
                       Failure::FromLastError("")
                           .AddContext("Failed creating temp directory '" + folderTemplate + "'")
                           .GetMessage());
    const std::string folder(folderBuffer.data());
    const std::string path = JoinPaths(folder, fileName);

    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ETXTBSY)
            return LaunchResult::ExitForOtherProcess;
        return Failure::FromPlatformError(error, "")
            .AddContext("Opening file '" + path + "' after decryption (" + std::to_string(error) + ")")
            .SetCodeChained(static_cast<int32_t>(LaunchErrorCode::WriteInstallerFailed));
    }
    size_t done = 0;
    while (done < count) {
        const size_t piece = std::min(count - done, kWriteChunk);
        const ssize_t result = ::write(descriptor, bytes + done, piece);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        done += static_cast<size_t>(result);
    }
    if (done != count) {
        const int error = errno;
        ::close(descriptor);
        return Failure::FromPlatformError(error, "")
            .AddContext("Writing to file '" + path + "' after decryption with " + std::to_string(done) + " / " +
                        std::to_string(count) + " bytes written. (" + std::to_string(error) + ")")
            .SetCodeChained(static_cast<int32_t>(LaunchErrorCode::WriteInstallerFailed));
    }
    ::close(descriptor);
    installerPath = path;
    installerFolder = folder;
    return LaunchResult::ExitForInstallation;
}

}  // namespace Vesk::Client
