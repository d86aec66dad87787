// The RTMP connection: connect sequence and I/O thread.
#include "legacy/rtmp/rtmp_connection.h"

#include <random>
#include <sys/eventfd.h>
#include <unistd.h>

#include "foundation/clocks.h"
#include "foundation/log_message.h"
#include "legacy/rtmp/rtmp_socket.h"

namespace Vesk::RTMP {

namespace {
constexpr uint64_t kRtmpLogCategories = 65;
}

std::atomic<uint32_t>& FlexMessageIdPrefix()
{
    static std::atomic<uint32_t> prefix{0};
    return prefix;
}

std::atomic<uint32_t>& FlexMessageCounter()
{
    static std::atomic<uint32_t> counter{0};
    return counter;
}

MaybeType<Failure, std::unique_ptr<RtmpConnection>> RtmpConnection::Connect(const std::string& host, uint16_t port,
                                                                             bool tls,
                                                                             const std::vector<x509_st*>& certificates,
                                                                             const RtmpConnectOptions& options)
{
    if (!tls && !(options.allowPlainRtmpOnLoopback && IsLoopbackHost(host)))
        return Failure("Plain RTMP to " + host + " is refused; the connection must use TLS.");
    const double deadline = GetSteadyTimeMs() + options.timeoutMs;
    auto connected = ConnectTcp(host, port, options.timeoutMs);
    if (connected.IsFailed())
        return connected.TakeFailure();
    std::unique_ptr<RtmpSocket> socket;
    if (tls) {
        auto created = CreateTlsRtmpSocket(*connected, certificates, host);
        if (created.IsFailed())
            return created.TakeFailure();
        socket = created.TakeValue();
    } else {
        socket = std::make_unique<TcpRtmpSocket>(*connected);
    }

    socket->SetDeadline(deadline);
    LogMessage(kLogLevelAlways, kRtmpLogCategories, "RTMP: About to call PerformClientHandshake.");
    auto handshake = PerformClientHandshake(*socket);
    LogMessage(kLogLevelAlways, kRtmpLogCategories, "RTMP: Handshake complete.");
    if (handshake.IsFailed())
        return handshake.TakeFailure();  // the socket closes with its object
    socket->SetDeadline(0);

    std::random_device device;
    uint32_t prefix = device();
    while (prefix == FlexMessageIdPrefix().load())
        prefix = device();
    FlexMessageIdPrefix().store(prefix);
    FlexMessageCounter().store(0);
    return std::make_unique<RtmpConnection>(std::move(socket), options.pollMs);
}

RtmpConnection::RtmpConnection(std::unique_ptr<RtmpSocket> socket, uint32_t pollMs)
    : socket(std::move(socket)), pollMs(pollMs)
{
    wakeHandle = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopHandle = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    this->socket->SetWakeHandle(wakeHandle);
    this->socket->SetStopHandle(stopHandle);
}

RtmpConnection::~RtmpConnection()
{
    RequestStop();
    if (thread.joinable() && !IsCurrentThread())
        thread.join();
    else if (thread.joinable())
        thread.detach();  // only reachable when a callback destroys its own connection
    outgoing.Clear();
    socket.reset();
    for (int handle : {wakeHandle, stopHandle})
        if (handle >= 0)
            ::close(handle);
}

void RtmpConnection::Signal(int handle)
{
    if (handle < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(handle, &one, sizeof one);
}

void RtmpConnection::Start(MessageCallback onMessage, DisconnectCallback onDisconnect)
{
    if (thread.joinable())
        return;
    messageCallback = std::move(onMessage);
    disconnectCallback = std::move(onDisconnect);
    thread = std::thread([this] { Run(); });
}

void RtmpConnection::Push(RtmpPacket packet)
{
    outgoing.Push(std::move(packet));
    if (sleeping.exchange(false))
        Signal(wakeHandle);
}

void RtmpConnection::RequestStop()
{
    if (!stopFlag.exchange(true))
        Signal(stopHandle);
}

void RtmpConnection::Join()
{
    if (thread.joinable())
        thread.join();
}

void RtmpConnection::Run()
{
    RtmpPacketReader reader;
    RtmpPacketWriter writer;
    auto end = [this](const Failure* failure) {
        if (failure != nullptr)
            LogMessage(kLogLevelError, kRtmpLogCategories, "RTMP: %s", failure->GetMessage());
        else
            socket->Close();
        ended.store(true);
        if (disconnectCallback)
            disconnectCallback();
    };
    try {
        while (!stopFlag.load()) {
            // Announce the wait before looking at the queue: a packet pushed after the look finds
            // the flag set and signals, one pushed before it is seen here and nothing waits.
            sleeping.store(true);
            const bool queued = outgoing.Size() > 0;
            const bool readable = socket->WaitReadable(queued ? 0 : pollMs);
            sleeping.store(false);
            if (readable) {
                auto chunk = reader.ReadChunk(*socket);
                if (chunk.IsFailed()) {
                    if (stopFlag.load())
                        break;
                    end(&chunk.GetFailure());
                    return;
                }
                if (chunk->has_value() && messageCallback)
                    messageCallback(**chunk);
            }
            while (auto packet = outgoing.Pop(0)) {
                auto written = writer.WritePacket(*packet, *socket);
                if (written.IsFailed() && written.GetFailure().GetCode() == 500) {
                    // A message that cannot be encoded is refused alone; nothing of it was sent.
                    LogMessage(kLogLevelError, kRtmpLogCategories, "RTMP: %s", written.GetFailure().GetMessage());
                    continue;
                }
                if (written.IsFailed()) {
                    if (stopFlag.load())
                        break;
                    end(&written.GetFailure());
                    return;
                }
            }
        }
    } catch (const std::exception& error) {
        LogMessage(kLogLevelError, kRtmpLogCategories, "RTMP: %s", error.what());
    }
    end(nullptr);
}

}  // namespace Vesk::RTMP
