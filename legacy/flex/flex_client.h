// FlexClient: the RTMP client of the legacy data service with its flex messaging: remote
// operations (RemotingMessage), command messages, the login, logout and channel authentication,
// subscriptions, and pushed AsyncMessages turned into MessageReceivedEventArgs for the pump.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "legacy/rtmp/rtmp_client.h"

namespace Vesk::RTMP {

// The texts the login presents; every one is sent as given (an empty product session token as
// null).
struct LoginCredentials {
    std::string domain;
    std::string userName;
    std::string partnerCredentials;
    std::string authToken;
    std::string userInfoToken;
    std::string productSessionToken;
    std::string sessionIpToken;
    std::string locale;
};

class FlexClient : public RtmpClient {
public:
    // Connects (RtmpConnection::Connect) and makes an AMF3 client around the connection.
    static MaybeType<Failure, std::unique_ptr<FlexClient>> Connect(const std::string& host, uint16_t port, bool tls,
                                                                   const std::vector<x509_st*>& certificates,
                                                                   const RtmpConnectOptions& options = {});
    explicit FlexClient(std::unique_ptr<RtmpConnection> connection,
                        AMF::ObjectEncoding encoding = AMF::ObjectEncoding::Amf3);
    ~FlexClient() override;

    // The headers object of an outgoing message: "DSEndpoint", "DSId", "DSRequestTimeout" (60) and,
    // for a subtopic that is not empty, "DSSubtopic".
    AMF::Amf3Item MakeHeaders(const std::string& subtopic) const;

    // Sends a flex message built by the caller as an AMF0 command (type 20) with one argument.
    std::future<CommandResult> SendCommandMessage(const std::string& commandName, const AMF::Amf3Item& message,
                                                  ValueCallback onResult = nullptr, ValueCallback onFault = nullptr);
    // Invokes an operation of a remote destination with a RemotingMessage (AMF3 command, type 17);
    // the body is the array of the operation's arguments.
    std::future<CommandResult> Invoke(const std::string& destination, const std::string& operation,
                                      const AMF::Amf3Item& body, ValueCallback onResult = nullptr,
                                      ValueCallback onFault = nullptr);

    std::future<CommandResult> LoginAsync(const LoginCredentials& credentials);
    std::future<CommandResult> Logout(const std::string& sessionToken);
    // A CommandMessage of operation 8 whose body is the Base64 of "user:password", at any length.
    std::future<CommandResult> AuthenticateChannelAsync(const std::string& user, const std::string& password);

    std::future<CommandResult> Subscribe(const std::string& destination, const std::string& subtopic,
                                         const std::string& clientId);
    std::future<CommandResult> Unsubscribe(const std::string& destination, const std::string& subtopic,
                                           const std::string& clientId);

    // The credentials object LoginAsync sends (exposed for checks of its members).
    static AMF::Amf3Item MakeCredentials(const LoginCredentials& credentials);

protected:
    // A pushed AsyncMessage becomes one queued MessageReceivedEventArgs; anything else is dropped
    // with a warning.
    void HandleReceive(const AMF::AmfValue& message) override;

private:
    std::future<CommandResult> SendSubscription(int32_t operation, const std::string& destination,
                                                const std::string& subtopic, const std::string& clientId);
};

}  // namespace Vesk::RTMP
