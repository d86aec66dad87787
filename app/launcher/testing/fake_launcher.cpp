// A stand-in for the launcher client in the hand-off tests. It writes its arguments, one a line,
// and then the variables it received in place of secret arguments ("VESK_ARG_..."), to
// "<its own path>.record" (written whole, then renamed into place). Started with a recovery socket
// in its environment, it connects to it and sends the content of "<its own path>.reply"; with
// "<its own path>.silent" present it connects and closes without writing.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    std::ostringstream record;
    for (int i = 1; i < argc; ++i)
        record << argv[i] << '\n';
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "VESK_ARG_", 9) == 0)
            record << "ENV " << *variable << '\n';
    {
        std::ofstream out(self + ".record.tmp", std::ios::binary | std::ios::trunc);
        out << record.str();
    }
    std::rename((self + ".record.tmp").c_str(), (self + ".record").c_str());

    const char* socketPath = std::getenv("VESK_RECOVERY_SOCKET");
    if (socketPath == nullptr)
        return 0;
    const int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof(address.sun_path) - 1);
    if (descriptor < 0 || ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return 2;
    if (!Exists(self + ".silent")) {
        const std::string reply = ReadWhole(self + ".reply");
        if (::send(descriptor, reply.data(), reply.size(), 0) < 0)
            return 3;
    }
    ::close(descriptor);
    return 0;
}
