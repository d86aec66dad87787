// TCP and TLS streams of the RTMP connection, and the client handshake.
#include "legacy/rtmp/rtmp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <random>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "foundation/clocks.h"
#include "foundation/http/certificates.h"
#include "foundation/log_message.h"
#include "foundation/socket_utils.h"

namespace Vesk::RTMP {

namespace {

constexpr uint64_t kRtmpLogCategories = 65;

Failure StoppedFailure()
{
    return Failure("The connection was stopped.");
}

Failure TimedOutFailure()
{
    return Failure::FromPlatformError(ETIMEDOUT, "Timed out waiting for the server");
}

// Milliseconds left before the deadline: -1 without one, 0 once passed.
int RemainingMs(double deadline)
{
    if (deadline <= 0)
        return -1;
    const double left = deadline - GetSteadyTimeMs();
    if (left <= 0)
        return 0;
    return left > 1e9 ? 1000000000 : static_cast<int>(left + 0.999);
}

bool Signalled(int handle)
{
    if (handle < 0)
        return false;
    pollfd entry{handle, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Every queued OpenSSL error as ERR_print_errors_cb prints it, taken off the queue.
std::vector<std::string> TakeSslErrors()
{
    std::vector<std::string> lines;
    ERR_print_errors_cb(
        [](const char* text, size_t length, void* context) -> int {
            std::string line(text, length);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            static_cast<std::vector<std::string>*>(context)->push_back(line);
            return 1;
        },
        &lines);
    return lines;
}

void LogSslErrors(const char* prefix)
{
    const auto lines = TakeSslErrors();
    if (prefix != nullptr)
        LogMessage(kLogLevelError, kRtmpLogCategories, "%s", prefix);
    for (const auto& line : lines)
        LogMessage(kLogLevelError, kRtmpLogCategories, "RTMP: %s", line.c_str());
}

}  // namespace

// --- Base ------------------------------------------------------------------------------------

RtmpSocket::~RtmpSocket()
{
    CloseHandle();
}

void RtmpSocket::CloseHandle()
{
    if (waitSet >= 0) {
        ::close(waitSet);
        waitSet = -1;
    }
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    readPosition = readLimit = 0;
}

uint32_t RtmpSocket::TakeBuffered(uint8_t* out, uint32_t length)
{
    const uint32_t count = std::min(length, readLimit - readPosition);
    if (count > 0) {
        std::memcpy(out, readBuffer.get() + readPosition, count);
        readPosition += count;
    }
    return count;
}

uint8_t* RtmpSocket::ReceiveTarget(uint8_t* destination, uint32_t missing, uint32_t& capacity)
{
    if (missing >= kReadBufferSize) {
        capacity = missing;
        return destination;
    }
    if (!readBuffer)
        readBuffer = std::make_unique<uint8_t[]>(kReadBufferSize);
    capacity = kReadBufferSize;
    return readBuffer.get();
}

uint32_t RtmpSocket::Deliver(const uint8_t* target, uint32_t count, uint8_t* destination, uint32_t missing)
{
    if (target == destination)
        return count;
    readPosition = 0;
    readLimit = count;
    return TakeBuffered(destination, missing);
}

bool RtmpSocket::OpenWaitSet()
{
    waitSet = ::epoll_create1(EPOLL_CLOEXEC);
    if (waitSet < 0)
        return false;
    // The socket and the stop handle are level-triggered. The wake handle is edge-triggered: every
    // signal ends one wait by itself, so its count is never read back (it cannot realistically
    // reach the eventfd's limit of 2^64 - 2).
    const struct {
        int handle;
        uint32_t events;
    } entries[] = {{socket, EPOLLIN}, {wakeHandle, EPOLLIN | EPOLLET}, {stopHandle, EPOLLIN}};
    for (const auto& entry : entries) {
        if (entry.handle < 0)
            continue;
        epoll_event event{};
        event.events = entry.events;
        event.data.fd = entry.handle;
        if (::epoll_ctl(waitSet, EPOLL_CTL_ADD, entry.handle, &event) != 0) {
            ::close(waitSet);
            waitSet = -1;
            return false;
        }
    }
    return true;
}

MaybeType<Failure, void> RtmpSocket::WaitReady(bool forWrite)
{
    for (;;) {
        if (Signalled(stopHandle))
            return StoppedFailure();
        const int remaining = RemainingMs(deadline);
        if (remaining == 0)
            return TimedOutFailure();
        pollfd entries[2] = {{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0},
                             {stopHandle, POLLIN, 0}};
        const int count = ::poll(entries, stopHandle >= 0 ? 2 : 1, remaining);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Failure::FromLastError("");
        }
        if (count == 0)
            continue;  // the deadline check above ends the wait
        if (stopHandle >= 0 && (entries[1].revents & POLLIN) != 0)
            return StoppedFailure();
        if (entries[0].revents != 0)
            return {};
    }
}

bool RtmpSocket::PollReadable(uint32_t milliseconds)
{
    if (socket < 0)
        return false;
    if (waitSet < 0 && !OpenWaitSet()) {
        pollfd entry{socket, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(milliseconds)) > 0 && entry.revents != 0;
    }
    epoll_event events[3];
    int count;
    do {
        count = ::epoll_wait(waitSet, events, 3, static_cast<int>(milliseconds));
    } while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i)
        if (events[i].data.fd == socket && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0)
            return true;
    return false;
}

// --- TCP -------------------------------------------------------------------------------------

IoResult TcpRtmpSocket::Write(const void* data, uint32_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sent = 0;
    while (sent < length) {
        const ssize_t result = ::send(socket, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<uint32_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto ready = WaitReady(true);
            if (ready.IsFailed())
                return IoResult::Failed(ready.TakeFailure(), sent);
            continue;
        }
        return IoResult::Failed(Failure::FromLastError(""), sent);
    }
    return IoResult::Success(sent);
}

IoResult TcpRtmpSocket::Read(void* buffer, uint32_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (length == 0)
        return IoResult::Failed(Failure(0, "Socket gracefully closed from the other side."), 0);
    uint32_t received = TakeBuffered(bytes, length);
    while (received < length) {
        uint32_t capacity = 0;
        uint8_t* target = ReceiveTarget(bytes + received, length - received, capacity);
        const ssize_t result = ::recv(socket, target, capacity, 0);
        if (result > 0) {
            received += Deliver(target, static_cast<uint32_t>(result), bytes + received, length - received);
            continue;
        }
        if (result == 0)
            return IoResult::Failed(Failure(0, "Socket gracefully closed from the other side."), received);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto ready = WaitReady(false);
            if (ready.IsFailed())
                return IoResult::Failed(ready.TakeFailure(), received);
            continue;
        }
        return IoResult::Failed(Failure::FromLastError(""), received);
    }
    return IoResult::Success(received);
}

