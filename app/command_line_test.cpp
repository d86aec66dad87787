// Option lookups, port parsing, redaction and the App's option parse.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "foundation/testing/startup_log_capture.h"

namespace Vesk::Client {
namespace {

using Args = std::vector<std::string>;
using Testing::StartupLogCapture;

TEST(CommandLineLookup, MakeOptionNameAddsDashesOnlyWhenMissing)
{
    EXPECT_EQ(MakeOptionName("app-port"), "--app-port");
    EXPECT_EQ(MakeOptionName("--app-port"), "--app-port");
    EXPECT_EQ(MakeOptionName("-x"), "---x");
    EXPECT_EQ(MakeOptionName(""), "--");
}

TEST(CommandLineLookup, ValuesAndFlags)
{
    struct Row {
        const char* name;
        Args arguments;
        std::optional<std::string> value;
        bool flag;
    };
    const Row rows[] = {
        {"app-port", {"--app-port=1", "--app-port=2"}, "1", false},
        {"--app-port", {"--app-port"}, std::nullopt, true},
        {"app-port", {"--app-port=5"}, "5", false},
        {"x", {"--x="}, "", false},
        {"x", {"--xy=1"}, std::nullopt, false},
        {"--APP-PORT", {"--app-port=5", "--app-port"}, std::nullopt, false},
        {"local-settings-file-path", {"--local-settings-file-path=/a=b"}, "/a=b", false},
        {"--veskclient-app-port", {"--headless", "--veskclient-app-port=7"}, "7", false},
        {"--headless", {"headless", "--headless=1", "--headless"}, "1", true},
        {"--plugins-mask", {}, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetOptionValue(row.name, row.arguments), row.value);
        EXPECT_EQ(HasOption(row.name, row.arguments), row.flag);
    }
    // A value ends at its first NUL byte.
    EXPECT_EQ(GetOptionValue("t", {std::string("--t=ab\0cd", 9)}), "ab");
}

TEST(CommandLineParsePort, Table)
{
    struct Row {
        std::string text;
        std::optional<uint16_t> port;
        const char* message;
    };
    const Row rows[] = {
        {"", std::nullopt, "portString was empty."},
        {"abc", std::nullopt, "std::stoul could not interpret portString."},
        {"-", std::nullopt, "std::stoul could not interpret portString."},
        {"99999999999", std::nullopt, "std::stoul found portString to be out of range."},
        {"4294967296", std::nullopt, "std::stoul found portString to be out of range."},
        {"65536", std::nullopt, "deserialisedAppPort was too large."},
        {"-1", std::nullopt, "deserialisedAppPort was too large."},
        {"4294967295", std::nullopt, "deserialisedAppPort was too large."},
        {" 443", 443, nullptr},
        {"\t+8080abc", 8080, nullptr},
        {"65535", 65535, nullptr},
        {"0", 0, nullptr},
        {"-0", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("'" + row.text + "'");
        StartupLogCapture capture;
        EXPECT_EQ(ParsePort(row.text), row.port);
        const auto lines = capture.Take();
        if (row.message == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, row.message);
            EXPECT_EQ(lines[0].level, kLogLevelError);
            EXPECT_EQ(lines[0].categories, kLogCategoryDbg);
        }
    }
}

TEST(CommandLineRedaction, RedactAndStrip)
{
    const Args arguments = {"--login.appId=7", "--app-port=5", "--landing-token"};
    EXPECT_EQ(RedactCommandLine(arguments), (Args{"--login.appId=<redacted>", "--app-port=5", "--landing-token=<redacted>"}));
    EXPECT_EQ(StripSensitiveOptions(arguments), (Args{"--app-port=5"}));

    // A pure prefix test; the matched list name is what remains.
    EXPECT_EQ(RedactCommandLine({"--login.userIdentity=x", "--login.sessionKey=abc"}),
              (Args{"--login.userId=<redacted>", "--login.sessionKey=<redacted>"}));
}

TEST(CommandLineRedaction, TokensAndPasswordsNeverReachTheLog)
{
    const Args arguments = {"--remoting-auth-token=s3cret", "--veskclient-auth-token=t0ken",
                            "--vxj-auth.password=pw", "--auto-login-password=pw2", "--veskgamesapi-settings=k",
                            "--veskclient-app-port=1234"};
    const Args redacted = RedactCommandLine(arguments);
    EXPECT_EQ(redacted, (Args{"--remoting-auth-token=<redacted>", "--veskclient-auth-token=<redacted>",
                              "--vxj-auth.password=<redacted>", "--auto-login-password=<redacted>",
                              "--veskgamesapi-settings=<redacted>", "--veskclient-app-port=1234"}));
    // The UI process still gets the launcher client's options.
    EXPECT_EQ(StripSensitiveOptions(arguments), arguments);

    StartupLogCapture capture;
    LogCommandLine(redacted);
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.find("s3cret"), std::string::npos);
    EXPECT_EQ(lines[0].text.find("t0ken"), std::string::npos);
}

TEST(CommandLineLogLines, CommandLineAndProcessPath)
{
    StartupLogCapture capture;
    LogCommandLine({"a", "b"});
    LogCommandLine({});
    LogCurrentProcessPath();
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Command line arguments: a b");
    EXPECT_EQ(lines[0].level, kLogLevelOkay);
    EXPECT_EQ(lines[0].categories, kLogCategoryGen);
    EXPECT_EQ(lines[1].text, "Command line arguments:");
    EXPECT_EQ(lines[2].text.rfind("Current process: \"/", 0), 0u) << lines[2].text;
}

TEST(CommandLineAddresses, Loopback)
{
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1", "localhost"}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(IsLoopbackAddress(address));
    }
    for (const char* address : {"0.0.0.0", "::", "192.168.1.2", "128.0.0.1", "example.com", "", "127.0.0.1 "}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(IsLoopbackAddress(address));
    }
}

