// The flex message classes the client declares, the message ids, and the builders of the command
// and remoting messages; the login credentials class and the texts the login message carries about
// the machine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/amf/amf_values.h"

namespace Vesk::RTMP {

inline constexpr const char* kHeaderClientId = "DSId";
inline constexpr const char* kHeaderRequestTimeout = "DSRequestTimeout";
inline constexpr const char* kHeaderEndpoint = "DSEndpoint";
inline constexpr const char* kHeaderSubtopic = "DSSubtopic";
inline constexpr const char* kMessagingDestination = "messagingDestination";

inline constexpr const char* kAbstractMessageClassName = "flex.messaging.messages.AbstractMessage";
inline constexpr const char* kAsyncMessageClassName = "flex.messaging.messages.AsyncMessage";
inline constexpr const char* kCommandMessageClassName = "flex.messaging.messages.CommandMessage";
inline constexpr const char* kRemotingMessageClassName = "flex.messaging.messages.RemotingMessage";
inline constexpr const char* kAuthenticationCredentialsClassName =
    "viv.izururari.vuvuzazu.login.AuthenticationCredentials";

// Command message operations.
inline constexpr int32_t kSubscribeOperation = 0;
inline constexpr int32_t kUnsubscribeOperation = 1;
inline constexpr int32_t kChannelLoginOperation = 8;

// The registered class definitions, registered on first use (once, whichever thread comes first).
// A definition already registered under the name is adopted, so that objects the reader resolves
// against the registry carry the very definition these return.
AMF::SharedTraits GetAbstractMessageClass();
AMF::SharedTraits GetAsyncMessageClass();
AMF::SharedTraits GetCommandMessageClass();
AMF::SharedTraits GetRemotingMessageClass();
AMF::SharedTraits GetAuthenticationCredentialsClass();

// "<prefix>-<counter>" from the process-wide prefix (renewed by each RTMP handshake) and counter.
std::string MakeFlexMessageId();

// A CommandMessage with "messageId", "correlationId" and "operation" set.
AMF::Amf3Item MakeCommandMessage(const std::string& correlationId, int32_t operation);
// A RemotingMessage with "messageId" and "timestamp" (the process's monotonic milliseconds) set.
AMF::Amf3Item MakeRemotingMessage();

// Twelve upper-case hex digits per address, joined with ",".
std::string FormatMacAddresses(const std::vector<std::array<uint8_t, 6>>& addresses);
// The addresses of the machine's wired Ethernet adapters, formatted as above.
std::string FormatMacAddresses();

// The operating-system description the login carries, as compact JSON with the members
// "buildNumber", "edition", "platform", "versionMajor", "versionMinor" (all texts).
struct OperatingSystemDescription {
    std::string platform;
    std::string versionMajor;
    std::string versionMinor;
    std::string edition;
    std::string buildNumber;
};
std::string OperatingSystemJson(const OperatingSystemDescription& description);
OperatingSystemDescription DescribeOperatingSystem();
std::string GetOperatingSystemJson();

}  // namespace Vesk::RTMP