bool TcpRtmpSocket::WaitReadable(uint32_t milliseconds)
{
    return HasBuffered() || PollReadable(milliseconds);
}

// --- TLS -------------------------------------------------------------------------------------

IoResult TlsRtmpSocket::Write(const void* data, uint32_t length)
{
    if (connection == nullptr)
        return IoResult::Failed(Failure(0, "Cannot write to TLS socket. The socket has been disconnected."), 0);
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sent = 0;
    while (sent < length) {
        ERR_clear_error();
        int result = SSL_write(connection, bytes + sent, static_cast<int>(length - sent));
        if (result > 0) {
            sent += static_cast<uint32_t>(result);
            continue;
        }
        const int error = SSL_get_error(connection, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            auto ready = WaitReady(error == SSL_ERROR_WANT_WRITE);
            if (ready.IsFailed())
                return IoResult::Failed(ready.TakeFailure(), sent);
            continue;
        }
        if (error == SSL_ERROR_ZERO_RETURN && SSL_get_shutdown(connection) == SSL_RECEIVED_SHUTDOWN)
            result = 0;
        // The queue's text goes into the failure first, then into the log.
        Failure failure = DescribeSslError(result, error);
        LogMessage(kLogLevelError, kRtmpLogCategories, "RTMP: %s", failure.GetMessage());
        return IoResult::Failed(std::move(failure), sent);
    }
    return IoResult::Success(sent);
}

IoResult TlsRtmpSocket::Read(void* buffer, uint32_t length)
{
    if (connection == nullptr)
        return IoResult::Failed(Failure(0, "Cannot read from TLS socket. The socket has been disconnected."), 0);
    if (length == 0)
        return IoResult::Failed(DescribeSslError(0, 0), 0);
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t received = TakeBuffered(bytes, length);
    while (received < length) {
        uint32_t capacity = 0;
        uint8_t* target = ReceiveTarget(bytes + received, length - received, capacity);
        ERR_clear_error();
        int result = SSL_read(connection, target, static_cast<int>(std::min<uint32_t>(capacity, INT32_MAX)));
        if (result > 0) {
            received += Deliver(target, static_cast<uint32_t>(result), bytes + received, length - received);
            continue;
        }
        const int error = SSL_get_error(connection, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            auto ready = WaitReady(error == SSL_ERROR_WANT_WRITE);
            if (ready.IsFailed())
                return IoResult::Failed(ready.TakeFailure(), received);
            continue;
        }
        if (error == SSL_ERROR_ZERO_RETURN && SSL_get_shutdown(connection) == SSL_RECEIVED_SHUTDOWN)
            result = 0;
        Failure failure = DescribeSslError(result, error);
        LogMessage(kLogLevelError, kRtmpLogCategories, "RTMP: %s", failure.GetMessage());
        return IoResult::Failed(std::move(failure), received);
    }
    return IoResult::Success(received);
}

