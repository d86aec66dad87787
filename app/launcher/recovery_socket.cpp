// The recovery channel of this platform: a Unix sequenced-packet socket (one message per packet,
// as the restarted launcher client writes it) in a private folder, so that no other user can
// create, squat or reach it. The peer's credentials are checked against the launcher process that
// was started for the recovery.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/launcher/direct_launch.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"

namespace Vesk::Client {
namespace {

constexpr int kWaitMilliseconds = 50;
constexpr size_t kMaxMessageSize = 1024;
constexpr int kMaxAncestorSteps = 64;

Failure PipeSystemFailure(const std::string& activity)
{
    const int error = errno;
    return Failure::FromPlatformError(error, "")
        .AddContext("System error " + std::to_string(error) + " while " + activity);
}

// True when the folder is a real directory (not a link) of this user that nobody else can enter.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat status {};
    return !folder.empty() && ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

pid_t ParentProcess(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold blanks and parentheses: the fields follow the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return static_cast<pid_t>(parent);
}

bool IsSameOrDescendant(pid_t process, pid_t ancestor)
{
    for (int step = 0; step < kMaxAncestorSteps && process > 1; ++step) {
        if (process == ancestor)
            return true;
        process = ParentProcess(process);
    }
    return false;
}

}  // namespace

std::string DefaultRecoveryFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && IsPrivateFolder(runtime))
        return runtime;
    const std::string folder = JoinPaths(GetTempDirectoryUtf8(), "vesk-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string RecoverySocketPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || name.empty() || name == "." || name == "..")
        return {};
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return {};
    return JoinPaths(folder, "vesk-recovery-" + name);
}

LocalSocketRecoveryChannel::LocalSocketRecoveryChannel(const CancelPredicate& cancel, std::string folder)
    : cancel(cancel), folder(std::move(folder))
{
}

LocalSocketRecoveryChannel::~LocalSocketRecoveryChannel()
{
    if (connection >= 0)
        ::close(connection);
    if (listener >= 0) {
        ::close(listener);
        ::unlink(socketPath.c_str());
    }
}

MaybeType<Failure, void> LocalSocketRecoveryChannel::Create(const std::string& name)
{
    const std::string path = RecoverySocketPath(folder, name);
    sockaddr_un address {};
    if (path.empty() || path.size() >= sizeof(address.sun_path) || !IsPrivateFolder(folder)) {
        errno = path.empty() || path.size() >= sizeof(address.sun_path) ? EINVAL : EACCES;
        return PipeSystemFailure("creating named pipe '" + (path.empty() ? name : path) + "' for recovery");
    }
    // A socket left behind by an earlier run in our private folder is removed; anything else there
    // stays and fails the bind.
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
        ::unlink(path.c_str());

    const int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return PipeSystemFailure("creating named pipe '" + path + "' for recovery");
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(descriptor, 2) != 0) {
        Failure failure = PipeSystemFailure("creating named pipe '" + path + "' for recovery");
        ::close(descriptor);
        return failure;
    }
    listener = descriptor;
    socketPath = path;
    return {};
}

MaybeType<Failure, void> LocalSocketRecoveryChannel::WaitReadable(int descriptor, const char* cancelMessage)
{
    while (true) {
        if (cancel && cancel())
            return Failure(0, std::string(cancelMessage));
        pollfd entry {descriptor, POLLIN, 0};
        const int ready = ::poll(&entry, 1, kWaitMilliseconds);
        if (ready > 0)
            return {};
        if (ready < 0 && errno != EINTR)
            return PipeSystemFailure("waiting for signal on pipe");
    }
}

MaybeType<Failure, void> LocalSocketRecoveryChannel::AcceptConnection()
{
    if (listener < 0) {
        errno = EBADF;
        return PipeSystemFailure("connecting to named pipe");
    }
    while (true) {
        MaybeType<Failure, void> ready = WaitReadable(listener, "Cancelled while connecting");
        if (ready.IsFailed())
            return ready;
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            return PipeSystemFailure("connecting to named pipe");
        }
        ucred peer {};
        socklen_t size = sizeof(peer);
        const bool known = ::getsockopt(accepted, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
        if (!known || peer.uid != ::geteuid() || (expectedPeer != 0 && !IsSameOrDescendant(peer.pid, expectedPeer))) {
            LogMessage(kLogLevelWarning, kLogCategoryDbg,
                       "Refused a recovery connection from process %d of user %u", known ? static_cast<int>(peer.pid) : -1,
                       known ? static_cast<unsigned>(peer.uid) : 0u);
            ::close(accepted);
            continue;
        }
        connection = accepted;
        return {};
    }
}

MaybeType<Failure, std::string> LocalSocketRecoveryChannel::ReadMessage()
{
    if (connection < 0) {
        errno = EBADF;
        return PipeSystemFailure("reading from named pipe");
    }
    char buffer[kMaxMessageSize + 1] = {};
    while (true) {
        MaybeType<Failure, void> ready = WaitReadable(connection, "Cancelled while reading");
        if (ready.IsFailed())
            return ready.TakeFailure();
        const ssize_t count = ::recv(connection, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return PipeSystemFailure("reading from named pipe");
        }
        if (count < 1 || static_cast<size_t>(count) > kMaxMessageSize)
            return PipeSystemFailure("invalid message size (" + std::to_string(count) + ")");
        return std::string(buffer, static_cast<size_t>(count));
    }
}

}  // namespace Vesk::Client
