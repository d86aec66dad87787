// Recovery of a lost launcher client over the private socket: the message format, the stand-in
// reporting its port and token, refusals, foreign peers and cancellation.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "app/launcher/direct_launch.h"
#include "app/launcher/testing/hand_off_fixture.h"

namespace Vesk::Client {
namespace {

using Testing::HandOffFixture;

TEST(RecoveryMessageTest, ParsesPortAndToken)
{
    struct Case {
        std::string message;
        bool keepEmpty;
        int code;  // 0: parsed
        uint16_t port;
        std::string tokenOrMessage;
    };
    const Case cases[] = {
        {"7345:tok", true, 0, 7345, "tok"},
        {"7345:tok:extra", true, 0, 7345, "tok"},
        {" +80:t", true, 0, 80, "t"},
        {"7345", true, 304, 0, "Response from external client is an invalid format (1 parts, '7345')"},
        {"0:t", true, 304, 0, "Provided port is out of range (0)"},
        {"65536:t", true, 304, 0, "Provided port is out of range (65536)"},
        {"99999999999999999999:t", true, 304, 0, "Provided port is out of range (9223372036854775807)"},
        {"7345:", true, 304, 0, "Provided auth token is empty"},
        {"7345:", false, 304, 0, "Response from external client is an invalid format (1 parts, '7345:')"},
        {"::7345::tok:", false, 0, 7345, "tok"},
        {std::string("7345:tok\0junk", 13), false, 0, 7345, "tok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + (c.keepEmpty ? " (process)" : " (library)"));
        RecoveryOutcome outcome = ParseRecoveryMessage(c.message, c.keepEmpty);
        if (c.code == 0) {
            ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
            EXPECT_EQ(outcome->first, c.port);
            EXPECT_EQ(outcome->second, c.tokenOrMessage);
        } else {
            ASSERT_TRUE(outcome.IsFailed());
            EXPECT_EQ(outcome.GetFailure().GetCode(), c.code);
            EXPECT_EQ(std::string(outcome.GetFailure().GetMessage()), c.tokenOrMessage);
        }
    }
}

struct RecoveryFixture : HandOffFixture {
    RecoveryFixture() : HandOffFixture("install: {veskclient-upgrade: {recovery-successes: 2}}\n")
    {
        launcher = InstallFakeLauncher();
        WriteInstallsFile(R"({"vjc_beta": ")" + launcher + R"("})");
    }
    std::string launcher;
};

TEST(RecoveryTest, RestartedLauncherReportsItsPortAndToken)
{
    RecoveryFixture fixture;
    fixture.dir.WriteFile("launcher/VeskClient.reply", "7345:new-token:ignored");
    auto launch = fixture.MakeDirectLaunch();
    ASSERT_TRUE(launch->Configure({"--allow-multiple-clients"}));
    RecoveryOutcome outcome = launch->Recover([] { return false; });
    ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
    EXPECT_EQ(outcome->first, 7345);
    EXPECT_EQ(outcome->second, "new-token");

    const auto recorded = HandOffFixture::RecordedArguments(fixture.launcher);
    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(recorded[recorded.size() - 2], "--attach-session-pid=" + std::to_string(::getpid()));
    EXPECT_EQ(recorded.back(), "--allow-multiple-clients");
    EXPECT_EQ(launch->RecoverySuccesses(), 3);
    EXPECT_NE(fixture.LocalSettingsText().find("recovery-successes: 3"), std::string::npos);
    const auto events = fixture.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.at("result"), "Recovered");
    EXPECT_EQ(events[0].second.at("recovery_total"), "3");
    // The socket goes with the attempt.
    EXPECT_FALSE(std::filesystem::exists(fixture.dir / "run/vesk-recovery-ombrel_game"));
}

TEST(RecoveryTest, FailuresAreCountedAndReported)
{
    struct Case {
        const char* name;
        bool silent;
        bool launcherMissing;
        int code;
        std::string messageStart;
    };
    const Case cases[] = {
        {"connects and closes without writing", true, false, 303, "System error"},
        {"launcher cannot start", false, true, 301, "Launch result 105 (NoVeskClientInstallsForEnv) recovering"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecoveryFixture fixture;
        if (c.silent)
            fixture.dir.WriteFile("launcher/VeskClient.silent", "");
        if (c.launcherMissing)
            fixture.WriteInstallsFile("{}");
        auto launch = fixture.MakeDirectLaunch();
        ASSERT_TRUE(launch->Configure({}));
        RecoveryOutcome outcome = launch->Recover([] { return false; });
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_EQ(outcome.GetFailure().GetCode(), c.code);
        EXPECT_EQ(std::string(outcome.GetFailure().GetMessage()).rfind(c.messageStart, 0), 0u)
            << outcome.GetFailure().GetMessage();
        EXPECT_EQ(launch->RecoveryFailures(), 1);
        const auto events = fixture.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].second.at("result"), "failed");
        EXPECT_EQ(events[0].second.at("failure_code"), std::to_string(c.code));
    }
}

TEST(RecoveryTest, RefusalsCountNothing)
{
    struct Case {
        const char* name;
        std::string local;
        std::vector<std::string> arguments;
        bool configure;
        std::string message;
    };
    const Case cases[] = {
        {"not configured", "install: {}\n", {}, false,
         "This application is not configured to interact with Vesk Client"},
        {"switched off by option", "install: {}\n", {"--veskclient-disable-recovery"}, true, "Recovery is disabled"},
        {"switched off by setting", "install: {veskclient-upgrade: {disable-recovery: true}}\n", {}, true,
         "Recovery is disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandOffFixture fixture(c.local);
        auto launch = fixture.MakeDirectLaunch();
        if (c.configure) {
            ASSERT_TRUE(launch->Configure(c.arguments));
        }
        RecoveryOutcome outcome = launch->Recover([] { return false; });
        ASSERT_TRUE(outcome.IsFailed());
        EXPECT_EQ(outcome.GetFailure().GetCode(), 0);
        EXPECT_EQ(std::string(outcome.GetFailure().GetMessage()), c.message);
        EXPECT_EQ(launch->RecoveryFailures(), 0);
        EXPECT_TRUE(fixture.Events().empty());
    }
}

// Connects to the socket from this process and sends the message.
bool ConnectAndSend(const std::string& path, const std::string& message)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::send(descriptor, message.data(), message.size(), 0) == static_cast<ssize_t>(message.size());
    ::close(descriptor);
    return ok;
}

TEST(RecoveryChannelTest, CancellationEndsTheWaitPromptly)
{
    HandOffFixture fixture;
    std::atomic<bool> cancelled{false};
    CancelPredicate cancel = [&cancelled] { return cancelled.load(); };
    LocalSocketRecoveryChannel channel(cancel, fixture.dir / "run");
    ASSERT_FALSE(channel.Create("product").IsFailed());
    struct stat status {};
    ASSERT_EQ(::lstat(channel.SocketPath().c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));

    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        cancelledAt = std::chrono::steady_clock::now();
        cancelled = true;
    });
    MaybeType<Failure, void> accepted = channel.AcceptConnection();
    const auto returnedAt = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_TRUE(accepted.IsFailed());
    EXPECT_EQ(accepted.GetFailure().GetCode(), 0);
    EXPECT_STREQ(accepted.GetFailure().GetMessage(), "Cancelled while connecting");
    // One wait of 50 ms at most, with room for a loaded machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - cancelledAt).count(), 70 + 100);
}

