#include "app/crash-reporter/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

#include "foundation/files/paths.h"

namespace Vesk::Client {

// ---- The annotation table.

bool CrashAnnotationTable::Set(const std::string& key, const std::string& value)
{
    if (key.empty())
        return false;
    const std::string cutKey = key.substr(0, kMaxTextBytes);
    const std::string cutValue = value.substr(0, kMaxTextBytes);
    std::lock_guard lock(mutex);
    const size_t count = used;
    for (size_t index = 0; index < count; ++index) {
        if (cutKey == entries[index].key) {
            std::memset(entries[index].value, 0, sizeof(entries[index].value));
            std::memcpy(entries[index].value, cutValue.data(), cutValue.size());
            return true;
        }
    }
    if (count == kMaxEntries)
        return false;
    Entry& entry = entries[count];
    std::memset(&entry, 0, sizeof(entry));
    std::memcpy(entry.key, cutKey.data(), cutKey.size());
    std::memcpy(entry.value, cutValue.data(), cutValue.size());
    // The handler reads `used` without the lock: the entry is complete before it counts.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    used = count + 1;
    return true;
}

std::string CrashAnnotationTable::Get(const std::string& key) const
{
    std::lock_guard lock(mutex);
    for (size_t index = 0; index < used; ++index) {
        if (key == entries[index].key)
            return entries[index].value;
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> CrashAnnotationTable::Entries() const
{
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t index = 0; index < used; ++index)
        out.emplace_back(entries[index].key, entries[index].value);
    return out;
}

size_t CrashAnnotationTable::Count() const
{
    std::lock_guard lock(mutex);
    return used;
}

// ---- The signal handler.

namespace {

constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr size_t kSignalCount = std::size(kHandledSignals);
constexpr size_t kAltStackBytes = 128 * 1024;
constexpr int kMaxFrames = 64;

struct HandlerState {
    char reportsDirectory[PATH_MAX] = {};
    const CrashAnnotationTable* table = nullptr;
    void (*beforeExit)() = nullptr;
    struct sigaction previous[kSignalCount] = {};
    bool installed = false;
    void* altStack = nullptr;
    void* frames[kMaxFrames] = {};
};
HandlerState state;
std::atomic<int> handling{0};

// A buffered writer to a file descriptor that only uses write(2).
class SignalSafeWriter {
public:
    explicit SignalSafeWriter(int fd) : fd(fd) {}
    ~SignalSafeWriter() { Flush(); }

    void Put(char c)
    {
        if (used == sizeof(buffer))
            Flush();
        buffer[used++] = c;
    }
    void Text(const char* text)
    {
        while (*text != '\0')
            Put(*text++);
    }
    // Tab, line feed and backslash escaped; other bytes as they are.
    void Escaped(const char* text)
    {
        for (; *text != '\0'; ++text) {
            if (*text == '\t') {
                Put('\\');
                Put('t');
            } else if (*text == '\n') {
                Put('\\');
                Put('n');
            } else if (*text == '\\') {
                Put('\\');
                Put('\\');
            } else {
                Put(*text);
            }
        }
    }
    void Decimal(int64_t value)
    {
        if (value < 0) {
            Put('-');
            Unsigned(static_cast<uint64_t>(-(value + 1)) + 1, 10);
        } else {
            Unsigned(static_cast<uint64_t>(value), 10);
        }
    }
    void Hex(uint64_t value)
    {
        Text("0x");
        Unsigned(value, 16);
    }
    void Flush()
    {
        size_t offset = 0;
        while (offset < used) {
            const ssize_t written = ::write(fd, buffer + offset, used - offset);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                break;
            offset += static_cast<size_t>(written);
        }
        used = 0;
    }

private:
    void Unsigned(uint64_t value, unsigned base)
    {
        char digits[24];
        int count = 0;
        do {
            const unsigned digit = static_cast<unsigned>(value % base);
            digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
            value /= base;
        } while (value != 0);
        while (count > 0)
            Put(digits[--count]);
    }

    int fd;
    char buffer[1024];
    size_t used = 0;
};

// Appends text to a fixed buffer; false once it no longer fits.
bool AppendText(char* out, size_t capacity, size_t& length, const char* text)
{
    while (*text != '\0') {
        if (length + 1 >= capacity)
            return false;
        out[length++] = *text++;
    }
    out[length] = '\0';
    return true;
}

bool AppendNumber(char* out, size_t capacity, size_t& length, uint64_t value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char text[24];
    int index = 0;
    while (count > 0)
        text[index++] = digits[--count];
    text[index] = '\0';
    return AppendText(out, capacity, length, text);
}

void WriteCrashFile(int signalNumber, const siginfo_t* info)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t timeMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const pid_t processId = ::getpid();
    const long threadId = ::syscall(SYS_gettid);

    char path[PATH_MAX + 64];
    size_t length = 0;
    path[0] = '\0';
    if (!AppendText(path, sizeof(path), length, state.reportsDirectory) ||
        !AppendText(path, sizeof(path), length, "/") ||
        !AppendNumber(path, sizeof(path), length, static_cast<uint64_t>(processId)) ||
        !AppendText(path, sizeof(path), length, "-") ||
        !AppendNumber(path, sizeof(path), length, static_cast<uint64_t>(timeMs)) ||
        !AppendText(path, sizeof(path), length, "-") ||
        !AppendNumber(path, sizeof(path), length, static_cast<uint64_t>(signalNumber)) ||
        !AppendText(path, sizeof(path), length, ".dmp"))
        return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    {
        SignalSafeWriter out(fd);
        out.Text("OmbrelCrash 1\nsignal ");
        out.Decimal(signalNumber);
        out.Text("\ncode ");
        out.Decimal(info != nullptr ? info->si_code : 0);
        out.Text("\naddress ");
        out.Hex(info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0);
        out.Text("\npid ");
        out.Decimal(processId);
        out.Text("\ntid ");
        out.Decimal(threadId);
        out.Text("\ntime ");
        out.Decimal(timeMs);
        out.Put('\n');
        if (const CrashAnnotationTable* table = state.table) {
            const size_t count = table->RawCount();
            const CrashAnnotationTable::Entry* entries = table->RawEntries();
            for (size_t index = 0; index < count && index < CrashAnnotationTable::kMaxEntries; ++index) {
                // Each text is cut at its last byte, whatever a writer is doing to it.
                char key[CrashAnnotationTable::kMaxTextBytes + 1];
                char value[CrashAnnotationTable::kMaxTextBytes + 1];
                std::memcpy(key, entries[index].key, sizeof(key));
                std::memcpy(value, entries[index].value, sizeof(value));
                key[sizeof(key) - 1] = '\0';
                value[sizeof(value) - 1] = '\0';
                out.Text("annotation ");
                out.Escaped(key);
                out.Put('\t');
                out.Escaped(value);
                out.Put('\n');
            }
        }
        // The annotations are on disk before the unwinder runs over a possibly broken stack.
        out.Flush();
        const int frameCount = ::backtrace(state.frames, kMaxFrames);
        for (int index = 0; index < frameCount; ++index) {
            out.Text("frame ");
            out.Hex(reinterpret_cast<uint64_t>(state.frames[index]));
            out.Put('\n');
        }
    }
    ::fsync(fd);
    ::close(fd);
}

void CrashSignalHandler(int signalNumber, siginfo_t* info, void*)
{
    // A fault inside the handler itself (or a second crashing thread) ends the process plainly.
    if (handling.exchange(1) != 0) {
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        return;
    }
    const int savedErrno = errno;
    WriteCrashFile(signalNumber, info);
    if (state.beforeExit != nullptr) {
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        ::sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(2);
        state.beforeExit();
        ::alarm(0);
    }
    // The default action then ends the process with the same signal: at once for a raised signal,
    // on return for a fault (the faulting instruction runs again).
    ::signal(signalNumber, SIG_DFL);
    errno = savedErrno;
    if (info == nullptr || info->si_code <= 0)
        ::raise(signalNumber);
}

bool EnsureAltStack()
{
    if (state.altStack == nullptr) {
        void* memory =
            ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        state.altStack = memory;
    }
    stack_t stack{};
    stack.ss_sp = state.altStack;
    stack.ss_size = kAltStackBytes;
    stack.ss_flags = 0;
    return ::sigaltstack(&stack, nullptr) == 0;
}

}  // namespace

bool InstallCrashSignalHandler(const std::string& reportsDirectory, const CrashAnnotationTable* table,
                               void (*beforeExit)())
{
    if (reportsDirectory.empty() || reportsDirectory.size() >= sizeof(state.reportsDirectory))
        return false;
    if (!CreateDirectoryPath(reportsDirectory))
        return false;
    ::chmod(reportsDirectory.c_str(), 0700);
    if (!EnsureAltStack())
        return false;
    // The first call of backtrace loads the unwinder; done here so the handler does not.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    std::memset(state.reportsDirectory, 0, sizeof(state.reportsDirectory));
    std::memcpy(state.reportsDirectory, reportsDirectory.data(), reportsDirectory.size());
    state.table = table;
    state.beforeExit = beforeExit;
    handling.store(0);
    if (state.installed)
        return true;

    struct sigaction action {};
    action.sa_sigaction = &CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t index = 0; index < kSignalCount; ++index) {
        if (::sigaction(kHandledSignals[index], &action, &state.previous[index]) != 0) {
            for (size_t undo = 0; undo < index; ++undo)
                ::sigaction(kHandledSignals[undo], &state.previous[undo], nullptr);
            return false;
        }
    }
    state.installed = true;
    return true;
}

