// Small services asked of the operating system: the process's command line and its options,
// the processor count, the machine's network identity (Ethernet hardware addresses, local IPv4
// addresses, DNS text records), readable texts for system and OpenSSL errors, an error log line
// that is flushed at once, pseudo-random numbers and a recursive lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "foundation/astring.h"
#include "foundation/event_handle.h"

namespace Vesk {

// Every argument of the process in UTF-8, the program path first. Built on the first call (make
// it before threads that use it start) and kept for the life of the process.
const std::vector<AString>& GetCommandLineArgs();

// Looks for "key" or "key=value" among the arguments after the program path (the key's ASCII
// letters compared without case): "" for a bare key, the text after '=' for a key with a value,
// null when no argument matches. The pointer lives as long as the argument list.
const char* FindCommandLineOption(const char* key);
const char* FindCommandLineOption(const std::vector<AString>& arguments, const char* key);

// The number of logical processors: NUMBER_OF_PROCESSORS when set, else the processors online;
// on a machine with more than one NUMA node, at least the processors of all nodes.
uint32_t GetProcessorCount();
// The rule itself: environmentValue may be null; nodeProcessorCounts holds one count per node.
uint32_t ProcessorCountFrom(const char* environmentValue, uint32_t onlineProcessors,
                            const std::vector<uint32_t>& nodeProcessorCounts);

using MacAddress = std::array<uint8_t, 6>;

// The 6-byte hardware addresses of the wired Ethernet interfaces, in the system's order.
std::vector<MacAddress> GetMacAddresses();

// The IPv4 addresses of this machine's interfaces that are up (the port is 0). The socket type is
// accepted for the callers' sake; every address serves every type.
std::vector<sockaddr_in> GetLocalIPv4Addresses(int socketType);

// The strings of the first TXT record for the name; empty when the query fails or has none.
std::vector<std::string> QueryDnsText(const char* hostName);

// The system's text for an error number with every '%' replaced by '_', written into buffer
// (truncated to size); "Failed to get error text" for a number the system does not know.
char* FormatSystemError(uint32_t code, char* buffer, size_t size);
std::string SystemErrorText(int code);

// The OpenSSL errors queued on the calling thread, which are removed: the oldest error's code and
// the texts of all of them joined with "|"; code 0 and "unknown error" when the queue was empty.
struct OpenSslFailure {
    unsigned long code = 0;
    std::string message;
};
OpenSslFailure GetOpenSslFailure();

// The calling thread's last system error and last socket error (both errno here).
int GetLastSystemError();
int GetLastSocketError();

// Logs text and, when detail is not null, a blank and the detail, at error severity.
void LogErrorAndFlush(const char* text, const char* detail);

// low + (high - low) * r / 32768 with r from the calling thread's generator (0 to 32767); always
// within [low, high) for low < high.
float RandomFloat(float low, float high);
// Seeds the calling thread's generator.
void SeedRandom(uint32_t seed);

// A recursive lock.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { mutex.lock(); }
    bool TryEnter() { return mutex.try_lock(); }
    void Leave() { mutex.unlock(); }
    // For std::lock_guard and friends.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex;
};

}  // namespace Vesk
