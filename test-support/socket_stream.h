// A blocking byte stream over a loopback TCP socket, plain or TLS, with a time-out on every call.
// It is the common face of the server side (`Connection`) and of the clients (`TcpClient`,
// `TlsClient`), so test code reads and writes both ends the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vesk::Testing {

using IoTimeout = std::chrono::milliseconds;
// Generous, so that slow CI machines and sanitizer builds do not fail tests spuriously.
inline constexpr IoTimeout kIoTimeout{10000};

enum class IoResult {
    Ok,        // at least one byte was read
    Closed,    // the peer closed the connection (orderly, or with a reset)
    TimedOut,  // nothing arrived before the time-out
    Failed     // a socket or TLS error; see LastError()
};

namespace Detail {
struct SocketStreamCore;
}

// One stream is used by one thread at a time. Reads keep the bytes that arrive after a
// delimiter, so ReadUntil/ReadExactly/Read can be mixed freely.
class SocketStream {
public:
    SocketStream();
    virtual ~SocketStream();
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    bool IsOpen() const;
    bool IsTls() const;

    // Appends between 1 and maxBytes bytes to `out` when the result is Ok.
    IoResult Read(std::string& out, std::size_t maxBytes = 65536, IoTimeout timeout = kIoTimeout);
    // Exactly `count` bytes, or nullopt when the stream ends, fails or times out first.
    std::optional<std::string> ReadExactly(std::size_t count, IoTimeout timeout = kIoTimeout);
    // The bytes up to and including the delimiter; nullopt when it is not found within maxBytes,
    // before the stream ends, or before the time-out.
    std::optional<std::string> ReadUntil(std::string_view delimiter, IoTimeout timeout = kIoTimeout,
                                         std::size_t maxBytes = 1 << 20);
    // Everything until the peer closes; nullopt on failure or time-out.
    std::optional<std::string> ReadUntilClosed(IoTimeout timeout = kIoTimeout);
    // Writes all of `data`; false on failure or time-out.
    bool Write(std::string_view data, IoTimeout timeout = kIoTimeout);
    // Sends a TLS close_notify when possible and shuts the socket down both ways. The socket
    // itself is released with the object.
    void Close();

    // The ALPN protocol agreed in the TLS handshake; empty when none (or plain TCP).
    std::string NegotiatedAlpn() const;
    // What went wrong in the last call that failed.
    const std::string& LastError() const;

protected:
    explicit SocketStream(std::shared_ptr<Detail::SocketStreamCore> core);
    void Reset(std::shared_ptr<Detail::SocketStreamCore> core);
    Detail::SocketStreamCore& Core() const { return *core_; }

private:
    std::shared_ptr<Detail::SocketStreamCore> core_;
};

}  // namespace Vesk::Testing