void UninstallCrashSignalHandler()
{
    if (!state.installed)
        return;
    for (size_t index = 0; index < kSignalCount; ++index)
        ::sigaction(kHandledSignals[index], &state.previous[index], nullptr);
    state.installed = false;
    state.table = nullptr;
    state.beforeExit = nullptr;
}

// ---- Reading a crash file back.

namespace {

std::string Unescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\\' && index + 1 < text.size()) {
            const char next = text[++index];
            out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
        } else {
            out.push_back(text[index]);
        }
    }
    return out;
}

}  // namespace

bool ParseCrashFile(const std::string& text, CrashFileContents& out)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "OmbrelCrash 1")
        return false;
    out = {};
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string name = line.substr(0, space);
        const std::string rest = line.substr(space + 1);
        if (name == "annotation") {
            const size_t tab = rest.find('\t');
            if (tab != std::string::npos)
                out.annotations.emplace_back(Unescape(rest.substr(0, tab)), Unescape(rest.substr(tab + 1)));
        } else if (name == "frame") {
            out.frames.push_back(std::strtoull(rest.c_str(), nullptr, 16));
        } else if (name == "signal") {
            out.signal = std::atoi(rest.c_str());
        } else if (name == "code") {
            out.code = std::atoi(rest.c_str());
        } else if (name == "address") {
            out.address = std::strtoull(rest.c_str(), nullptr, 16);
        } else if (name == "pid") {
            out.processId = std::strtoll(rest.c_str(), nullptr, 10);
        } else if (name == "tid") {
            out.threadId = std::strtoll(rest.c_str(), nullptr, 10);
        } else if (name == "time") {
            out.timeMs = std::strtoll(rest.c_str(), nullptr, 10);
        }
    }
    return true;
}

}  // namespace Vesk::Client
