// The server's socket layer on 127.0.0.1.
#include "remoting/server/remoting_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Vesk
