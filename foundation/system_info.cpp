// System information on Linux: /proc/self/cmdline, sysconf and sysfs, getifaddrs, the libc
// resolver, strerror_r and the OpenSSL error queue.
#include "foundation/system_info.h"

#include <arpa/nameser.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <iterator>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <net/if.h>
#include <netdb.h>
#include <openssl/err.h>
#include <resolv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/log_message.h"

namespace Vesk {
namespace {

std::vector<AString> ReadCommandLine()
{
    std::vector<AString> arguments;
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        arguments.emplace_back(content.data() + start, content.data() + end);
        start = end + 1;
    }
    return arguments;
}

// Counts the processors of a sysfs cpulist such as "0-3,8,10-11".
uint32_t CountCpuList(const std::string& list)
{
    uint32_t count = 0;
    const char* cursor = list.c_str();
    while (*cursor != '\0') {
        char* after = nullptr;
        const unsigned long first = std::strtoul(cursor, &after, 10);
        if (after == cursor)
            break;
        unsigned long last = first;
        cursor = after;
        if (*cursor == '-') {
            last = std::strtoul(cursor + 1, &after, 10);
            cursor = after;
        }
        if (last >= first)
            count += static_cast<uint32_t>(last - first + 1);
        while (*cursor == ',' || *cursor == '\n' || *cursor == ' ')
            ++cursor;
    }
    return count;
}

std::vector<uint32_t> ReadNodeProcessorCounts()
{
    std::vector<uint32_t> counts;
    for (int node = 0;; ++node) {
        char path[96];
        std::snprintf(path, sizeof(path), "/sys/devices/system/node/node%d/cpulist", node);
        std::ifstream file(path);
        if (!file)
            break;
        std::string list;
        std::getline(file, list);
        counts.push_back(CountCpuList(list));
    }
    return counts;
}

bool IsWireless(const char* interfaceName)
{
    char path[128];
    std::snprintf(path, sizeof(path), "/sys/class/net/%s/wireless", interfaceName);
    struct stat status {};
    return stat(path, &status) == 0;
}

// Skips an encoded domain name; false when it runs past the message.
bool SkipName(const unsigned char* message, size_t size, size_t& offset)
{
    while (offset < size) {
        const unsigned char length = message[offset];
        if (length == 0) {
            ++offset;
            return true;
        }
        if ((length & 0xC0) == 0xC0) {  // compression pointer ends the name
            offset += 2;
            return offset <= size;
        }
        offset += 1u + length;
    }
    return false;
}

uint16_t ReadUint16(const unsigned char* bytes)
{
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The strings of the first TXT answer of a DNS response.
std::vector<std::string> ParseTxtAnswer(const unsigned char* message, size_t size)
{
    constexpr size_t kHeaderSize = 12;
    if (size < kHeaderSize)
        return {};
    const uint16_t questions = ReadUint16(message + 4);
    const uint16_t answers = ReadUint16(message + 6);
    size_t offset = kHeaderSize;
    for (uint16_t i = 0; i < questions; ++i) {
        if (!SkipName(message, size, offset) || offset + 4 > size)
            return {};
        offset += 4;
    }
    for (uint16_t i = 0; i < answers; ++i) {
        if (!SkipName(message, size, offset) || offset + 10 > size)
            return {};
        const uint16_t type = ReadUint16(message + offset);
        const uint16_t dataLength = ReadUint16(message + offset + 8);
        offset += 10;
        if (offset + dataLength > size)
            return {};
        if (type == ns_t_txt) {
            std::vector<std::string> strings;
            size_t cursor = offset;
            const size_t end = offset + dataLength;
            while (cursor < end) {
                const size_t length = message[cursor++];
                if (cursor + length > end)
                    break;
                strings.emplace_back(reinterpret_cast<const char*>(message + cursor), length);
                cursor += length;
            }
            return strings;
        }
        offset += dataLength;
    }
    return {};
}

// The calling thread's generator: 0 to 32767 per call, seed 1 until seeded.
thread_local uint32_t randomState = 1;

int NextRandom15()
{
    randomState = randomState * 214013u + 2531011u;
    return static_cast<int>((randomState >> 16) & 0x7FFF);
}

}  // namespace

const std::vector<AString>& GetCommandLineArgs()
{
    static const std::vector<AString> arguments = ReadCommandLine();
    return arguments;
}

const char* FindCommandLineOption(const char* key)
{
    return FindCommandLineOption(GetCommandLineArgs(), key);
}

const char* FindCommandLineOption(const std::vector<AString>& arguments, const char* key)
{
    const size_t keyLength = std::strlen(key);
    for (size_t i = 1; i < arguments.size(); ++i) {
        const AString& argument = arguments[i];
        if (argument.Length() < keyLength || CompareAsciiNoCase(argument.Data(), key, keyLength) != 0)
            continue;
        if (argument.Length() == keyLength)
            return argument.Data() + keyLength;
        if (argument.Data()[keyLength] == '=')
            return argument.Data() + keyLength + 1;
    }
    return nullptr;
}

uint32_t ProcessorCountFrom(const char* environmentValue, uint32_t onlineProcessors,
                            const std::vector<uint32_t>& nodeProcessorCounts)
{
    unsigned count = 0;
    if (environmentValue == nullptr || std::sscanf(environmentValue, "%u", &count) != 1)
        count = onlineProcessors > 0 ? onlineProcessors : 1;
    if (nodeProcessorCounts.size() > 1) {
        uint32_t sum = 0;
        for (const uint32_t nodeCount : nodeProcessorCounts)
            sum += nodeCount;
        if (sum > count)
            count = sum;
    }
    return count;
}

uint32_t GetProcessorCount()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return ProcessorCountFrom(std::getenv("NUMBER_OF_PROCESSORS"), online > 0 ? static_cast<uint32_t>(online) : 1u,
                              ReadNodeProcessorCounts());
}

