// The file layer's last-error failure and its access-denied and lock-holder diagnostics.
//
// The lock holder is found the way fuser does it, within fixed bounds: first the locks the kernel
// lists in /proc/locks for the file's device and inode, then the processes whose descriptors or
// executable resolve to that file. Only processes this one may inspect are seen.
#include "foundation/files/locked_files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "foundation/failures/failure.h"
#include "foundation/system/string_utils.h"

namespace Vesk {

namespace {

// Bounds of the lock-holder search; it runs only on the failure path.
constexpr size_t kMaxProcessesScanned = 8192;
constexpr size_t kMaxDescriptorsChecked = 65536;
constexpr auto kMaxScanTime = std::chrono::milliseconds(250);
constexpr size_t kMaxProcLocksBytes = 1 << 20;

// Reads at most limit bytes of a (proc) file; false when it cannot be opened.
bool ReadSmallFile(const std::string& path, std::string& out, size_t limit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    while (out.size() < limit) {
        const ssize_t count = read(fd, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        out.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    if (out.size() > limit)
        out.resize(limit);
    return true;
}

bool ParseDecimal(std::string_view text, long long& value)
{
    if (text.empty())
        return false;
    bool negative = false;
    size_t index = 0;
    if (text[0] == '-') {
        negative = true;
        index = 1;
    }
    if (index == text.size())
        return false;
    unsigned long long result = 0;
    for (; index < text.size(); ++index) {
        if (text[index] < '0' || text[index] > '9' || result > (1ull << 62))
            return false;
        result = result * 10 + static_cast<unsigned>(text[index] - '0');
    }
    value = negative ? -static_cast<long long>(result) : static_cast<long long>(result);
    return true;
}

bool ParseHex(std::string_view text, unsigned long long& value)
{
    if (text.empty() || text.size() > 16)
        return false;
    value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * 16 + digit;
    }
    return true;
}

std::vector<std::string_view> SplitWhitespace(std::string_view line)
{
    std::vector<std::string_view> tokens;
    size_t index = 0;
    while (index < line.size()) {
        while (index < line.size() && (line[index] == ' ' || line[index] == '\t'))
            ++index;
        const size_t start = index;
        while (index < line.size() && line[index] != ' ' && line[index] != '\t')
            ++index;
        if (index > start)
            tokens.push_back(line.substr(start, index - start));
    }
    return tokens;
}

// The processes that hold a granted lock on the file, in the kernel's order. A line reads
// "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->" after the number and
// open-file-description locks show the pid -1.
std::vector<pid_t> LockHolders(const struct stat& file)
{
    std::vector<pid_t> holders;
    std::string text;
    if (!ReadSmallFile("/proc/locks", text, kMaxProcLocksBytes))
        return holders;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const auto tokens = SplitWhitespace(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (tokens.size() < 6 || tokens[1] == "->")
            continue;
        long long pid = 0;
        if (!ParseDecimal(tokens[4], pid) || pid <= 0)
            continue;
        const std::string_view id = tokens[5];
        const size_t first = id.find(':');
        const size_t second = first == std::string_view::npos ? first : id.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        unsigned long long major = 0;
        unsigned long long minor = 0;
        long long inode = 0;
        if (!ParseHex(id.substr(0, first), major) ||
            !ParseHex(id.substr(first + 1, second - first - 1), minor) ||
            !ParseDecimal(id.substr(second + 1), inode))
            continue;
        if (makedev(major, minor) == file.st_dev && static_cast<ino_t>(inode) == file.st_ino)
            holders.push_back(static_cast<pid_t>(pid));
    }
    return holders;
}

bool IsSameFile(const std::string& path, const struct stat& file)
{
    struct stat other;
    return stat(path.c_str(), &other) == 0 && other.st_dev == file.st_dev &&
           other.st_ino == file.st_ino;
}

// Whether the process has the file open or runs it; counts the descriptors it examined.
bool ProcessHoldsFile(pid_t pid, const struct stat& file, size_t& descriptorsChecked)
{
    const std::string base = "/proc/" + std::to_string(pid);
    if (IsSameFile(base + "/exe", file))
        return true;
    const std::string fdDirectory = base + "/fd";
    DIR* directory = opendir(fdDirectory.c_str());
    if (directory == nullptr)
        return false;
    bool found = false;
    while (!found && descriptorsChecked < kMaxDescriptorsChecked) {
        const dirent* entry = readdir(directory);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] == '.')
            continue;
        ++descriptorsChecked;
        found = IsSameFile(fdDirectory + "/" + entry->d_name, file);
    }
    closedir(directory);
    return found;
}

// The executable's path and the seconds since the process started; false when either is unknown.
bool DescribeProcess(pid_t pid, std::string& imagePath, double& startedSecondsAgo)
{
    const std::string base = "/proc/" + std::to_string(pid);
    char image[4096];
    const ssize_t length = readlink((base + "/exe").c_str(), image, sizeof(image) - 1);
    if (length <= 0)
        return false;
    imagePath.assign(image, static_cast<size_t>(length));

    // Field 22 of stat is the start time in clock ticks since boot; the command name (field 2)
    // may hold blanks and parentheses, so the fields are counted after its last ')'.
    std::string stat;
    if (!ReadSmallFile(base + "/stat", stat, 4096))
        return false;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    const auto fields = SplitWhitespace(std::string_view(stat).substr(close + 1));
    long long startTicks = 0;
    if (fields.size() < 20 || !ParseDecimal(fields[19], startTicks))
        return false;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    timespec now {};
    if (ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return false;
    const double nowSeconds = static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
    startedSecondsAgo = nowSeconds - static_cast<double>(startTicks) / ticksPerSecond;
    return true;
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32_t FileErrorCategoryFromErrno(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return kFileErrorOutOfSpace;
    case EACCES:
    case EPERM:
        return kFileErrorAccessDenied;
    case ENOENT:
    case ENOTDIR:
        return kFileErrorNotFound;
    case EIO:
    case EUCLEAN:
    case EBADMSG:
        return kFileErrorIo;
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
        return kFileErrorInUse;
    default:
        return kFileErrorOther;
    }
}

Failure Failure::FromLastFileError(const std::string& path)
{
    const int error = errno;
    char buffer[1024];
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    const int32_t category = FileErrorCategoryFromErrno(error);
    Failure failure(category, "Error code {errorCode}: {message}", static_cast<int32_t>(error),
                    TrimCopy(text != nullptr ? text : "", " \t\n\r\f\v"));
    if (category == kFileErrorAccessDenied)
        AddAccessDeniedDetails(failure, path);
    else if (category == kFileErrorInUse)
        AddLockingProcessContext(failure, path);
    return failure;
}

void AddAccessDeniedDetails(Failure& failure, const std::string& path)
{
    if (path.empty())
        return;
    FailureDetailMap details;
    details["path"] = FailureDetail(path);
    const uid_t user = geteuid();
    details["userSid"] = FailureDetail(std::to_string(user));
    details["userAdmin"] = FailureDetail(user == 0);
    struct stat file;
    if (stat(path.c_str(), &file) == 0) {
        char text[96];
        std::snprintf(text, sizeof(text), "uid=%u gid=%u mode=%04o",
                      static_cast<unsigned>(file.st_uid), static_cast<unsigned>(file.st_gid),
                      static_cast<unsigned>(file.st_mode & 07777));
        details["sddl"] = FailureDetail(std::string(text));
    }
    failure.AddDetails(std::move(details));
}

void AddLockingProcessContext(Failure& failure, const std::string& path)
{
    if (path.empty())
        return;
    struct stat file;
    if (stat(path.c_str(), &file) != 0)
        return;

    std::string imagePath;
    double startedSecondsAgo = 0;
    pid_t holder = 0;
    for (const pid_t pid : LockHolders(file)) {
        if (DescribeProcess(pid, imagePath, startedSecondsAgo)) {
            holder = pid;
            break;
        }
    }

    if (holder == 0) {
        const auto deadline = std::chrono::steady_clock::now() + kMaxScanTime;
        DIR* processes = opendir("/proc");
        if (processes == nullptr)
            return;
        size_t processesScanned = 0;
        size_t descriptorsChecked = 0;
        while (processesScanned < kMaxProcessesScanned &&
               descriptorsChecked < kMaxDescriptorsChecked &&
               std::chrono::steady_clock::now() < deadline) {
            const dirent* entry = readdir(processes);
            if (entry == nullptr)
                break;
            long long pid = 0;
            if (!ParseDecimal(entry->d_name, pid) || pid <= 0)
                continue;
            ++processesScanned;
            if (ProcessHoldsFile(static_cast<pid_t>(pid), file, descriptorsChecked) &&
                DescribeProcess(static_cast<pid_t>(pid), imagePath, startedSecondsAgo)) {
                holder = static_cast<pid_t>(pid);
                break;
            }
        }
        closedir(processes);
    }

    if (holder == 0)
        return;
    failure.AddContext(
        "File is locked by process {process} with PID {pid} which started {started:.3f} secs ago",
        FileNameOf(imagePath), static_cast<uint32_t>(holder), startedSecondsAgo);
}

}  // namespace Vesk
