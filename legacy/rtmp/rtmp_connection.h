// RtmpConnection: one live RTMP connection after a successful handshake. It owns the socket, one
// I/O thread that reads chunks and writes queued messages, and the queue of messages waiting to
// be sent. Its owner installs the two callbacks when it starts the thread, so no message or
// disconnect can find them half installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/failures/maybe_type.h"
#include "legacy/rtmp/blocking_queue.h"
#include "legacy/rtmp/rtmp_packet.h"

struct x509_st;

namespace Vesk::RTMP {

class RtmpSocket;

struct RtmpConnectOptions {
    // Resolving, connecting and the handshake (TLS included) end with a failure at this limit.
    uint32_t timeoutMs = 30000;
    // Plain RTMP sends every credential in clear: it is refused unless this developer setting is
    // on and the host is a loopback host.
    bool allowPlainRtmpOnLoopback = false;
    // How long the I/O thread waits for readable data per pass when nothing wakes it.
    uint32_t pollMs = 10;
};

// Process-wide values renewed by every connect: the flex message-id prefix and counter.
std::atomic<uint32_t>& FlexMessageIdPrefix();
std::atomic<uint32_t>& FlexMessageCounter();

class RtmpConnection {
public:
    using MessageCallback = std::function<void(const RtmpPacket&)>;
    using DisconnectCallback = std::function<void()>;

    // TCP, TLS when asked, the handshake. The I/O thread is not running yet: see Start.
    static MaybeType<Failure, std::unique_ptr<RtmpConnection>> Connect(const std::string& host, uint16_t port,
                                                                       bool tls,
                                                                       const std::vector<x509_st*>& certificates,
                                                                       const RtmpConnectOptions& options = {});
    // Wraps a socket whose handshake is done (tests use this for their own streams).
    RtmpConnection(std::unique_ptr<RtmpSocket> socket, uint32_t pollMs = 10);
    // Stops and joins the thread when it still runs, then closes the socket.
    ~RtmpConnection();
    RtmpConnection(const RtmpConnection&) = delete;
    RtmpConnection& operator=(const RtmpConnection&) = delete;

    // Installs the callbacks (both run on the I/O thread) and starts the thread. Once only.
    void Start(MessageCallback onMessage, DisconnectCallback onDisconnect);
    // Queues a packet and wakes the I/O thread when it sleeps; it sends the packet at its next pass.
    void Push(RtmpPacket packet);
    // Asks the I/O thread to end: seen at its next pass, and any read or write in progress ends.
    void RequestStop();
    bool Joinable() const { return thread.joinable(); }
    bool IsCurrentThread() const { return thread.get_id() == std::this_thread::get_id(); }
    void Join();
    bool Ended() const { return ended.load(); }

private:
    void Run();
    void Signal(int handle);

    std::unique_ptr<RtmpSocket> socket;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> ended{false};
    // Set while the I/O thread may wait for the socket; the first Push to clear it signals the
    // wake handle, so pushes to an awake thread make no system call.
    std::atomic<bool> sleeping{false};
    BlockingQueue<RtmpPacket> outgoing;
    MessageCallback messageCallback;
    DisconnectCallback disconnectCallback;
    int wakeHandle = -1;
    int stopHandle = -1;
    uint32_t pollMs;
    std::thread thread;
};

}  // namespace Vesk::RTMP
