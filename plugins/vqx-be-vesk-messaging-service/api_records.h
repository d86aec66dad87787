// The records of the messaging-service local API, each described once (declared under the
// plug-in's prefix "VeskMessagingService"). A pushed message itself is the framework's QjwMessage
// (plugin-manager/app_module.h), which every plug-in's BindingManager declares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin-framework/records/record.h"

namespace Vesk::Client::QJW {

// The state of the connection to the messaging service; 2 and 4 have no name.
enum class VeskMessagingServiceState : int32_t { Disconnecting = 0, Disconnected = 1, Connecting = 3, Connected = 5 };

// The kind of token the connection was opened with.
enum class VeskMessagingServiceTokenType : int32_t { Unavailable = 0, Access = 1, Identity = 2 };

struct VeskMessagingServiceSession {
    VeskMessagingServiceState state = VeskMessagingServiceState::Disconnecting;
    std::string token;
    VeskMessagingServiceTokenType tokenType = VeskMessagingServiceTokenType::Unavailable;
};

// The player's entitlements token as the messaging service takes it.
struct EntitlementsToken {
    std::string accessToken;
    std::string token;
    std::string subject;
    std::string issuer;
    std::vector<std::string> entitlements;
};

// The body of a message's acknowledgement: the message's id.
struct VeskMessagingServiceAcknowledgeBody {
    std::string id;
};

void DescribeEnum(Records::EnumNames<VeskMessagingServiceState>& names);
void DescribeEnum(Records::EnumNames<VeskMessagingServiceTokenType>& names);
void DescribeRecord(Records::RecordFields<VeskMessagingServiceSession>& record);
void DescribeRecord(Records::RecordFields<EntitlementsToken>& record);
void DescribeRecord(Records::RecordFields<VeskMessagingServiceAcknowledgeBody>& record);

// The text the services library takes for a token type: "notset", "access", "id", and "unknown"
// for a number without a name.
const char* TokenTypeText(VeskMessagingServiceTokenType type);

}  // namespace Vesk::Client::QJW
