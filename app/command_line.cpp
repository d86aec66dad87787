// Command-line lookups, port parsing, redaction and the App's own option parse.
#include "app/command_line.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cctype>
#include <climits>
#include <cstring>

#include <openssl/rand.h>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "foundation/process/process.h"

namespace Vesk::Client {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The list entry that the argument begins with: sensitive options first, then secrets.
std::optional<std::string_view> MatchHiddenOption(std::string_view argument, bool includeSecrets)
{
    for (std::string_view prefix : SensitiveOptionPrefixes) {
        if (StartsWith(argument, prefix))
            return prefix;
    }
    if (includeSecrets) {
        for (std::string_view prefix : SecretOptionPrefixes) {
            if (StartsWith(argument, prefix))
                return prefix;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string MakeOptionName(std::string_view name)
{
    if (StartsWith(name, "--"))
        return std::string(name);
    std::string result = "--";
    result.append(name);
    return result;
}

std::optional<std::string> GetOptionValue(std::string_view name, const std::vector<std::string>& arguments)
{
    const std::string prefix = MakeOptionName(name) + "=";
    for (const std::string& argument : arguments) {
        if (!StartsWith(argument, prefix))
            continue;
        const char* value = argument.c_str() + prefix.size();
        return std::string(value, strnlen(value, argument.size() - prefix.size()));
    }
    return std::nullopt;
}

bool HasOption(std::string_view name, const std::vector<std::string>& arguments)
{
    const std::string flag = MakeOptionName(name);
    for (const std::string& argument : arguments) {
        if (argument == flag)
            return true;
    }
    return false;
}

std::optional<uint16_t> ParsePort(const std::string& portText)
{
    if (portText.empty()) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "portString was empty.");
        return std::nullopt;
    }
    size_t position = 0;
    while (position < portText.size() && std::isspace(static_cast<unsigned char>(portText[position])))
        ++position;
    bool negative = false;
    if (position < portText.size() && (portText[position] == '+' || portText[position] == '-')) {
        negative = portText[position] == '-';
        ++position;
    }
    uint64_t value = 0;
    size_t digits = 0;
    bool outOfRange = false;
    for (; position < portText.size() && std::isdigit(static_cast<unsigned char>(portText[position])); ++position) {
        ++digits;
        value = value * 10 + uint64_t(portText[position] - '0');
        if (value > UINT32_MAX) {
            outOfRange = true;
            value = UINT32_MAX;  // keep reading digits without overflowing
        }
    }
    if (digits == 0) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "std::stoul could not interpret portString.");
        return std::nullopt;
    }
    if (outOfRange) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "std::stoul found portString to be out of range.");
        return std::nullopt;
    }
    const uint32_t number = negative ? uint32_t(0u - uint32_t(value)) : uint32_t(value);
    if (number > 65535) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "deserialisedAppPort was too large.");
        return std::nullopt;
    }
    return uint16_t(number);
}

std::optional<uint64_t> ParseLeadingUnsigned(std::string_view text, uint64_t maximum)
{
    uint64_t value = 0;
    size_t digits = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (maximum - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    return value;
}

std::vector<std::string> RedactCommandLine(const std::vector<std::string>& arguments)
{
    std::vector<std::string> result;
    result.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        if (auto matched = MatchHiddenOption(argument, true))
            result.push_back(std::string(*matched) + "=<redacted>");
        else
            result.push_back(argument);
    }
    return result;
}

std::vector<std::string> StripSensitiveOptions(const std::vector<std::string>& arguments)
{
    std::vector<std::string> result;
    for (const std::string& argument : arguments) {
        if (!MatchHiddenOption(argument, false))
            result.push_back(argument);
    }
    return result;
}

void LogCommandLine(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        text.push_back(' ');
        text.append(argument);
    }
    LogMessage(kLogLevelOkay, kLogCategoryGen, "Command line arguments:%s", text.c_str());
}

void LogCurrentProcessPath()
{
    char path[PATH_MAX] = {};
    if (GetCurrentProcessImagePath(sizeof(path), path)) {
        LogMessage(kLogLevelOkay, kLogCategoryGen, "Current process: \"%s\"", path);
    } else {
        path[0] = '\0';
        LogMessage(kLogLevelError, kLogCategoryDbg, "Failed to get the current process path from \"%s\".", path);
    }
}

bool IsLoopbackAddress(const std::string& address)
{
    if (address == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string MakeRandomToken()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        // The kernel's generator blocks only until it is seeded, then never fails.
        size_t filled = 0;
        while (filled < sizeof(bytes)) {
            const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
            if (got > 0)
                filled += size_t(got);
        }
    }
    return Base64UrlEncodeNoPadding(bytes, sizeof(bytes));
}

AppCommandLine ParseAppCommandLine(const std::vector<std::string>& arguments, const AppCommandLineDefaults& defaults)
{
    AppCommandLine options;
    options.schedulerStackSize = defaults.schedulerStackSize;
    options.listenAddress = defaults.listenAddress;
    options.useHttp = defaults.useHttp;
    const bool developerMode = defaults.developerMode;

    for (const std::string& argument : arguments) {
        const size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            const std::string_view name(argument.data(), equals);
            const std::string value = argument.substr(equals + 1);
            if (name == "--app-port") {
                options.appPort = ParsePort(value);
            } else if (name == "--scheduler-stack-size") {
                const auto size = ParseLeadingUnsigned(value, UINT32_MAX);
                if (size && *size != 0)
                    options.schedulerStackSize = uint32_t(*size);
            } else if (name == "--app-listen-address") {
                options.listenAddress = value;
            } else if (name == "--remoting-auth-token") {
                options.remotingAuthToken = value;
            } else if (developerMode && name == "--scheduler-tracing") {
                options.schedulerTracing = true;
                options.schedulerTraceFileName = value;
            } else if (developerMode && name == "--scheduler-tracing-quieter") {
                options.schedulerTracing = true;
                options.schedulerTracingQuieter = true;
                options.schedulerTraceFileName = value;
            } else {
                options.uxLeftoverArguments.push_back(argument);
            }
            continue;
        }
        if (argument == "--auto-kill") {
            options.autoKill = true;
        } else if (argument == "--cold-dylib-cache") {
            // Accepted for compatibility; nothing to do here.
        } else if (argument == "--allow-multiple-clients") {
            options.allowMultipleClients = true;
        } else if (developerMode && argument == "--insecure") {
            options.insecure = true;
            options.useHttp = true;
        } else if (developerMode && argument == "--use-http") {
            options.useHttp = true;
        } else if (developerMode && argument == "--scheduler-tracing") {
            options.schedulerTracing = true;
        } else if (developerMode && argument == "--scheduler-tracing-quieter") {
            options.schedulerTracing = true;
            options.schedulerTracingQuieter = true;
        } else {
            options.uxLeftoverArguments.push_back(argument);
        }
    }

    if (!developerMode && !IsLoopbackAddress(options.listenAddress)) {
        LogMessage(kLogLevelError, kLogCategoryDbg,
                   "Refusing to listen on '%s': only loopback addresses are allowed outside developer mode.",
                   options.listenAddress.c_str());
        options.listenAddress = "127.0.0.1";
    }
    if (options.remotingAuthToken.empty())
        options.remotingAuthToken = MakeRandomToken();
    return options;
}

}  // namespace Vesk::Client
