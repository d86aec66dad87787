// The in-process crash handler: a fixed table of crash annotations and the fatal-signal handler
// that writes them into a crash file ("<reports>/<pid>-<time>-<signal>.dmp") before the process
// dies. Everything the handler touches is prepared beforehand: it allocates nothing, takes no
// lock and uses only async-signal-safe calls (open, write, close, clock_gettime, sigaction,
// raise). It runs on an alternate signal stack on the thread that installed it, so a stack
// overflow there is caught too.
//
// The crash file is text, one record per line:
//   "OmbrelCrash 1", then "signal <n>", "code <n>", "address 0x<hex>", "pid <n>", "tid <n>",
//   "time <ms since the epoch>", one "annotation <key>\t<value>" per annotation (tab, line feed
//   and backslash written as "\t", "\n" and "\\"), and one "frame 0x<hex>" per return address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Vesk::Client {

// The annotations of the process: at most kMaxEntries keys, each key and value cut to
// kMaxTextBytes bytes. Setting a key again replaces its value; a new key is dropped when the table
// is full; an empty key is ignored. Writers lock; the crash handler reads without a lock (a value
// being replaced at the moment of a crash may be cut or mixed).
class CrashAnnotationTable {
public:
    static constexpr size_t kMaxEntries = 64;
    static constexpr size_t kMaxTextBytes = 255;

    // False when the key is empty or a new key found the table full.
    bool Set(const std::string& key, const std::string& value);
    std::string Get(const std::string& key) const;
    std::vector<std::pair<std::string, std::string>> Entries() const;
    size_t Count() const;

    struct Entry {
        char key[kMaxTextBytes + 1];
        char value[kMaxTextBytes + 1];
    };
    // For the crash handler: the entry array and the number in use.
    const Entry* RawEntries() const { return entries; }
    size_t RawCount() const { return used; }

private:
    mutable std::mutex mutex;
    Entry entries[kMaxEntries] = {};
    volatile size_t used = 0;
};

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP and SIGSYS. Crash
// files go to `reportsDirectory` (created when missing, mode 0700). `beforeExit` (optional) runs
// after the crash file is written, bounded by a 2-second alarm (it need not be signal-safe; a
// deadlock in it ends the process by SIGALRM). Only one installation exists at a time; a second
// call replaces the directory, the table and the callback. False when the directory cannot be
// made or a handler cannot be set.
bool InstallCrashSignalHandler(const std::string& reportsDirectory, const CrashAnnotationTable* table,
                               void (*beforeExit)());
// Restores the dispositions that the installation replaced.
void UninstallCrashSignalHandler();

// The text of a crash file read back.
struct CrashFileContents {
    int signal = 0;
    int code = 0;
    uint64_t address = 0;
    int64_t processId = 0;
    int64_t threadId = 0;
    int64_t timeMs = 0;
    std::vector<std::pair<std::string, std::string>> annotations;
    std::vector<uint64_t> frames;
};
// False when the text does not begin with the crash file's first line.
bool ParseCrashFile(const std::string& text, CrashFileContents& out);

}  // namespace Vesk::Client
