// The byte stream under an RTMP connection: a TCP socket, normally wrapped in TLS, and the RTMP
// client handshake that runs on it before the first chunk.
//
// Sockets are non-blocking underneath: every Read and Write waits with poll, so an operation ends
// at the socket's deadline (when one is set) or as soon as the stop handle is signalled, and no
// thread can stay blocked in the socket layer after its owner asked it to stop. Reads go through a
// buffer: one receive takes whatever has arrived (a whole answer, usually), and the chunk reader's
// small reads are then served from memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/failures/maybe_type.h"

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;

namespace Vesk::RTMP {

// The outcome of a Write or Read: success, or a failure with the count of bytes moved before it.
struct IoResult {
    bool ok = true;
    Failure failure;
    uint32_t count = 0;

    static IoResult Success(uint32_t count) { return IoResult{true, Failure(), count}; }
    static IoResult Failed(Failure failure, uint32_t count) { return IoResult{false, std::move(failure), count}; }
};

class RtmpSocket {
public:
    explicit RtmpSocket(int socket) : socket(socket) {}
    virtual ~RtmpSocket();
    RtmpSocket(const RtmpSocket&) = delete;
    RtmpSocket& operator=(const RtmpSocket&) = delete;

    // Writes all bytes.
    virtual IoResult Write(const void* data, uint32_t length) = 0;
    // Reads exactly length bytes.
    virtual IoResult Read(void* buffer, uint32_t length) = 0;
    // True when bytes can be read now (buffered ones included) or become readable within the time
    // limit. A signal on the wake handle ends the wait early.
    virtual bool WaitReadable(uint32_t milliseconds) = 0;
    virtual void Close() = 0;

    // Operations fail once the steady clock passes this point (milliseconds of GetSteadyTimeMs);
    // 0 removes the deadline.
    void SetDeadline(double steadyMs) { deadline = steadyMs; }
    // An eventfd that, once signalled, makes every wait fail with "The connection was stopped."
    // (not owned).
    void SetStopHandle(int handle) { stopHandle = handle; }
    // An eventfd whose signal ends WaitReadable early (not owned). Each signal ends one wait;
    // nothing is read back from it.
    void SetWakeHandle(int handle) { wakeHandle = handle; }
    int Handle() const { return socket; }

protected:
    static constexpr uint32_t kReadBufferSize = 16384;

    // Waits until the socket is readable (or writable); a failure on deadline or stop.
    MaybeType<Failure, void> WaitReady(bool forWrite);
    // Waits for the socket, the wake handle or the stop handle (an epoll set made at first use).
    bool PollReadable(uint32_t milliseconds);
    void CloseHandle();

    // The read buffer: bytes received but not yet read.
    bool HasBuffered() const { return readPosition < readLimit; }
    uint32_t TakeBuffered(uint8_t* out, uint32_t length);
    // Where the next receive goes: the buffer, or straight into the destination when the rest is
    // at least a buffer long. Deliver then takes the `count` bytes received into `target`: the
    // bytes that reached the destination, up to `missing`.
    uint8_t* ReceiveTarget(uint8_t* destination, uint32_t missing, uint32_t& capacity);
    uint32_t Deliver(const uint8_t* target, uint32_t count, uint8_t* destination, uint32_t missing);

    int socket;
    double deadline = 0;
    int stopHandle = -1;
    int wakeHandle = -1;

private:
    bool OpenWaitSet();

    int waitSet = -1;
    std::unique_ptr<uint8_t[]> readBuffer;
    uint32_t readPosition = 0;
    uint32_t readLimit = 0;
};

class TcpRtmpSocket final : public RtmpSocket {
public:
    explicit TcpRtmpSocket(int socket) : RtmpSocket(socket) {}
    ~TcpRtmpSocket() override { Close(); }

    IoResult Write(const void* data, uint32_t length) override;
    IoResult Read(void* buffer, uint32_t length) override;
    bool WaitReadable(uint32_t milliseconds) override;
    void Close() override { CloseHandle(); }
};

class TlsRtmpSocket final : public RtmpSocket {
public:
    TlsRtmpSocket(int socket, ssl_ctx_st* context, ssl_st* connection)
        : RtmpSocket(socket), context(context), connection(connection)
    {
    }
    ~TlsRtmpSocket() override { Close(); }

    IoResult Write(const void* data, uint32_t length) override;
    IoResult Read(void* buffer, uint32_t length) override;
    bool WaitReadable(uint32_t milliseconds) override;
    void Close() override;

private:
    ssl_ctx_st* context;
    ssl_st* connection;
};

// Resolves the host (first IPv4 address) and connects a TCP socket, all within the time limit.
// The socket is returned non-blocking, close-on-exec, without Nagle delay.
MaybeType<Failure, int> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs);

// Sets up TLS (1.2 at least) over the connected socket: the server's chain must verify against
// the given certificates and name the host; SNI carries the host unless it is an address. The
// socket belongs to the result from then on; on failure it is closed.
MaybeType<Failure, std::unique_ptr<RtmpSocket>> CreateTlsRtmpSocket(
    int socket, const std::vector<x509_st*>& certificates, const std::string& host);

// The RTMP client handshake (version 3).
MaybeType<Failure, void> PerformClientHandshake(RtmpSocket& socket);

// The failure of a failed OpenSSL read or write, taking the error queue's text for codes 1 and 5.
Failure DescribeSslError(int result, int errorCode);

// True for "localhost" and the 127.0.0.0/8 and ::1 addresses.
bool IsLoopbackHost(const std::string& host);

}  // namespace Vesk::RTMP
