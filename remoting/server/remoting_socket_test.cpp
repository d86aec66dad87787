// The server's socket layer on 127.0.0.1.
#include "remoting/server/remoting_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-support/wait.h"

namespace Vesk {
namespace {

TEST(RemotingSocketTest, AcceptedConnectionsSendWithoutDelay)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char* failedCall = nullptr;
    int error = 0;
    const SocketHandle listener = CreateBoundSocket(address, failedCall, error);
    ASSERT_NE(listener, kInvalidSocket) << failedCall << " " << error;
    ASSERT_EQ(ListenOnSocket(listener, 4), 0);
    const sockaddr_in bound = GetSocketAddress(listener);

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&bound), sizeof(bound)), 0);
    SocketHandle accepted = kInvalidSocket;
    ASSERT_TRUE(Testing::WaitFor([&] {
        sockaddr_in peer{};
        accepted = AcceptConnection(listener, peer, error);
        return accepted != kInvalidSocket;
    }, std::chrono::seconds(5)));

    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(::getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    ::close(accepted);
    ::close(client);
    ::close(listener);
}

// The wait set follows the entries of each wait: what is asked for, sockets leaving and coming back
// to the list, a closed socket whose number comes back, and a peer's hang-up.
TEST(RemotingSocketTest, WaitSetReportsWhatEachWaitAsksFor)
{
    int first[2];
    int second[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, second), 0);
    SocketWaitSet waitSet;
    auto entry = [](int socket, bool read, bool write) {
        SocketWaitEntry made;
        made.socket = socket;
        made.wantRead = read;
        made.wantWrite = write;
        return made;
    };
    // Flags of each entry after a wait: r(eadable) w(ritable) f(ailed) or '-'.
    auto wait = [&](std::vector<SocketWaitEntry> entries, int timeoutMs, int expectedReady) {
        int error = 0;
        EXPECT_EQ(waitSet.Wait(entries, timeoutMs, error), expectedReady);
        EXPECT_EQ(error, 0);
        std::string flags;
        for (const SocketWaitEntry& waited : entries) {
            flags += waited.readable ? 'r' : '-';
            flags += waited.writable ? 'w' : '-';
            flags += waited.failed ? 'f' : '-';
            flags += ' ';
        }
        return flags;
    };

    EXPECT_EQ(wait({entry(first[0], true, false), entry(second[0], true, false)}, 0, 0), "--- --- ");
    EXPECT_EQ(wait({entry(first[0], true, true), entry(second[0], true, false)}, 0, 1), "-w- --- ");
    ASSERT_EQ(::write(second[1], "x", 1), 1);
    EXPECT_EQ(wait({entry(first[0], true, false), entry(second[0], true, false)}, 1000, 1), "--- r-- ");
    // Left out of one wait, the socket is not reported; listed again, it is.
    EXPECT_EQ(wait({entry(first[0], true, false)}, 0, 0), "--- ");
    EXPECT_EQ(wait({entry(first[0], true, false), entry(second[0], true, false)}, 0, 1), "--- r-- ");

    // A socket closed while watched, and a new socket given the same number.
    const int reused = first[0];
    waitSet.Forget(first[0]);
    ::close(first[0]);
    ::close(first[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
    ASSERT_EQ(first[0], reused);
    ASSERT_EQ(::write(first[1], "y", 1), 1);
    EXPECT_EQ(wait({entry(first[0], true, false), entry(second[0], false, false)}, 1000, 1), "r-- --- ");

    // The peer's hang-up is reported to the reader.
    ::close(second[1]);
    EXPECT_EQ(wait({entry(second[0], true, false)}, 1000, 1), "r-f ");
    // A descriptor that is not open is reported as failed, without waiting.
    EXPECT_EQ(wait({entry(second[1], true, false)}, 1000, 1), "r-f ");

    ::close(first[0]);
    ::close(first[1]);
    ::close(second[0]);
}

}  // namespace
}  // namespace Vesk