std::vector<MacAddress> GetMacAddresses()
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        const int error = errno;
        char text[256];
        LogMessage(kLogLevelError, kLogCategoryNet, "Error from GetAdaptersAddresses: (%u) %s",
                   static_cast<unsigned>(error), FormatSystemError(static_cast<uint32_t>(error), text, sizeof(text)));
        return {};
    }
    if (interfaces == nullptr) {
        LogMessage(kLogLevelError, kLogCategoryNet, "No adapter addresses were found");
        return {};
    }
    std::vector<MacAddress> addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER || link->sll_halen != 6 || IsWireless(entry->ifa_name))
            continue;
        MacAddress address;
        std::memcpy(address.data(), link->sll_addr, address.size());
        addresses.push_back(address);
    }
    freeifaddrs(interfaces);
    return addresses;
}

std::vector<sockaddr_in> GetLocalIPv4Addresses(int socketType)
{
    (void)socketType;
    std::vector<sockaddr_in> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof(address));
        address.sin_port = 0;
        addresses.push_back(address);
    }
    freeifaddrs(interfaces);
    return addresses;
}

std::vector<std::string> QueryDnsText(const char* hostName)
{
    unsigned char answer[NS_MAXMSG];
    const int size = res_query(hostName, ns_c_in, ns_t_txt, answer, sizeof(answer));
    if (size <= 0)
        return {};
    return ParseTxtAnswer(answer, static_cast<size_t>(size > NS_MAXMSG ? NS_MAXMSG : size));
}

char* FormatSystemError(uint32_t code, char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return buffer;
    char systemText[512];
    const char* text = strerror_r(static_cast<int>(code), systemText, sizeof(systemText));
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        text = "Failed to get error text";
    std::snprintf(buffer, size, "%s", text);
    for (char* cursor = buffer; *cursor != '\0'; ++cursor) {
        if (*cursor == '%')
            *cursor = '_';
    }
    return buffer;
}

std::string SystemErrorText(int code)
{
    char buffer[1024];
    return FormatSystemError(static_cast<uint32_t>(code), buffer, sizeof(buffer));
}

OpenSslFailure GetOpenSslFailure()
{
    OpenSslFailure failure;
    failure.code = ERR_peek_error();
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        char text[1024];
        ERR_error_string_n(error, text, sizeof(text));
        if (!failure.message.empty())
            failure.message += "|";
        failure.message += text;
    }
    if (failure.message.empty()) {
        failure.code = 0;
        failure.message = "unknown error";
    }
    return failure;
}

int GetLastSystemError()
{
    return errno;
}

int GetLastSocketError()
{
    return errno;
}

void LogErrorAndFlush(const char* text, const char* detail)
{
    if (detail != nullptr)
        LogMessage(kLogLevelError, kLogCategoryGen, "%s %s", text, detail);
    else
        LogMessage(kLogLevelError, kLogCategoryGen, "%s", text);
}

float RandomFloat(float low, float high)
{
    const float value = low + (high - low) * static_cast<float>(NextRandom15()) * (1.0f / 32768.0f);
    // Single-precision rounding must not reach the upper bound.
    if (low < high && value >= high)
        return std::nextafter(high, low);
    return value;
}

void SeedRandom(uint32_t seed)
{
    randomState = seed;
}

}  // namespace Vesk
