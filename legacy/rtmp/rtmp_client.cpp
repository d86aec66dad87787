// The RTMP client: commands, answers, pushes, pings, time-outs and disconnects.
#include "legacy/rtmp/rtmp_client.h"

#include <system_error>

#include "foundation/log_message.h"

namespace Vesk::RTMP {

using namespace Vesk::AMF;

namespace {
constexpr uint64_t kRtmpLogCategories = 65;
}

MaybeType<Failure, std::unique_ptr<RtmpClient>> RtmpClient::Connect(const std::string& host, uint16_t port, bool tls,
                                                                     const std::vector<x509_st*>& certificates,
                                                                     const RtmpConnectOptions& options)
{
    auto connection = RtmpConnection::Connect(host, port, tls, certificates, options);
    if (connection.IsFailed())
        return connection.TakeFailure();
    return std::make_unique<RtmpClient>(ObjectEncoding::Amf3, connection.TakeValue());
}

RtmpClient::RtmpClient(ObjectEncoding encoding, std::unique_ptr<RtmpConnection> connection)
    : encoding(encoding), connection(std::move(connection))
{
    StartConnection();
}

RtmpClient::RtmpClient(ObjectEncoding encoding, std::unique_ptr<RtmpConnection> connection, DeferStart)
    : encoding(encoding), connection(std::move(connection))
{
}

void RtmpClient::StartConnection()
{
    connection->Start([this](const RtmpPacket& packet) { OnMessage(*packet.event); }, [this] { OnDisconnected(); });
}

RtmpClient::~RtmpClient()
{
    connection->RequestStop();
    if (!connection->IsCurrentThread())
        connection->Join();
    connected.store(false);
    OnDisconnected();
    callbacks.Clear();
    receivedMessages.Clear();
    connection.reset();
}

AmfValue RtmpClient::MakeFault(const std::string& code, const std::string& text)
{
    Amf0Item fault = MakeAmf0Object();
    fault.AsObject()->SetMember("faultCode", MakeAmf0String(code));
    fault.AsObject()->SetMember("faultString", MakeAmf0String(text));
    return AmfValue(fault);
}

std::string RtmpClient::GetClientId() const
{
    std::lock_guard guard(clientIdLock);
    return clientId;
}

void RtmpClient::SetMessageHandler(MessageHandler handler)
{
    std::lock_guard guard(handlerLock);
    messageHandler = std::move(handler);
}

void RtmpClient::SetCallTimeout(std::chrono::steady_clock::duration timeout)
{
    std::lock_guard guard(lock);
    callTimeout = timeout;
}

size_t RtmpClient::PendingCallCount() const
{
    std::lock_guard guard(lock);
    return pendingCalls.size();
}

void RtmpClient::SendEvent(const std::shared_ptr<RtmpEvent>& event, uint32_t chunkStreamId, uint32_t messageStreamId)
{
    RtmpPacket packet;
    packet.header.length = 0;
    packet.header.chunkStreamId = chunkStreamId;
    packet.header.messageTypeId = event->messageTypeId;
    packet.header.messageStreamId = messageStreamId;
    packet.header.timestamp = event->timestamp;
    packet.header.delta = event->header.delta;
    packet.event = event;
    connection->Push(std::move(packet));
}

std::future<CommandResult> RtmpClient::Register(int32_t transactionId, ValueCallback onResult, ValueCallback onFault,
                                                std::function<void(const CommandResult&)> onComplete)
{
    std::lock_guard guard(lock);
    auto [position, inserted] = pendingCalls.try_emplace(transactionId);
    PendingCall& call = position->second;
    if (inserted)
        call.registered = std::chrono::steady_clock::now();
    call.onResult = std::move(onResult);
    call.onFault = std::move(onFault);
    call.onComplete = std::move(onComplete);
    return call.promise.get_future();  // a second take raises "future already retrieved"
}

std::future<CommandResult> RtmpClient::SendCommandAsync(const std::shared_ptr<RtmpEvent>& event,
                                                        uint32_t chunkStreamId, uint32_t messageStreamId,
                                                        ValueCallback onResult, ValueCallback onFault)
{
    return SendCommand(event, chunkStreamId, messageStreamId, std::move(onResult), std::move(onFault), nullptr);
}

std::future<CommandResult> RtmpClient::SendCommand(const std::shared_ptr<RtmpEvent>& event, uint32_t chunkStreamId,
                                                   uint32_t messageStreamId, ValueCallback onResult,
                                                   ValueCallback onFault,
                                                   std::function<void(const CommandResult&)> onComplete)
{
    RtmpPacket packet;
    packet.header.chunkStreamId = chunkStreamId;
    packet.header.messageTypeId = event->messageTypeId;
    packet.header.messageStreamId = messageStreamId;
    packet.header.timestamp = event->timestamp;
    packet.event = event;
    auto encoded = RtmpPacketWriter::EncodeBody(packet);

    auto future = Register(event->transactionId, std::move(onResult), std::move(onFault), std::move(onComplete));

    // A call that cannot be sent fails at once instead of waiting for its time-out.
    std::optional<AmfValue> fault;
    if (encoded.IsFailed())
        fault = MakeFault("INVALID_FORMAT_FAILURE", encoded.GetFailure().GetMessage());
    else if (disconnected.load())
        fault = MakeFault("RTMP_DISCONNECT", "Disconnected");
    if (fault) {
        std::unique_lock guard(lock);
        auto found = pendingCalls.find(event->transactionId);
        if (found != pendingCalls.end()) {
            PendingCall call = std::move(found->second);
            pendingCalls.erase(found);
            guard.unlock();
            FailCall(call, *fault);
        }
        return future;
    }
    packet.encodedBody = encoded.TakeValue();
    connection->Push(std::move(packet));
    return future;
}

std::shared_future<CommandResult> RtmpClient::SendConnectCommandAsync(const std::string& pageUrl,
                                                                      const std::string& swfUrl,
                                                                      const std::string& tcUrl)
{
    Amf0Item object = MakeAmf0Object();
    auto members = object.AsObject();
    members->SetMember("pageUrl", MakeAmf0String(pageUrl));
    members->SetMember("swfUrl", MakeAmf0String(swfUrl));
    members->SetMember("tcUrl", MakeAmf0String(tcUrl));
    members->SetMember("objectEncoding", Amf0Item::Number(static_cast<double>(encoding)));
    members->SetMember("capabilities", Amf0Item::Number(239.0));
    members->SetMember("audioCodecs", Amf0Item::Number(3575.0));
    members->SetMember("flashVer", MakeAmf0String("WIN 11,7,700,169"));
    members->SetMember("videoFunction", Amf0Item::Number(1.0));
    members->SetMember("videoCodecs", Amf0Item::Number(252.0));
    members->SetMember("fpad", Amf0Item::Boolean(false));
    members->SetMember("app", MakeAmf0String(""));

    auto event = RtmpEvent::MakeCommand(MessageType::Amf0Command);
    event->name = "connect";
    event->transactionId = NextTransactionId();
    event->commandObject = object;
    // The connected flag and the client id are written when the call completes, before its future
    // is ready, on the thread that completes it: nothing outlives the client or blocks its end.
    auto onComplete = [this](const CommandResult& result) {
        connected.store(result.success);
        const auto answer = result.value.AsAmf0Object();
        if (!answer)
            return;
        if (auto id = answer->FindMember("clientId").AsSharedString()) {
            std::lock_guard idGuard(clientIdLock);
            clientId = *id;
        }
    };
    return SendCommand(event, kCommandChunkStream, 0, nullptr, nullptr, std::move(onComplete)).share();
}

void RtmpClient::OnMessage(const RtmpEvent& event)
{
    if (event.messageTypeId == MessageType::UserControl) {
        if (event.userEventType == 6) {
            auto pong = std::make_shared<RtmpEvent>();
            pong->messageTypeId = MessageType::UserControl;
            pong->userEventType = 7;
            pong->userValues = event.userValues;
            SendEvent(pong, kControlChunkStream, 0);
        }
        return;
    }
    if (event.messageTypeId != MessageType::Amf3Command && event.messageTypeId != MessageType::Amf0Data &&
        event.messageTypeId != MessageType::Amf0Command)
        return;
    const AmfValue& first = event.arguments.empty() ? EmptyAmfValue() : event.arguments.front();
    const bool answer = event.name == "_result" || event.name == "_error";
    if (!event.readFailure.empty()) {
        // Nothing of an unreadable message is used; the call it answers fails at once.
        LogMessage(kLogLevelError, kRtmpLogCategories, "RTMP: Dropped the message \"%s\" (transaction %d): %s",
                   event.name.c_str(), event.transactionId, event.readFailure.c_str());
        if (!answer)
            return;
    }
    if (answer) {
        std::unique_lock guard(lock);
        auto found = pendingCalls.find(event.transactionId);
        if (found == pendingCalls.end())
            return;
        PendingCall call = std::move(found->second);
        pendingCalls.erase(found);
        guard.unlock();
        if (!event.readFailure.empty()) {
            FailCall(call, MakeFault("INVALID_FORMAT_FAILURE", event.readFailure));
            return;
        }
        if (event.name == "_error") {
            FailCall(call, first);
            return;
        }
        AmfValue value = first;
        if (const auto object = first.AsAmf0Object()) {
            const AmfValue& body = object->FindMember("body");
            if (body.IsDefined())
                value = body;
        }
        CommandResult result{true, value};
        if (call.onComplete)
            call.onComplete(result);
        call.promise.set_value(result);
        if (call.onResult)
            callbacks.Push(QueuedCallback{call.onResult, value});
    } else if (event.name == "receive") {
        HandleReceive(first);
    }
}

void RtmpClient::HandleReceive(const AmfValue& message)
{
    receivedMessages.Push(MessageReceivedEventArgs{GetClientId(), std::string(), message});
}

void RtmpClient::FailCall(PendingCall& call, const AmfValue& fault)
{
    CommandResult result{false, fault};
    if (call.onFault)
        callbacks.Push(QueuedCallback{call.onFault, fault});
    if (call.onComplete)
        call.onComplete(result);
    call.promise.set_value(result);
}

void RtmpClient::ExpireCalls()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<PendingCall> expired;
    {
        std::lock_guard guard(lock);
        for (auto it = pendingCalls.begin(); it != pendingCalls.end();) {
            if (now >= it->second.registered + callTimeout) {
                expired.push_back(std::move(it->second));
                it = pendingCalls.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& call : expired)
        FailCall(call, MakeFault("RTMP_TIMEOUT", "Timed out"));
}

void RtmpClient::OnDisconnected()
{
    disconnected.store(true);
    std::lock_guard guard(lock);
    for (auto& [id, call] : pendingCalls)
        FailCall(call, MakeFault("RTMP_DISCONNECT", "Disconnected"));
    pendingCalls.clear();
}

void RtmpClient::RunCallbacks()
{
    while (auto queued = callbacks.Pop(0))
        queued->function(queued->value);
}

void RtmpClient::Pump()
{
    ExpireCalls();
    MessageHandler handler;
    {
        std::lock_guard guard(handlerLock);
        handler = messageHandler;
    }
    // A push pumped before a handler is installed is dropped.
    while (auto message = receivedMessages.Pop(0))
        if (handler)
            handler(*message);
    RunCallbacks();
}

void RtmpClient::Disconnect()
{
    connection->RequestStop();
    if (connection->IsCurrentThread())
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    connection->Join();
    connected.store(false);
}

}  // namespace Vesk::RTMP
