// Runs of the built back end for end-to-end tests; see client_process.h.
#include "test-support/client_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test-support/source_root.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"

extern char** environ;

namespace Vesk::Testing {

using namespace std::chrono_literals;

std::string BuiltFile(const std::string& relativePath)
{
    return BuildRoot() + "/" + relativePath;
}

CurlAnswer Curl(const std::string& arguments)
{
    const std::string command = "curl -s -k --max-time 10 -w '\\n%{http_code}' " + arguments;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, count);
        ::pclose(pipe);
    }
    CurlAnswer answer;
    const size_t newline = output.rfind('\n');
    if (newline != std::string::npos) {
        answer.status = std::atoi(output.c_str() + newline + 1);
        answer.body = output.substr(0, newline);
    }
    return answer;
}

ClientInstall::ClientInstall(std::string folder, const std::string& executable) : folder_(std::move(folder))
{
    const std::string target = folder_ + "/OmbrelClient";
    std::error_code error;
    if (!std::filesystem::copy_file(executable, target, std::filesystem::copy_options::overwrite_existing, error))
        throw std::runtime_error("cannot copy " + executable + " to " + target + ": " + error.message());
}

std::string ClientInstall::Lockfile() const
{
    return TempDir::ReadFile(folder_ + "/lockfile");
}

std::string ClientInstall::Logs(const std::string& extension) const
{
    std::string text;
    std::error_code error;
    for (auto walk = std::filesystem::recursive_directory_iterator(folder_ + "/Logs", error);
         !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        if (walk->is_regular_file() && (extension.empty() || walk->path().extension() == extension))
            text += TempDir::ReadFile(walk->path().string());
    }
    return text;
}

std::string ClientInstall::RunLog(pid_t pid) const
{
    const std::string marker = "_" + std::to_string(pid) + "_";
    std::error_code error;
    for (auto walk = std::filesystem::recursive_directory_iterator(folder_ + "/Logs", error);
         !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        if (walk->is_regular_file() && name.find(marker) != std::string::npos && !name.ends_with(".json"))
            return TempDir::ReadFile(walk->path().string());
    }
    return {};
}

ClientProcess::ClientProcess(const ClientInstall& install, const std::vector<std::string>& arguments,
                             ClientRunOptions options)
    : install_(install), outputPath_(install / options.outputName)
{
    // Everything the child needs is made before fork: only async-signal-safe calls run there.
    const std::string program = install / "OmbrelClient";
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::pair<std::string, std::string>> overrides{{"HOME", install.Folder()},
                                                                {"XDG_DATA_HOME", install / "data"}};
    overrides.insert(overrides.end(), options.environment.begin(), options.environment.end());
    std::vector<std::string> environmentTexts;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const auto& [name, value] : overrides)
            replaced = replaced || text.rfind(name + "=", 0) == 0;
        if (!replaced)
            environmentTexts.push_back(text);
    }
    for (const auto& [name, value] : overrides)
        environmentTexts.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (std::string& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string folder = install.Folder();

    pid_ = ::fork();
    if (pid_ == 0) {
        if (::chdir(folder.c_str()) != 0)
            _exit(127);
        const int fd = ::open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (fd < 0)
            _exit(127);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

ClientProcess::~ClientProcess()
{
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool ClientProcess::WaitServing(std::chrono::milliseconds deadline, bool ofThisRun)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    const std::string marker = ":" + std::to_string(pid_) + ":";
    const bool written = WaitFor(
        [&] {
            const std::string text = install_.Lockfile();
            if (text.find(":https") == std::string::npos || (ofThisRun && text.find(marker) == std::string::npos))
                return false;
            std::vector<std::string> fields;
            std::stringstream stream(text);
            for (std::string field; std::getline(stream, field, ':');)
                fields.push_back(field);
            if (fields.size() != 5)
                return false;
            lockfileFields_ = std::move(fields);
            return true;
        },
        deadline);
    if (!written)
        return false;
    // The lockfile is written before the local API listens: wait until it answers at all.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return WaitFor([&] { return Curl("-o /dev/null " + BaseUrl() + "/").status != 0; }, std::max(left, 1000ms), 50ms);
}

std::string ClientProcess::Port() const
{
    return lockfileFields_.size() == 5 ? lockfileFields_[2] : std::string();
}

void ClientProcess::Signal(int signal) const
{
    if (pid_ > 0 && !reaped_)
        ::kill(pid_, signal);
}

int ClientProcess::WaitStatus(std::chrono::milliseconds deadline)
{
    if (!reaped_) {
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline, 5ms)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            timedOut_ = true;
        }
        status_ = status;
        reaped_ = true;
    }
    return timedOut_ ? -1 : status_;
}

int ClientProcess::WaitExit(std::chrono::milliseconds deadline)
{
    const int status = WaitStatus(deadline);
    if (timedOut_)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ClientProcess::Stop(std::chrono::milliseconds deadline)
{
    Signal(SIGTERM);
    return WaitExit(deadline);
}

std::string ClientProcess::Output() const
{
    return TempDir::ReadFile(outputPath_);
}

}  // namespace Vesk::Testing
