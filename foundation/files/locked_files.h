// The file layer's failures from the last system error, and the diagnostics added to them when a
// file operation fails because access is denied or another process holds the file. The collectors
// only read what the system tells them; they decide nothing and change nothing.
//
// errno takes the place of the platform's error codes: the "errorCode" detail of a file failure
// holds the errno value. Failure::FromLastFileError (declared on Failure) is defined here.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk {

class Failure;

// The file-error categories: the codes of the file layer's failures.
constexpr int32_t kFileErrorOther = 0;
constexpr int32_t kFileErrorCancelled = 1;
constexpr int32_t kFileErrorOutOfSpace = 2;    // disk full, or a short write
constexpr int32_t kFileErrorAccessDenied = 3;
constexpr int32_t kFileErrorNotFound = 4;
constexpr int32_t kFileErrorIo = 5;            // device or media error, or a short read
constexpr int32_t kFileErrorInUse = 6;         // held or locked by another process
constexpr int32_t kFileErrorInvalidArgument = 7;

// The category of a system error number (errno):
//   2  ENOSPC, EDQUOT
//   3  EACCES, EPERM
//   4  ENOENT, ENOTDIR
//   5  EIO, EUCLEAN, EBADMSG (the file systems' corruption and checksum errors)
//   6  ETXTBSY, EBUSY, EAGAIN (a lock that is held elsewhere)
//   0  anything else. Categories 1 and 7 come only from the file layer's own checks.
int32_t FileErrorCategoryFromErrno(int error);

// Adds the details "path", "userSid" (the effective user id in decimal), "userAdmin" (whether the
// process runs with root's user id) and "sddl" (the path's owner, group and mode, as
// "uid=0 gid=0 mode=0644"; left out when the path cannot be examined). An empty path adds nothing.
// Details of the same name are replaced. Never fails.
void AddAccessDeniedDetails(Failure& failure, const std::string& path);

// Adds the context "File is locked by process {process} with PID {pid} which started
// {started:.3f} secs ago" naming one process that holds the file: the holder of a lock on it
// (/proc/locks) first, else a process that has it open or runs it (/proc/*/fd, /proc/*/exe).
// Only processes whose executable can be read qualify; the scan is bounded in processes,
// descriptors and time. An empty path, or no holder found, leaves the failure unchanged.
void AddLockingProcessContext(Failure& failure, const std::string& path);

}  // namespace Vesk