TEST(RecoveryChannelTest, PeersOtherThanTheStartedLauncherAreRefused)
{
    HandOffFixture fixture;
    std::atomic<bool> cancelled{false};
    CancelPredicate cancel = [&cancelled] { return cancelled.load(); };
    LocalSocketRecoveryChannel channel(cancel, fixture.dir / "run");
    ASSERT_FALSE(channel.Create("product").IsFailed());
    // The expected process is a child of this test, which this test does not descend from.
    const pid_t other = ::fork();
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "10", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(other, 0);
    channel.ExpectPeer(other);
    std::thread foreign([&] {
        ConnectAndSend(channel.SocketPath(), "1:spoofed");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    MaybeType<Failure, void> accepted = channel.AcceptConnection();
    foreign.join();
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    ASSERT_TRUE(accepted.IsFailed());
    EXPECT_STREQ(accepted.GetFailure().GetMessage(), "Cancelled while connecting");
}

TEST(RecoveryChannelTest, MessageSizeLimits)
{
    struct Case {
        size_t size;
        bool accepted;
    };
    for (const Case& c : {Case{1024, true}, Case{1025, false}}) {
        SCOPED_TRACE(c.size);
        HandOffFixture fixture;
        CancelPredicate cancel = [] { return false; };
        LocalSocketRecoveryChannel channel(cancel, fixture.dir / "run");
        ASSERT_FALSE(channel.Create("product").IsFailed());
        channel.ExpectPeer(::getpid());
        std::thread client([&] { ConnectAndSend(channel.SocketPath(), std::string(c.size, '7')); });
        ASSERT_FALSE(channel.AcceptConnection().IsFailed());
        MaybeType<Failure, std::string> message = channel.ReadMessage();
        client.join();
        EXPECT_EQ(message.IsFailed(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(message->size(), c.size);
        }
        else
            EXPECT_NE(std::string(message.GetFailure().GetMessage()).find("invalid message size (1025)"),
                      std::string::npos);
    }
}

TEST(RecoveryChannelTest, RefusesNamesAndFoldersThatAreNotPrivate)
{
    HandOffFixture fixture;
    CancelPredicate cancel = [] { return false; };
    {
        LocalSocketRecoveryChannel channel(cancel, fixture.dir / "run");
        EXPECT_TRUE(channel.Create("../escape").IsFailed());
    }
    ::chmod((fixture.dir / "run").c_str(), 0755);
    LocalSocketRecoveryChannel channel(cancel, fixture.dir / "run");
    MaybeType<Failure, void> created = channel.Create("product");
    ASSERT_TRUE(created.IsFailed());
    EXPECT_EQ(std::string(created.GetFailure().GetMessage()).rfind("System error 13 while creating named pipe", 0), 0u)
        << created.GetFailure().GetMessage();
}

TEST(RecoveryTest, LibraryPathRecoversThroughTheSameSocket)
{
    HandOffFixture fixture;
    auto kzv = fixture.MakeKzv();
    ASSERT_TRUE(kzv->Configure({}));
    const std::string socketPath = RecoverySocketPath(fixture.dir / "run", "ombrel_game");
    std::vector<std::string> received;
    std::thread reporter;
    kzv->SetLibraryLauncher([&](const Arguments& arguments) {
        received = arguments;
        reporter = std::thread([socketPath] { ConnectAndSend(socketPath, ":8080::tok"); });
        return LibraryLaunchError{};
    });
    RecoveryOutcome outcome = kzv->Recover([] { return false; });
    if (reporter.joinable())
        reporter.join();
    ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().GetMessage();
    EXPECT_EQ(outcome->first, 8080);
    EXPECT_EQ(outcome->second, "tok");
    EXPECT_EQ(received, (std::vector<std::string>{"--attach-session-pid=" + std::to_string(::getpid())}));
}

}  // namespace
}  // namespace Vesk::Client
