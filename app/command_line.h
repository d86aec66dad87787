// The back end's own command line: option lookups over the ordered argument list, port parsing,
// hiding secrets before the arguments reach a log file or a child process, the two lines that
// open every log, and the App's parse that takes out its own options and keeps the rest for the
// UI process.
//
// An option is a flag written exactly "--name", or a value option written "--name=value" in one
// argument; a value is never taken from the following argument. Every function here is reentrant
// and keeps no state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vesk::Client {

// Options whose values must neither be logged nor passed on to the UI process. Matched as plain
// prefixes of an argument, in this order.
inline constexpr std::array<std::string_view, 6> SensitiveOptionPrefixes = {
    "--login.appId",     "--login.userId",      "--login.gameSignature",
    "--login.sessionKey", "--login.accountType", "--landing-token",
};

// Options that carry a credential of this process or of a peer. Their values are hidden in logs
// like the ones above; they are not stripped from the UI process's arguments (the App consumes its
// own token, and the UI reads the launcher client's).
inline constexpr std::array<std::string_view, 5> SecretOptionPrefixes = {
    "--remoting-auth-token", "--veskclient-auth-token", "--vxj-auth.password",
    "--auto-login-password", "--veskgamesapi-settings",
};

// "--" followed by the name, unless the name already begins with "--".
std::string MakeOptionName(std::string_view name);

// The value of the first argument "--name=value" (the text after "=", up to its first NUL);
// engaged and empty for "--name="; empty when no argument matches. A bare flag does not match.
std::optional<std::string> GetOptionValue(std::string_view name, const std::vector<std::string>& arguments);

// True when one argument equals "--name" exactly.
bool HasOption(std::string_view name, const std::vector<std::string>& arguments);

// A port from decimal text. Leading white space is skipped, one sign is accepted (a minus sign
// negates modulo 2^32), digits are read up to the first other character. Failures are logged
// once (Error, DBG) and give an empty optional: "portString was empty.", "std::stoul could not
// interpret portString.", "std::stoul found portString to be out of range." (beyond 32 bits) and
// "deserialisedAppPort was too large." (above 65535). 0 is accepted.
std::optional<uint16_t> ParsePort(const std::string& portText);

// Leading decimal digits of the text (no blanks, no sign) as a number not above maximum; empty when
// the text does not begin with a digit or the number exceeds maximum.
std::optional<uint64_t> ParseLeadingUnsigned(std::string_view text, uint64_t maximum);

// The arguments with every sensitive or secret option's value hidden: such an argument becomes the
// matched option name followed by "=<redacted>". Same length and order.
std::vector<std::string> RedactCommandLine(const std::vector<std::string>& arguments);

// The arguments without the options of SensitiveOptionPrefixes, in order.
std::vector<std::string> StripSensitiveOptions(const std::vector<std::string>& arguments);

// Logs "Command line arguments:" followed by " <argument>" for each argument (Okay, GEN). Callers
// pass the redacted list.
void LogCommandLine(const std::vector<std::string>& arguments);

// Logs "Current process: \"<path>\"" (Okay, GEN), or "Failed to get the current process path from
// \"\"." (Error, DBG) when the executable's path cannot be read.
void LogCurrentProcessPath();

// True for "localhost", an IPv4 address in 127.0.0.0/8, "::1" and IPv4-mapped loopback addresses.
bool IsLoopbackAddress(const std::string& address);

// 16 bytes from the cryptographic random source in base64url without padding (22 characters).
std::string MakeRandomToken();

// What the App starts with before its own options are read.
struct AppCommandLineDefaults {
    // "127.0.0.1" or the install setting "listen_address".
    std::string listenAddress = "127.0.0.1";
    // The install setting "use_http".
    bool useHttp = false;
    uint32_t schedulerStackSize = 524288;
    // The start options' developer switch. The start-up sequence sets it to false, so the
    // developer options below are ordinary leftover arguments in a delivered build.
    bool developerMode = false;
};

// The App's options taken from its arguments.
struct AppCommandLine {
    std::optional<uint16_t> appPort;
    uint32_t schedulerStackSize = 524288;
    std::string listenAddress = "127.0.0.1";
    std::string remotingAuthToken;
    bool schedulerTracing = false;
    bool schedulerTracingQuieter = false;
    std::string schedulerTraceFileName;
    bool autoKill = false;
    bool allowMultipleClients = false;
    bool insecure = false;
    bool useHttp = false;
    // Every argument not consumed, in order, for the UI process.
    std::vector<std::string> uxLeftoverArguments;
};

// Reads the App's options: "--app-port", "--scheduler-stack-size", "--app-listen-address",
// "--remoting-auth-token" with a value; the flags "--auto-kill", "--cold-dylib-cache" (no effect)
// and "--allow-multiple-clients"; in developer mode also "--scheduler-tracing" and
// "--scheduler-tracing-quieter" (flag or with a trace path), "--insecure" and "--use-http". Names
// compare exactly; a later occurrence overrides an earlier one. Everything else is kept for the UI
// process. Without a token (or with an empty one) a random one is made. Outside developer mode a
// listen address that is not loopback is refused: it is logged (Error, DBG) and "127.0.0.1" is used.
AppCommandLine ParseAppCommandLine(const std::vector<std::string>& arguments,
                                   const AppCommandLineDefaults& defaults = {});

}  // namespace Vesk::Client
