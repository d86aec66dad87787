// The descriptions of the messaging-service records.
#include "plugins/vqx-be-vesk-messaging-service/api_records.h"

#include "plugin-framework/records/record_fields.h"

namespace Vesk::Client::QJW {

void DescribeEnum(Records::EnumNames<VeskMessagingServiceState>& names)
{
    VESK_ENUM_VALUES(names.Name("State"), Disconnecting, Disconnected, Connecting, Connected);
}

void DescribeEnum(Records::EnumNames<VeskMessagingServiceTokenType>& names)
{
    VESK_ENUM_VALUES(names.Name("TokenType"), Unavailable, Access, Identity);
}

void DescribeRecord(Records::RecordFields<VeskMessagingServiceSession>& record)
{
    VESK_RECORD_FIELDS(record.Name("Session"), state, token, tokenType);
}

void DescribeRecord(Records::RecordFields<EntitlementsToken>& record)
{
    VESK_RECORD_FIELDS(record.Name("EntitlementsToken"), accessToken, token, subject, issuer, entitlements);
}

void DescribeRecord(Records::RecordFields<VeskMessagingServiceAcknowledgeBody>& record)
{
    VESK_RECORD_FIELDS(record.Name("AcknowledgeBody"), id);
}

const char* TokenTypeText(VeskMessagingServiceTokenType type)
{
    switch (type) {
    case VeskMessagingServiceTokenType::Unavailable:
        return "notset";
    case VeskMessagingServiceTokenType::Access:
        return "access";
    case VeskMessagingServiceTokenType::Identity:
        return "id";
    }
    return "unknown";
}

}  // namespace Vesk::Client::QJW