bool TlsRtmpSocket::WaitReadable(uint32_t milliseconds)
{
    if (connection == nullptr)
        return false;
    if (HasBuffered() || SSL_pending(connection) > 0)
        return true;
    return PollReadable(milliseconds);
}

void TlsRtmpSocket::Close()
{
    if (connection != nullptr) {
        ERR_clear_error();
        int result = SSL_shutdown(connection);
        if (result == 0)
            result = SSL_shutdown(connection);
        if (result <= 0 && ERR_peek_error() != 0)
            LogSslErrors(nullptr);
        ERR_clear_error();
    }
    CloseHandle();
    if (connection != nullptr) {
        SSL_free(connection);
        connection = nullptr;
    }
    if (context != nullptr) {
        SSL_CTX_free(context);
        context = nullptr;
    }
}

Failure DescribeSslError(int result, int errorCode)
{
    std::string text;
    auto queueText = [] {
        std::string joined;
        for (const auto& line : TakeSslErrors())
            joined += line + "\\r\\n";
        return joined;
    };
    switch (errorCode) {
    case SSL_ERROR_NONE:
        text = "SSL_ERROR_NONE";
        break;
    case SSL_ERROR_SSL:
        text = queueText();
        break;
    case SSL_ERROR_WANT_READ:
        text = "SSL_ERROR_WANT_READ";
        break;
    case SSL_ERROR_WANT_WRITE:
        text = "SSL_ERROR_WANT_WRITE";
        break;
    case SSL_ERROR_WANT_X509_LOOKUP:
        text = "SSL_ERROR_WANT_X509_LOOKUP";
        break;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            if (result == 0)
                text = "SSL_ERROR_SYSCALL - An EOF was observed that violates the protocol.";
            else if (result == -1)
                text = "SSL_ERROR_SYSCALL - The underlying BIO reported an I/O error.";
            else
                text = "SSL_ERROR_SYSCALL - Unknown error " + std::to_string(result) + ".";
        } else {
            text = queueText();
        }
        break;
    case SSL_ERROR_ZERO_RETURN:
        text = "SSL_ERROR_ZERO_RETURN";
        break;
    case SSL_ERROR_WANT_CONNECT:
        text = "SSL_ERROR_WANT_CONNECT";
        break;
    case SSL_ERROR_WANT_ACCEPT:
        text = "SSL_ERROR_WANT_ACCEPT";
        break;
    default:
        break;
    }
    if (text.empty())
        text = "Unknown SSL_ERROR code";
    Failure failure{std::string(text)};
    failure.SetCode(errorCode);
    return failure;
}

MaybeType<Failure, std::unique_ptr<RtmpSocket>> CreateTlsRtmpSocket(
    int socket, const std::vector<x509_st*>& certificates, const std::string& host)
{
    auto fail = [socket](const char* message) -> MaybeType<Failure, std::unique_ptr<RtmpSocket>> {
        LogSslErrors(message);
        ::close(socket);
        return Failure(message);
    };
    ERR_clear_error();
    const SSL_METHOD* method = TLS_client_method();
    if (method == nullptr)
        return fail("RTMP: SSLv23_client_method() failed:");
    SSL_CTX* context = SSL_CTX_new(method);
    if (context == nullptr)
        return fail("RTMP: SSL_CTX_new() failed:");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_SSLv3);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    for (x509_st* certificate : certificates)
        AddCertificateToContextStore(context, certificate);
    SSL* connection = SSL_new(context);
    if (connection == nullptr) {
        SSL_CTX_free(context);
        return fail("RTMP: SSL_new() failed:");
    }
    X509_VERIFY_PARAM* parameters = SSL_get0_param(connection);
    X509_VERIFY_PARAM_set_hostflags(parameters, 0);
    in_addr address4{};
    in6_addr address6{};
    const bool isAddress = inet_pton(AF_INET, host.c_str(), &address4) == 1 ||
                           inet_pton(AF_INET6, host.c_str(), &address6) == 1;
    if (isAddress) {
        // A certificate names an address in its IP entries, and SNI never carries one.
        X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), 0);
        SSL_set_tlsext_host_name(connection, host.c_str());
    }
    SSL_set_fd(connection, socket);
    SSL_set_mode(connection, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY);
    SSL_set_connect_state(connection);
    return std::unique_ptr<RtmpSocket>(new TlsRtmpSocket(socket, context, connection));
}

// --- Connecting ------------------------------------------------------------------------------

namespace {

struct Resolution {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    sockaddr_in address{};
};

}  // namespace

