// RtmpClient: the client of the legacy data service over one RtmpConnection. It sends commands,
// keeps each one that waits for an answer as a pending call under its transaction id, routes
// answers ("_result", "_error") to their calls and pushes ("receive") to its received-message
// queue, answers pings at once, and fails calls that time out or are cut off by the end of the
// connection. Completions and pushes wait in queues that the owner runs through Pump on its own
// thread; futures are ready as soon as their call completes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "legacy/amf/amf_values.h"
#include "legacy/rtmp/blocking_queue.h"
#include "legacy/rtmp/rtmp_connection.h"
#include "legacy/rtmp/rtmp_packet.h"

namespace Vesk::RTMP {

struct CommandResult {
    bool success = false;
    AMF::AmfValue value;
};

// One pushed message.
struct MessageReceivedEventArgs {
    std::string clientId;
    std::string subtopic;
    AMF::AmfValue body;
};

class RtmpClient {
public:
    using ValueCallback = std::function<void(const AMF::AmfValue&)>;
    using MessageHandler = std::function<void(const MessageReceivedEventArgs&)>;

    static constexpr uint32_t kCommandChunkStream = 3;
    static constexpr uint32_t kControlChunkStream = 2;

    // Connects (RtmpConnection::Connect) and makes an AMF3 client around the connection.
    static MaybeType<Failure, std::unique_ptr<RtmpClient>> Connect(const std::string& host, uint16_t port, bool tls,
                                                                   const std::vector<x509_st*>& certificates,
                                                                   const RtmpConnectOptions& options = {});
    // Installs the connection's callbacks and starts its I/O thread.
    RtmpClient(AMF::ObjectEncoding encoding, std::unique_ptr<RtmpConnection> connection);
    // Stops and joins the connection, fails what is still pending; queued callbacks are not run.
    virtual ~RtmpClient();
    RtmpClient(const RtmpClient&) = delete;
    RtmpClient& operator=(const RtmpClient&) = delete;

    // The next transaction id (the first is 1).
    int32_t NextTransactionId() { return ++transactionCounter; }

    void SendEvent(const std::shared_ptr<RtmpEvent>& event, uint32_t chunkStreamId, uint32_t messageStreamId);
    // Sends a command and waits for its answer under the event's transaction id. After the
    // connection has ended, or when the body cannot be encoded, the call fails at once.
    std::future<CommandResult> SendCommandAsync(const std::shared_ptr<RtmpEvent>& event, uint32_t chunkStreamId,
                                                uint32_t messageStreamId, ValueCallback onResult = nullptr,
                                                ValueCallback onFault = nullptr);
    // The connect command. Its future is ready once the client's connected flag and client id
    // have been taken from the answer.
    std::shared_future<CommandResult> SendConnectCommandAsync(const std::string& pageUrl, const std::string& swfUrl,
                                                              const std::string& tcUrl);

    // On the owner's thread: time-outs, then pushed messages to the handler, then the queued
    // result and fault callbacks, each in arrival order.
    void Pump();
    // Stops the connection and waits for its thread; pending calls fail with "RTMP_DISCONNECT".
    // Raises std::system_error (resource_deadlock_would_occur) on the connection's own thread.
    void Disconnect();

    bool IsConnected() const { return connected.load(); }
    bool IsDisconnected() const { return disconnected.load(); }
    AMF::ObjectEncoding GetObjectEncoding() const { return encoding; }
    std::string GetClientId() const;
    const std::string& GetEndpointId() const { return endpointId; }
    void SetMessageHandler(MessageHandler handler);
    BlockingQueue<MessageReceivedEventArgs>& ReceivedMessages() { return receivedMessages; }

    // Calls without an answer fail this long after they were sent (60 seconds by default).
    void SetCallTimeout(std::chrono::steady_clock::duration timeout);
    size_t PendingCallCount() const;

    // The fault value made by the client itself: {"faultCode": code, "faultString": text}.
    static AMF::AmfValue MakeFault(const std::string& code, const std::string& text);

protected:
    // For a derived client that overrides HandleReceive: the I/O thread starts only when the
    // derived constructor calls StartConnection, so no message reaches a half-made object.
    struct DeferStart {};
    RtmpClient(AMF::ObjectEncoding encoding, std::unique_ptr<RtmpConnection> connection, DeferStart);
    void StartConnection();

    // A pushed message's first argument; queued for Pump.
    virtual void HandleReceive(const AMF::AmfValue& message);

private:
    struct PendingCall {
        std::promise<CommandResult> promise;
        ValueCallback onResult;
        ValueCallback onFault;
        // Runs just before the promise is set (the connect command's bookkeeping).
        std::function<void(const CommandResult&)> onComplete;
        std::chrono::steady_clock::time_point registered;
    };
    struct QueuedCallback {
        ValueCallback function;
        AMF::AmfValue value;
    };

    void OnMessage(const RtmpEvent& event);
    void OnDisconnected();
    void FailCall(PendingCall& call, const AMF::AmfValue& fault);
    void ExpireCalls();
    void RunCallbacks();
    std::future<CommandResult> SendCommand(const std::shared_ptr<RtmpEvent>& event, uint32_t chunkStreamId,
                                           uint32_t messageStreamId, ValueCallback onResult, ValueCallback onFault,
                                           std::function<void(const CommandResult&)> onComplete);
    std::future<CommandResult> Register(int32_t transactionId, ValueCallback onResult, ValueCallback onFault,
                                        std::function<void(const CommandResult&)> onComplete);

    AMF::ObjectEncoding encoding;
    std::unique_ptr<RtmpConnection> connection;
    MessageHandler messageHandler;
    std::mutex handlerLock;
    std::atomic<bool> connected{false};
    std::atomic<bool> disconnected{false};
    std::string endpointId = "my-rtmp";
    mutable std::mutex clientIdLock;
    std::string clientId = "nil";
    std::atomic<int32_t> transactionCounter{0};
    mutable std::mutex lock;
    std::unordered_map<int32_t, PendingCall> pendingCalls;
    std::chrono::steady_clock::duration callTimeout = std::chrono::seconds(60);
    BlockingQueue<QueuedCallback> callbacks;
    BlockingQueue<MessageReceivedEventArgs> receivedMessages;
};

}  // namespace Vesk::RTMP
