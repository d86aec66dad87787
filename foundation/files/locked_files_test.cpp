#include "foundation/files/locked_files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/failures/failure.h"
#include "foundation/files/file_system.h"
#include "foundation/system/string_utils.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

const FailureDetail* FindLockDetail(const Failure& failure, const std::string& name)
{
    const auto& details = failure.GetDetails();
    const auto found = details.find(name);
    return found == details.end() ? nullptr : &found->second;
}

std::string ExecutableName()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    const std::string full(path, static_cast<size_t>(length));
    return full.substr(full.rfind('/') + 1);
}

TEST(FileErrorTest, ErrnoMapsToFileErrorCategory)
{
    struct Row {
        int error;
        int32_t category;
    };
    const Row rows[] = {
        {ENOSPC, 2}, {EDQUOT, 2},  {EACCES, 3},  {EPERM, 3},     {ENOENT, 4},
        {ENOTDIR, 4}, {EIO, 5},    {EUCLEAN, 5}, {EBADMSG, 5},   {ETXTBSY, 6},
        {EBUSY, 6},  {EAGAIN, 6},  {ENOTEMPTY, 0}, {EEXIST, 0}, {EXDEV, 0},
        {EINVAL, 0}, {EISDIR, 0},  {ECANCELED, 0}, {0, 0},       {99999, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(FileErrorCategoryFromErrno(row.error), row.category);

        // Without a path no diagnostics are added, so the failure is exactly the mapped error.
        errno = row.error;
        const Failure failure = Failure::FromLastFileError("");
        EXPECT_EQ(failure.GetCode(), row.category);
        const std::string text = TrimCopy(strerror(row.error), " \t\n\r\f\v");
        EXPECT_EQ(std::string(failure.GetMessage()),
                  "Error code " + std::to_string(row.error) + ": " + text);
        const FailureDetail* errorCode = FindLockDetail(failure, "errorCode");
        ASSERT_NE(errorCode, nullptr);
        EXPECT_EQ(errorCode->kind, FailureDetailKind::Signed);
        EXPECT_EQ(errorCode->signedValue, row.error);
        const FailureDetail* message = FindLockDetail(failure, "message");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text, text);
        EXPECT_EQ(FindLockDetail(failure, "failureCode_int") != nullptr, row.category != 0);
        EXPECT_EQ(FindLockDetail(failure, "path"), nullptr);
    }
}

TEST(FileErrorTest, EmptyPathGetsNeitherDetailsNorContext)
{
    Failure denied("Denied");
    AddAccessDeniedDetails(denied, "");
    EXPECT_FALSE(denied.HasDetailMap());

    Failure locked("Locked");
    AddLockingProcessContext(locked, "");
    EXPECT_STREQ(locked.GetMessage(), "Locked");
}

TEST(FileErrorTest, AccessDeniedDetailsDescribeUserAndPath)
{
    Testing::TempDir directory;
    const std::string path = directory.WriteFile("secret.txt", "x");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);

    Failure failure("Denied");
    AddAccessDeniedDetails(failure, path);
    ASSERT_NE(FindLockDetail(failure, "path"), nullptr);
    EXPECT_EQ(FindLockDetail(failure, "path")->text, path);
    ASSERT_NE(FindLockDetail(failure, "userSid"), nullptr);
    EXPECT_EQ(FindLockDetail(failure, "userSid")->text, std::to_string(geteuid()));
    ASSERT_NE(FindLockDetail(failure, "userAdmin"), nullptr);
    EXPECT_EQ(FindLockDetail(failure, "userAdmin")->kind, FailureDetailKind::Bool);
    EXPECT_EQ(FindLockDetail(failure, "userAdmin")->boolValue, geteuid() == 0);
    ASSERT_NE(FindLockDetail(failure, "sddl"), nullptr);
    EXPECT_EQ(FindLockDetail(failure, "sddl")->text, "uid=" + std::to_string(geteuid()) +
                                                     " gid=" + std::to_string(getegid()) +
                                                     " mode=0640");
    // Nothing to describe on a path that cannot be examined.
    Failure missing("Denied");
    AddAccessDeniedDetails(missing, directory / "missing");
    EXPECT_EQ(FindLockDetail(missing, "sddl"), nullptr);
    EXPECT_NE(FindLockDetail(missing, "userSid"), nullptr);
}