MaybeType<Failure, int> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs)
{
    const double deadline = GetSteadyTimeMs() + timeoutMs;
    const std::string endpoint = "Failed to resolve the endpoint " + host + ":" + std::to_string(port);

    // The resolver has no time limit of its own: it runs on a thread of its own, which is left to
    // finish alone when the deadline passes first.
    auto resolution = std::make_shared<Resolution>();
    std::thread([resolution, host, port] {
        sockaddr_in address{};
        const int error = ResolveIPv4Address(address, host.c_str(), port);
        std::lock_guard guard(resolution->lock);
        resolution->error = error;
        resolution->address = address;
        resolution->finished = true;
        resolution->done.notify_all();
    }).detach();
    sockaddr_in address{};
    {
        std::unique_lock guard(resolution->lock);
        if (!resolution->done.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                       [&] { return resolution->finished; }))
            return Failure::FromPlatformError(ETIMEDOUT, endpoint);
        if (resolution->error != 0)
            return Failure::FromPlatformError(resolution->error, endpoint);
        address = resolution->address;
    }

    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0)
        return Failure::FromLastError("Failed to create a socket");
    const int noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    auto fail = [socket](int error) -> MaybeType<Failure, int> {
        ::close(socket);
        return Failure::FromPlatformError(error, "Failed to connect with socket");
    };
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return fail(errno);
        for (;;) {
            const int remaining = RemainingMs(deadline);
            if (remaining == 0)
                return fail(ETIMEDOUT);
            pollfd entry{socket, POLLOUT, 0};
            const int count = ::poll(&entry, 1, remaining);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return fail(errno);
            if (count > 0)
                break;
        }
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0)
            return fail(error);
    }
    return socket;
}

bool IsLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "::1")
        return true;
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// --- Handshake -------------------------------------------------------------------------------

namespace {

void PutU32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t GetU32(const uint8_t* in)
{
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

uint32_t SteadyTime32()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(GetSteadyTimeMs()));
}

MaybeType<Failure, void> FromIo(IoResult result)
{
    if (!result.ok)
        return std::move(result.failure);
    return {};
}

struct Span {
    void* data;
    uint32_t size;
};

// Writes (or reads) the spans in order, each with its own call; the first failure ends it.
MaybeType<Failure, void> WriteSpans(RtmpSocket& socket, std::initializer_list<Span> spans)
{
    for (const auto& span : spans)
        if (auto written = FromIo(socket.Write(span.data, span.size)); written.IsFailed())
            return written;
    return {};
}

MaybeType<Failure, void> ReadSpans(RtmpSocket& socket, std::initializer_list<Span> spans)
{
    for (const auto& span : spans)
        if (auto read = FromIo(socket.Read(span.data, span.size)); read.IsFailed())
            return read;
    return {};
}

}  // namespace

MaybeType<Failure, void> PerformClientHandshake(RtmpSocket& socket)
{
    constexpr size_t kRandomSize = 1528;
    uint8_t version = 3;
    uint8_t times[8];
    const uint32_t c1Time = SteadyTime32();
    PutU32(times, c1Time);
    PutU32(times + 4, 0);
    std::vector<uint8_t> c1Random(kRandomSize);
    std::random_device device;
    std::mt19937 generator(device());
    for (size_t i = 0; i < kRandomSize; i += 4) {
        const uint32_t value = generator();
        for (size_t k = 0; k < 4 && i + k < kRandomSize; ++k)
            c1Random[i + k] = static_cast<uint8_t>(value >> (8 * k));
    }

    if (auto written = WriteSpans(socket, {{&version, 1}, {times, 4}, {times + 4, 4}, {c1Random.data(), kRandomSize}});
        written.IsFailed())
        return written;

    uint8_t s0 = 0;
    uint8_t s1Times[8];
    std::vector<uint8_t> s1Random(kRandomSize);
    if (auto read = ReadSpans(socket, {{&s0, 1}, {s1Times, 8}, {s1Random.data(), kRandomSize}}); read.IsFailed())
        return read;
    if (s0 != 3)
        return Failure("Unexpected version (" + std::to_string(static_cast<int8_t>(s0)) + ") in RTMP handshake.");

    uint8_t c2Times[8];
    std::memcpy(c2Times, s1Times, 4);
    PutU32(c2Times + 4, SteadyTime32());
    if (auto written = WriteSpans(socket, {{c2Times, 4}, {c2Times + 4, 4}, {s1Random.data(), kRandomSize}});
        written.IsFailed())
        return written;

    uint8_t s2Times[8];
    std::vector<uint8_t> s2Random(kRandomSize);
    if (auto read = ReadSpans(socket, {{s2Times, 8}, {s2Random.data(), kRandomSize}}); read.IsFailed())
        return read;
    if (s2Random != c1Random || GetU32(s2Times) != c1Time)
        return Failure(0, "Handshake response was invalid");
    return {};
}

}  // namespace Vesk::RTMP
