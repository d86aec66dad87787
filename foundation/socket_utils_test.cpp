#include "foundation/socket_utils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace Vesk {
namespace {

// A listening loopback socket on an ephemeral port.
class Listener {
public:
    Listener()
    {
        descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        EXPECT_EQ(bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(descriptor, 4), 0);
        socklen_t length = sizeof(address);
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(descriptor); }

    int descriptor = -1;
    unsigned port = 0;
};

// A connected pair over loopback: a client made by the helpers and the accepted peer.
struct Connection {
    explicit Connection(const Listener& listener)
    {
        sockaddr_in address{};
        EXPECT_EQ(ResolveIPv4Address(address, "127.0.0.1", listener.port), 0);
        client = CreateTcpSocket();
        EXPECT_NE(client, kInvalidSocket);
        EXPECT_TRUE(ConnectSocket(client, address));
        server = accept4(listener.descriptor, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(server, 0);
    }
    ~Connection()
    {
        if (client != kInvalidSocket)
            CloseSocket(client);
        if (server >= 0)
            close(server);
    }
    SocketHandle client = kInvalidSocket;
    int server = -1;
};

TEST(SocketUtilsTest, StartupAndCleanupSucceed)
{
    EXPECT_EQ(StartupWinsock(), 0);
    EXPECT_TRUE(CleanupWinsock());
}

TEST(SocketUtilsTest, ResolvesLocalhostToIPv4Loopback)
{
    sockaddr_in address{};
    ASSERT_EQ(ResolveIPv4Address(address, "localhost", 8443), 0);
    EXPECT_EQ(address.sin_family, AF_INET);
    EXPECT_EQ(ntohs(address.sin_port), 8443);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(SocketUtilsTest, AddressesResolveAsTheSystemResolverGivesThem)
{
    // Dotted addresses take a path of their own; every form gives what getaddrinfo gives.
    for (const char* host : {"127.0.0.1", "10.1.2.3", "255.255.255.255", "0.0.0.0", "127.1", "0x7f.1", "localhost"}) {
        SCOPED_TRACE(host);
        addrinfo* results = nullptr;
        ASSERT_EQ(getaddrinfo(host, "8443", nullptr, &results), 0);
        sockaddr_in expected{};
        for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET) {
                std::memcpy(&expected, entry->ai_addr, sizeof(expected));
                break;
            }
        }
        freeaddrinfo(results);
        sockaddr_in address{};
        std::memset(&address, 0x5A, sizeof(address));
        ASSERT_EQ(ResolveIPv4Address(address, host, 8443), 0);
        EXPECT_EQ(std::memcmp(&address, &expected, sizeof(address)), 0);
    }
}

TEST(SocketUtilsTest, IPv6OnlyHostGivesHostNotFoundAndLeavesOutputAlone)
{
    sockaddr_in address{};
    std::memset(&address, 0x5A, sizeof(address));
    EXPECT_EQ(ResolveIPv4Address(address, "::1", 80), kHostNotFound);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    for (size_t i = 0; i < sizeof(address); ++i)
        EXPECT_EQ(bytes[i], 0x5A);
}

TEST(SocketUtilsTest, UnresolvableNameReturnsResolverError)
{
    sockaddr_in address{};
    EXPECT_NE(ResolveIPv4Address(address, "no-such-host.invalid", 80), 0);
}

TEST(SocketUtilsTest, CreatedSocketIsNotInherited)
{
    const SocketHandle socket = CreateTcpSocket();
    ASSERT_NE(socket, kInvalidSocket);
    EXPECT_TRUE(fcntl(socket, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(CloseSocket(socket));
    EXPECT_FALSE(CloseSocket(socket));
}

TEST(SocketUtilsTest, ConnectToClosedPortFails)
{
    unsigned port = 0;
    {
        Listener listener;
        port = listener.port;
    }
    sockaddr_in address{};
    ASSERT_EQ(ResolveIPv4Address(address, "127.0.0.1", port), 0);
    const SocketHandle socket = CreateTcpSocket();
    EXPECT_FALSE(ConnectSocket(socket, address));
    CloseSocket(socket);
}

TEST(SocketUtilsTest, WaitSocketReadableSeesDataAndEndOfStream)
{
    Listener listener;
    Connection connection(listener);

    EXPECT_FALSE(WaitSocketReadable(connection.client, 0));
    ASSERT_EQ(SendOnSocket(connection.server, "hi", 2), 2);
    EXPECT_TRUE(WaitSocketReadable(connection.client, 5000));
    char buffer[4];
    EXPECT_EQ(recv(connection.client, buffer, sizeof(buffer), 0), 2);

    close(connection.server);
    connection.server = -1;
    EXPECT_TRUE(WaitSocketReadable(connection.client, 5000));
}

TEST(SocketUtilsTest, WaitSocketReadableSeesPendingConnection)
{
    Listener listener;
    EXPECT_FALSE(WaitSocketReadable(listener.descriptor, 0));
    Connection connection(listener);  // accepts, so the listener is drained again
    EXPECT_FALSE(WaitSocketReadable(listener.descriptor, 0));

    sockaddr_in address{};
    ASSERT_EQ(ResolveIPv4Address(address, "127.0.0.1", listener.port), 0);
    const SocketHandle second = CreateTcpSocket();
    ASSERT_TRUE(ConnectSocket(second, address));
    EXPECT_TRUE(WaitSocketReadable(listener.descriptor, 5000));
    CloseSocket(second);
}

TEST(SocketUtilsTest, WaitSocketReadableHonoursTimeout)
{
    Listener listener;
    Connection connection(listener);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitSocketReadable(connection.client, 150));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

TEST(SocketUtilsTest, WaitSocketReadableOnClosedDescriptorIsFalse)
{
    const SocketHandle socket = CreateTcpSocket();
    CloseSocket(socket);
    EXPECT_FALSE(WaitSocketReadable(socket, 0));
}

TEST(SocketUtilsTest, SendToClosedPeerReportsErrorInsteadOfSignal)
{
    // With the default action a SIGPIPE would end the test process.
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fallback, &previous);

    Listener listener;
    Connection connection(listener);
    close(connection.server);
    connection.server = -1;

    // The first send may still be accepted; a later one hits the reset connection.
    const char payload[1024] = {};
    ssize_t result = 0;
    for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
        result = SendOnSocket(connection.client, payload, sizeof(payload));
        if (result >= 0)
            WaitSocketReadable(connection.client, 10);
    }
    const int error = errno;
    sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_LT(result, 0);
    errno = error;
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << std::strerror(errno);
}

TEST(EventHandleTest, ManualResetStaysSignalledUntilReset)
{
    const SharedEventHandle event = CreateEventHandle(true, false);
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForHandle(event, 0), kWaitTimeout);
    EXPECT_TRUE(SignalEvent(event));
    EXPECT_EQ(WaitForHandle(event, 0), kWaitObject0);
    EXPECT_EQ(WaitForHandle(event, 0), kWaitObject0);
    EXPECT_TRUE(event->Reset());
    EXPECT_EQ(WaitForHandle(event, 0), kWaitTimeout);
}