// Opens a file that the unprivileged user may not read: in a child that drops to nobody when this
// process runs as root (root is never denied), else directly. Answers "code|name=value;..."
// with the string and bool details, or an empty text when the open unexpectedly succeeded.
std::string DeniedOpenReport(const std::string& path)
{
    const auto report = [&]() {
        LocalFileSystem fileSystem;
        auto opened = fileSystem.OpenForRead(path);
        if (opened.HasValue()) {
            fileSystem.Close(*opened);
            return std::string();
        }
        const Failure& failure = opened.GetFailure();
        std::string text = std::to_string(failure.GetCode()) + "|";
        std::map<std::string, std::string> sorted;
        for (const auto& [name, detail] : failure.GetDetails()) {
            if (detail.kind == FailureDetailKind::String)
                sorted[name] = detail.text;
            else if (detail.kind == FailureDetailKind::Bool)
                sorted[name] = detail.boolValue ? "true" : "false";
        }
        for (const auto& [name, value] : sorted)
            text += name + "=" + value + ";";
        return text;
    };
    if (geteuid() != 0)
        return report();

    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::string text = "setuid failed";
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)
            text = report();
        (void)!write(channel[1], text.data(), text.size());
        _exit(0);
    }
    close(channel[1]);
    std::string text;
    char buffer[1024];
    ssize_t count;
    while ((count = read(channel[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, static_cast<size_t>(count));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

TEST(FileErrorTest, DeniedOpenCarriesAccessDetails)
{
    Testing::TempDir directory;
    // The directory must be searchable for the other user, the file must not be readable.
    ASSERT_EQ(chmod(directory.Path().c_str(), 0755), 0);
    const std::string path = directory.WriteFile("private.txt", "secret");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);

    const std::string report = DeniedOpenReport(path);
    if (report == "setuid failed")
        GTEST_SKIP() << "cannot drop to user 65534 here to provoke an access denial";
    ASSERT_FALSE(report.empty()) << "the open was not denied";
    const std::string owner = std::to_string(geteuid());
    const std::string user = geteuid() == 0 ? "65534" : owner;
    EXPECT_EQ(report, "3|message=Permission denied;path=" + path + ";sddl=uid=" + owner +
                          " gid=" + std::to_string(getegid()) + " mode=0000;userAdmin=false;" +
                          "userSid=" + user + ";");
}

TEST(FileErrorTest, FileHeldByThisProcessNamesThisProcess)
{
    Testing::TempDir directory;
    const std::string path = directory.WriteFile("held.bin", "x");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    Failure failure("Busy");
    AddLockingProcessContext(failure, path);
    close(fd);

    const std::string prefix = "File is locked by process " + ExecutableName() + " with PID " +
                               std::to_string(getpid()) + " which started ";
    const std::string message = failure.GetMessage();
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_NE(message.find(" secs ago: Busy"), std::string::npos) << message;
    ASSERT_NE(FindLockDetail(failure, "process"), nullptr);
    EXPECT_EQ(FindLockDetail(failure, "process")->text, ExecutableName());
    ASSERT_NE(FindLockDetail(failure, "pid"), nullptr);
    EXPECT_EQ(FindLockDetail(failure, "pid")->unsignedValue, static_cast<uint64_t>(getpid()));
    ASSERT_NE(FindLockDetail(failure, "started"), nullptr);
    EXPECT_GE(FindLockDetail(failure, "started")->doubleValue, 0.0);
    EXPECT_LT(FindLockDetail(failure, "started")->doubleValue, 24 * 3600.0);
}

TEST(FileErrorTest, FileHeldByNobodyKeepsFailureUnchanged)
{
    Testing::TempDir directory;
    const std::string path = directory.WriteFile("free.bin", "x");
    Failure failure("Busy");
    AddLockingProcessContext(failure, path);
    EXPECT_STREQ(failure.GetMessage(), "Busy");
    AddLockingProcessContext(failure, directory / "missing");
    EXPECT_STREQ(failure.GetMessage(), "Busy");
}

TEST(FileErrorTest, LockHolderIsNamedBeforeOtherProcessesWithTheFileOpen)
{
    Testing::TempDir directory;
    const std::string path = directory.WriteFile("locked.bin", "x");
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const char result = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &result, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);  // until the parent closes its end
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    ASSERT_EQ(result, 'y');

    // This process (with the lower pid) has the file open too, but the lock holder comes first.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    const Failure failure = Failure::FromLastFileError(path);
    close(fd);
    close(release[1]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);

    EXPECT_EQ(failure.GetCode(), kFileErrorInUse);
    const std::string message = failure.GetMessage();
    EXPECT_EQ(message.rfind("File is locked by process " + ExecutableName() + " with PID " +
                                std::to_string(child) + " which started ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("secs ago: Error code " + std::to_string(EWOULDBLOCK) + ": "),
              std::string::npos)
        << message;
}

}  // namespace
}  // namespace Vesk
