// Flex messages over the RTMP client: invocations, command messages, login, subscriptions, pushes.
#include "legacy/flex/flex_client.h"

#include <cstdlib>
#include <system_error>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "foundation/system_info.h"
#include "legacy/flex/flex_messages.h"

namespace Vesk::RTMP {

using namespace Vesk::AMF;

namespace {

constexpr uint64_t kFlexLogCategories = 65;
constexpr const char* kNotAvailable = "n/a";

Amf3Item ArrayOf(std::initializer_list<Amf3Item> items)
{
    Amf3Item array = MakeAmf3Array(items.size());
    size_t index = 0;
    for (const auto& item : items)
        array.AsArray()->dense[index++] = item;
    return array;
}

}  // namespace

MaybeType<Failure, std::unique_ptr<FlexClient>> FlexClient::Connect(const std::string& host, uint16_t port, bool tls,
                                                                     const std::vector<x509_st*>& certificates,
                                                                     const RtmpConnectOptions& options)
{
    auto connection = RtmpConnection::Connect(host, port, tls, certificates, options);
    if (connection.IsFailed())
        return connection.TakeFailure();
    return std::make_unique<FlexClient>(connection.TakeValue());
}

FlexClient::FlexClient(std::unique_ptr<RtmpConnection> connection, ObjectEncoding encoding)
    : RtmpClient(encoding, std::move(connection), DeferStart{})
{
    // The reader resolves the messages it receives against the registry: the declared classes are
    // registered before the first message can arrive, so a push is an object of the very
    // AsyncMessage definition HandleReceive asks for.
    GetCommandMessageClass();
    GetRemotingMessageClass();
    StartConnection();
}

FlexClient::~FlexClient()
{
    // The I/O thread calls HandleReceive: it ends before this object does.
    try {
        Disconnect();
    } catch (const std::system_error&) {
        // Destroyed from its own connection's thread: the base class ends the connection.
    }
}

Amf3Item FlexClient::MakeHeaders(const std::string& subtopic) const
{
    Amf3Item headers = MakeAmf3Object();
    auto& members = headers.AsObject()->dynamicMembers;
    members[kHeaderClientId] = MakeAmf3String(GetClientId());
    members[kHeaderRequestTimeout] = Amf3Item::Integer(60);
    members[kHeaderEndpoint] = MakeAmf3String(GetEndpointId());
    if (!subtopic.empty())
        members[kHeaderSubtopic] = MakeAmf3String(subtopic);
    return headers;
}

std::future<CommandResult> FlexClient::SendCommandMessage(const std::string& commandName, const Amf3Item& message,
                                                          ValueCallback onResult, ValueCallback onFault)
{
    auto event = RtmpEvent::MakeCommand(MessageType::Amf0Command);
    event->name = commandName;
    event->transactionId = NextTransactionId();
    event->arguments.emplace_back(message);
    return SendCommandAsync(event, kCommandChunkStream, 0, std::move(onResult), std::move(onFault));
}

std::future<CommandResult> FlexClient::Invoke(const std::string& destination, const std::string& operation,
                                              const Amf3Item& body, ValueCallback onResult, ValueCallback onFault)
{
    if (GetObjectEncoding() != ObjectEncoding::Amf3) {
        // Every client is made for AMF3; any other is a programming error.
        LogErrorAndFlush("VQE-EEE89093", nullptr);
        std::abort();
    }
    Amf3Item message = MakeRemotingMessage();
    auto object = message.AsObject();
    object->SetMember("clientId", MakeAmf3String(GetClientId()));
    object->SetMember("headers", MakeHeaders(std::string()));
    object->SetMember("source", Amf3NullItem());
    object->SetMember("destination", MakeAmf3String(destination));
    object->SetMember("operation", MakeAmf3String(operation));
    object->SetMember("body", body);
    object->SetMember("timeToLive", Amf3Item::Integer(0));

    auto event = RtmpEvent::MakeCommand(MessageType::Amf3Command);
    event->name = std::string();
    event->transactionId = NextTransactionId();
    event->arguments.emplace_back(message);
    return SendCommandAsync(event, kCommandChunkStream, 0, std::move(onResult), std::move(onFault));
}

Amf3Item FlexClient::MakeCredentials(const LoginCredentials& credentials)
{
    Amf3Item item = MakeAmf3Object(GetAuthenticationCredentialsClass());
    auto object = item.AsObject();
    object->SetMember("username", MakeAmf3String(credentials.userName));
    object->SetMember("authToken", MakeAmf3String(credentials.authToken));
    object->SetMember("userInfoTokenJwe", MakeAmf3String(credentials.userInfoToken));
    object->SetMember("sessionIpToken", MakeAmf3String(credentials.sessionIpToken));
    object->SetMember("securityAnswer", Amf3NullItem());
    object->SetMember("oldPassword", Amf3NullItem());
    object->SetMember("domain", MakeAmf3String(credentials.domain));
    object->SetMember("clientVersion", MakeAmf3String(std::string("ZJQ")));
    object->SetMember("locale", MakeAmf3String(credentials.locale));
    object->SetMember("operatingSystem", MakeAmf3String(GetOperatingSystemJson()));
    object->SetMember("ombrelSessionToken", credentials.productSessionToken.empty()
                                                ? Amf3NullItem()
                                                : MakeAmf3String(credentials.productSessionToken));
    object->SetMember("macAddress", MakeAmf3String(FormatMacAddresses()));
    object->SetMember("partnerCredentials", MakeAmf3String(credentials.partnerCredentials));
    return item;
}

std::future<CommandResult> FlexClient::LoginAsync(const LoginCredentials& credentials)
{
    return Invoke("loginService", "login", ArrayOf({MakeCredentials(credentials)}));
}

std::future<CommandResult> FlexClient::Logout(const std::string& sessionToken)
{
    return Invoke("loginService", "logout", ArrayOf({MakeAmf3String(sessionToken)}));
}

std::future<CommandResult> FlexClient::AuthenticateChannelAsync(const std::string& user, const std::string& password)
{
    // Formed without a length limit: long tokens are sent whole.
    const std::string body = Base64Encode(user + ":" + password);
    Amf3Item message = MakeCommandMessage(std::string(), kChannelLoginOperation);
    auto object = message.AsObject();
    object->SetMember("clientId", MakeAmf3String(GetClientId()));
    object->SetMember("destination", MakeAmf3String(std::string("auth")));
    object->SetMember("headers", MakeHeaders(std::string()));
    object->SetMember("timestamp", Amf3Item::Integer(0));
    object->SetMember("timeToLive", Amf3Item::Integer(0));
    object->SetMember("body", MakeAmf3String(body));
    return SendCommandMessage(std::string(), message);
}

std::future<CommandResult> FlexClient::SendSubscription(int32_t operation, const std::string& destination,
                                                        const std::string& subtopic, const std::string& clientId)
{
    Amf3Item message = MakeCommandMessage(std::string(), operation);
    auto object = message.AsObject();
    object->SetMember("clientId", MakeAmf3String(clientId));
    object->SetMember("headers", MakeHeaders(subtopic));
    object->SetMember("destination", MakeAmf3String(destination));
    return SendCommandMessage(std::string(), message);
}

std::future<CommandResult> FlexClient::Subscribe(const std::string& destination, const std::string& subtopic,
                                                 const std::string& clientId)
{
    return SendSubscription(kSubscribeOperation, destination, subtopic, clientId);
}

std::future<CommandResult> FlexClient::Unsubscribe(const std::string& destination, const std::string& subtopic,
                                                   const std::string& clientId)
{
    return SendSubscription(kUnsubscribeOperation, destination, subtopic, clientId);
}

void FlexClient::HandleReceive(const AmfValue& message)
{
    std::string clientId = kNotAvailable;
    std::string subtopic = kNotAvailable;
    AmfValue body;
    if (message.kind == 1) {
        const auto object = message.amf3.AsObject(GetAsyncMessageClass());
        if (!object) {
            LogMessage(kLogLevelWarning, kFlexLogCategories, "RTMP: Dropped a pushed message that is not an AsyncMessage.");
            return;
        }
        const auto headers = object->GetMember("headers").AsObject();
        if (!headers) {
            LogMessage(kLogLevelWarning, kFlexLogCategories, "RTMP: Dropped a pushed message without headers.");
            return;
        }
        const Amf3Item& subtopicItem = headers->GetMember(kHeaderSubtopic);
        if (subtopicItem.GetType() == Amf3Type::String)
            subtopic = *subtopicItem.AsString();
        const Amf3Item& clientIdItem = object->GetMember("clientId");
        if (clientIdItem.GetType() == Amf3Type::String)
            clientId = *clientIdItem.AsString();
        body = AmfValue(object->GetMember("body"));
    } else if (message.kind == 0) {
        const auto object = message.amf0.AsObject();
        if (!object) {
            LogMessage(kLogLevelWarning, kFlexLogCategories, "RTMP: Dropped a pushed message that is not an object.");
            return;
        }
        const auto headers = object->FindMember("headers").AsAmf0Object();
        if (!headers) {
            LogMessage(kLogLevelWarning, kFlexLogCategories, "RTMP: Dropped a pushed message without headers.");
            return;
        }
        auto text = [](const AmfValue& value) -> SharedText {
            const bool isString = (value.kind == 0 && (value.amf0.GetMarker() == Amf0Marker::String ||
                                                       value.amf0.GetMarker() == Amf0Marker::LongString)) ||
                                  (value.kind == 1 && value.amf3.GetType() == Amf3Type::String);
            return isString ? value.AsSharedString() : nullptr;
        };
        if (auto found = text(headers->FindMember(kHeaderSubtopic)))
            subtopic = *found;
        if (auto found = text(object->FindMember("clientId")))
            clientId = *found;
        body = object->FindMember("body");
    } else {
        LogMessage(kLogLevelWarning, kFlexLogCategories, "RTMP: Dropped a pushed message of unknown kind.");
        return;
    }
    ReceivedMessages().Push(MessageReceivedEventArgs{std::move(clientId), std::move(subtopic), std::move(body)});
}

}  // namespace Vesk::RTMP
