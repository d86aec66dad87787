// The built back-end executable run end to end: an install folder with a copy of the executable,
// runs started in it with a private environment, the wait for the lockfile and the local API, the
// requests of a test through curl, a stop with SIGTERM and a bounded wait, and the logs.
//
//   TempDir dir;
//   dir.WriteFile("system.yaml", ...);
//   ClientInstall install(dir.Path());
//   ClientProcess run(install, {"--headless", "--remoting-auth-token=T0k3n"});
//   ASSERT_TRUE(run.WaitServing()) << run.Output();
//   EXPECT_EQ(Curl("-u vesk:T0k3n " + run.BaseUrl() + "/veskclient/app-port").status, 200);
//   EXPECT_EQ(run.Stop(), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace Vesk::Testing {

// The path of a file of the build tree ("app/OmbrelClient").
std::string BuiltFile(const std::string& relativePath);

// The answer of one curl run: the HTTP status (0 when none came) and what curl wrote to its
// standard output (the body, with the head first when "-i" was asked for).
struct CurlAnswer {
    int status = 0;
    std::string body;
};

// Runs "curl -s -k --max-time 10 <arguments>" through the shell (the arguments are shell words,
// quoted by the test) and returns its answer.
CurlAnswer Curl(const std::string& arguments);

// An install folder: the executable copied in as "OmbrelClient", the test's own files beside it.
class ClientInstall {
public:
    // Copies the executable (by default the build's back end) into the folder, which must exist.
    explicit ClientInstall(std::string folder, const std::string& executable = BuiltFile("app/OmbrelClient"));

    const std::string& Folder() const { return folder_; }
    std::string operator/(const std::string& name) const { return folder_ + "/" + name; }

    // The lockfile's text ("name:pid:port:password:protocol"); empty while there is none.
    std::string Lockfile() const;
    // The file logs under "Logs", one after the other; only the names ending in the extension
    // when one is given (".log").
    std::string Logs(const std::string& extension = {}) const;
    // The file log of one run: its name holds "_<pid>_" (trace files, "*.json", are left out).
    std::string RunLog(pid_t pid) const;

private:
    std::string folder_;
};

struct ClientRunOptions {
    ClientRunOptions() = default;
    ClientRunOptions(std::string output) : outputName(std::move(output)) {}  // NOLINT: {"first.txt"}

    // Standard output and error go to this file of the install folder.
    std::string outputName = "output.txt";
    // Set in the child's environment on top of HOME (the install folder) and XDG_DATA_HOME
    // ("<install>/data").
    std::vector<std::pair<std::string, std::string>> environment;
};

// One run of the install's executable, started by the constructor in the install folder. A run
// still going when this is destroyed is killed and reaped.
class ClientProcess {
public:
    ClientProcess(const ClientInstall& install, const std::vector<std::string>& arguments,
                  ClientRunOptions options = {});
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // Waits until the lockfile names an https server (of this run when ofThisRun, else of any),
    // then until the local API answers at all. False after the deadline.
    bool WaitServing(std::chrono::milliseconds deadline = std::chrono::seconds(30), bool ofThisRun = true);
    // The lockfile's fields as WaitServing last read them, its port and "https://127.0.0.1:<port>".
    const std::vector<std::string>& LockfileFields() const { return lockfileFields_; }
    std::string Port() const;
    std::string BaseUrl() const { return "https://127.0.0.1:" + Port(); }

    // Sends a signal to a run that has not been reaped.
    void Signal(int signal) const;
    // Waits for the end of the run: its exit code, -1 when a signal ended it, -2 when it still ran
    // at the deadline (it is killed then). Once reaped, later calls give the same answer.
    int WaitExit(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // As WaitExit, with the raw wait status (WIFSIGNALED, ...); -1 after the deadline.
    int WaitStatus(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // SIGTERM, then WaitExit with the deadline.
    int Stop(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // The run's standard output and error.
    std::string Output() const;

private:
    const ClientInstall& install_;
    std::string outputPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool timedOut_ = false;
    int status_ = 0;
    std::vector<std::string> lockfileFields_;
};

}  // namespace Vesk::Testing
