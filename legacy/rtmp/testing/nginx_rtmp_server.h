// nginx with its RTMP module on 127.0.0.1, for the interoperability test and the benchmark.
#pragma once

#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test-support/temp_dir.h"
#include "test-support/wait.h"

extern char** environ;

namespace Vesk::RTMP::Testing {

constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

inline uint16_t FreePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

inline bool Accepts(uint16_t port)
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

// nginx in the foreground, stopped with the object. The application of the empty name is the one
// the client's connect command names (its "app" member is empty).
class NginxRtmp {
public:
    NginxRtmp()
    {
        const std::string nginx = std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "";
        if (nginx.empty() || !std::filesystem::exists(kModule))
            return;
        std::filesystem::create_directories(directory / "logs");
        port = FreePort();
        std::string text = "load_module ";
        text += kModule;
        text += ";\ndaemon off;\nmaster_process off;\npid ";
        text += directory / "nginx.pid";
        text += ";\nerror_log ";
        text += directory / "logs/error.log";
        text += " info;\nevents { worker_connections 64; }\nrtmp { server { listen 127.0.0.1:";
        text += std::to_string(port);
        text += "; application app { live on; } application \"\" { live on; } } }\n";
        config = directory.WriteFile("nginx.conf", text);
        std::vector<std::string> arguments = {nginx, "-p", directory.Path(), "-c", config};
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
        if (pid > 0 && !Vesk::Testing::WaitFor([this] { return Accepts(port); }))
            Stop();
    }
    ~NginxRtmp() { Stop(); }

    bool Running() const { return pid > 0; }
    uint16_t Port() const { return port; }

private:
    void Stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        if (!Vesk::Testing::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }))
            ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
        pid = -1;
    }

    Vesk::Testing::TempDir directory;
    std::string config;
    uint16_t port = 0;
    pid_t pid = -1;
};

}  // namespace Vesk::RTMP::Testing