TEST(AppCommandLineParse, OptionsAndLeftovers)
{
    struct Row {
        const char* label;
        Args arguments;
        bool developerMode;
        std::function<void(const AppCommandLine&)> check;
    };
    const Row rows[] = {
        {"port", {"--app-port=5000"}, false, [](const AppCommandLine& o) {
             EXPECT_EQ(o.appPort, 5000);
             EXPECT_TRUE(o.uxLeftoverArguments.empty());
         }},
        {"port without value and in capitals pass on", {"--app-port", "--APP-PORT=5"}, false,
         [](const AppCommandLine& o) {
             EXPECT_FALSE(o.appPort);
             EXPECT_EQ(o.uxLeftoverArguments, (Args{"--app-port", "--APP-PORT=5"}));
         }},
        {"bad port is consumed and absent", {"--app-port=99999"}, false, [](const AppCommandLine& o) {
             EXPECT_FALSE(o.appPort);
             EXPECT_TRUE(o.uxLeftoverArguments.empty());
         }},
        {"later occurrence wins", {"--app-port=1", "--app-port=2", "--remoting-auth-token=a", "--remoting-auth-token=b"},
         false, [](const AppCommandLine& o) {
             EXPECT_EQ(o.appPort, 2);
             EXPECT_EQ(o.remotingAuthToken, "b");
         }},
        {"token kept as given", {"--remoting-auth-token=abc=def"}, false,
         [](const AppCommandLine& o) { EXPECT_EQ(o.remotingAuthToken, "abc=def"); }},
        {"stack size", {"--scheduler-stack-size=1048576k"}, false,
         [](const AppCommandLine& o) { EXPECT_EQ(o.schedulerStackSize, 1048576u); }},
        {"stack size 0, junk or too large keeps the default",
         {"--scheduler-stack-size=0", "--scheduler-stack-size=x", "--scheduler-stack-size=99999999999"}, false,
         [](const AppCommandLine& o) { EXPECT_EQ(o.schedulerStackSize, 524288u); }},
        {"flags", {"--auto-kill", "--allow-multiple-clients", "--cold-dylib-cache"}, false,
         [](const AppCommandLine& o) {
             EXPECT_TRUE(o.autoKill);
             EXPECT_TRUE(o.allowMultipleClients);
             EXPECT_TRUE(o.uxLeftoverArguments.empty());
         }},
        {"others pass on in order",
         {"--unknown=1", "--headless", "--show-swagger", "--veskclient-app-port=9", "--veskclient-auth-token=t",
          "--system-yaml-override=/x.yaml", "--plugins-mask=5", "--working-directory=/w", "--mhox"},
         false, [](const AppCommandLine& o) {
             EXPECT_EQ(o.uxLeftoverArguments,
                       (Args{"--unknown=1", "--headless", "--show-swagger", "--veskclient-app-port=9",
                             "--veskclient-auth-token=t", "--system-yaml-override=/x.yaml", "--plugins-mask=5",
                             "--working-directory=/w", "--mhox"}));
         }},
        {"developer options are leftovers outside developer mode",
         {"--insecure", "--use-http", "--scheduler-tracing", "--scheduler-tracing-quieter=/t.json"}, false,
         [](const AppCommandLine& o) {
             EXPECT_FALSE(o.insecure);
             EXPECT_FALSE(o.useHttp);
             EXPECT_FALSE(o.schedulerTracing);
             EXPECT_EQ(o.uxLeftoverArguments.size(), 4u);
         }},
        {"developer options in developer mode", {"--insecure", "--scheduler-tracing-quieter=/t.json"}, true,
         [](const AppCommandLine& o) {
             EXPECT_TRUE(o.insecure);
             EXPECT_TRUE(o.useHttp);
             EXPECT_TRUE(o.schedulerTracing);
             EXPECT_TRUE(o.schedulerTracingQuieter);
             EXPECT_EQ(o.schedulerTraceFileName, "/t.json");
             EXPECT_TRUE(o.uxLeftoverArguments.empty());
         }},
        {"use-http and tracing flag in developer mode", {"--use-http", "--scheduler-tracing"}, true,
         [](const AppCommandLine& o) {
             EXPECT_TRUE(o.useHttp);
             EXPECT_FALSE(o.insecure);
             EXPECT_TRUE(o.schedulerTracing);
             EXPECT_FALSE(o.schedulerTracingQuieter);
             EXPECT_EQ(o.schedulerTraceFileName, "");
         }},
        {"loopback listen address", {"--app-listen-address=::1"}, false,
         [](const AppCommandLine& o) { EXPECT_EQ(o.listenAddress, "::1"); }},
        {"non-loopback refused", {"--app-listen-address=0.0.0.0"}, false,
         [](const AppCommandLine& o) { EXPECT_EQ(o.listenAddress, "127.0.0.1"); }},
        {"non-loopback in developer mode", {"--app-listen-address=0.0.0.0"}, true,
         [](const AppCommandLine& o) { EXPECT_EQ(o.listenAddress, "0.0.0.0"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        AppCommandLineDefaults defaults;
        defaults.developerMode = row.developerMode;
        row.check(ParseAppCommandLine(row.arguments, defaults));
    }
}

TEST(AppCommandLineParse, RefusedListenAddressIsLogged)
{
    StartupLogCapture capture;
    AppCommandLineDefaults defaults;
    defaults.listenAddress = "10.0.0.5";  // from the install settings
    const AppCommandLine options = ParseAppCommandLine({}, defaults);
    EXPECT_EQ(options.listenAddress, "127.0.0.1");
    const auto lines = capture.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogLevelError);
    EXPECT_NE(lines[0].text.find("10.0.0.5"), std::string::npos);
}

TEST(AppCommandLineParse, MissingOrEmptyTokenIsGenerated)
{
    const AppCommandLine first = ParseAppCommandLine({});
    const AppCommandLine second = ParseAppCommandLine({"--remoting-auth-token="});
    for (const std::string& token : {first.remotingAuthToken, second.remotingAuthToken}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(token.size(), 22u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
    EXPECT_NE(first.remotingAuthToken, second.remotingAuthToken);
}

}  // namespace
}  // namespace Vesk::Client