TEST(EventHandleTest, AutoResetReleasesOneWait)
{
    const SharedEventHandle event = CreateEventHandle(false, true);
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForHandle(event, 0), kWaitObject0);
    EXPECT_EQ(WaitForHandle(event, 0), kWaitTimeout);
    SignalEvent(event);
    SignalEvent(event);
    EXPECT_EQ(WaitForHandle(event, 0), kWaitObject0);
    EXPECT_EQ(WaitForHandle(event, 0), kWaitTimeout);
}

TEST(EventHandleTest, WaitWakesWhenAnotherThreadSignals)
{
    const SharedEventHandle event = CreateEventHandle(false, false);
    std::thread signaller([event] { SignalEvent(event); });
    EXPECT_EQ(WaitForHandle(event, 10000), kWaitObject0);
    signaller.join();
}

TEST(EventHandleTest, EmptyHandleFails)
{
    EXPECT_FALSE(SignalEvent(SharedEventHandle()));
    EXPECT_EQ(WaitForHandle(SharedEventHandle(), 0), kWaitFailed);
}

TEST(EventHandleTest, LastCopyClosesTheDescriptor)
{
    SharedEventHandle event = CreateEventHandle(true, false);
    const int descriptor = event->Descriptor();
    SharedEventHandle copy = event;
    event.reset();
    EXPECT_NE(fcntl(descriptor, F_GETFD), -1);
    copy.reset();
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
}

}  // namespace
}  // namespace Vesk
