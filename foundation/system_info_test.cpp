#include "foundation/system_info.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/log_message.h"

namespace Vesk {
namespace {

TEST(CommandLineTest, FindsOptionsAfterTheProgramPath)
{
    std::vector<AString> arguments;
    for (const char* text : {"prog.exe", "--a=1", "--b", "--c=x=y", "--bb"})
        arguments.emplace_back(text);

    const struct {
        const char* key;
        const char* expected;  // null: no match
    } rows[] = {
        {"--a", "1"}, {"--b", ""}, {"--c", "x=y"}, {"--A", "1"}, {"--d", nullptr}, {"prog.exe", nullptr},
        {"--bb", ""}, {"--", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const char* found = FindCommandLineOption(arguments, row.key);
        if (row.expected == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found, row.expected);
        }
    }
}

TEST(CommandLineTest, ProcessArgumentsStartWithTheProgram)
{
    const std::vector<AString>& arguments = GetCommandLineArgs();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0].View().find("test"), std::string_view::npos);
    EXPECT_EQ(&GetCommandLineArgs(), &arguments);
    EXPECT_EQ(FindCommandLineOption("--no-such-option-here"), nullptr);
}

TEST(ProcessorCountTest, Rule)
{
    EXPECT_EQ(ProcessorCountFrom("6", 8, {}), 6u);
    EXPECT_EQ(ProcessorCountFrom(nullptr, 8, {8}), 8u);   // unset: the online processors
    EXPECT_EQ(ProcessorCountFrom("abc", 3, {}), 3u);
    EXPECT_EQ(ProcessorCountFrom(nullptr, 0, {}), 1u);
    EXPECT_EQ(ProcessorCountFrom("8", 8, {12, 12}), 24u);  // two nodes: the larger
    EXPECT_EQ(ProcessorCountFrom("32", 24, {12, 12}), 32u);
    EXPECT_EQ(ProcessorCountFrom("4", 24, {24}), 4u);      // one node: the variable decides
}

TEST(ProcessorCountTest, MachineCountMatchesOnlineProcessors)
{
    if (getenv("NUMBER_OF_PROCESSORS") != nullptr)
        GTEST_SKIP() << "NUMBER_OF_PROCESSORS is set";
    EXPECT_GE(GetProcessorCount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(NetworkIdentityTest, LocalAddressesIncludeLoopback)
{
    const std::vector<sockaddr_in> addresses = GetLocalIPv4Addresses(SOCK_STREAM);
    bool loopback = false;
    for (const sockaddr_in& address : addresses) {
        EXPECT_EQ(address.sin_family, AF_INET);
        loopback = loopback || ntohl(address.sin_addr.s_addr) == INADDR_LOOPBACK;
    }
    EXPECT_TRUE(loopback);
}

TEST(NetworkIdentityTest, MacAddressesAreSixNonZeroBytes)
{
    for (const MacAddress& address : GetMacAddresses()) {
        bool anySet = false;
        for (const uint8_t byte : address)
            anySet = anySet || byte != 0;
        EXPECT_TRUE(anySet);
    }
}

TEST(NetworkIdentityTest, DnsQueryOfUnknownNameIsEmpty)
{
    EXPECT_TRUE(QueryDnsText("no-such-host.invalid").empty());
}

TEST(ErrorTextTest, SystemErrorsAreSafeForPrintf)
{
    char buffer[256];
    EXPECT_STREQ(FormatSystemError(ENOENT, buffer, sizeof(buffer)), "No such file or directory");
    EXPECT_STREQ(FormatSystemError(999999, buffer, sizeof(buffer)), "Failed to get error text");
    EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");

    char tiny[5];
    EXPECT_STREQ(FormatSystemError(ENOENT, tiny, sizeof(tiny)), "No s");
}

TEST(ErrorTextTest, OpenSslQueue)
{
    ERR_clear_error();
    OpenSslFailure empty = GetOpenSslFailure();
    EXPECT_EQ(empty.code, 0u);
    EXPECT_EQ(empty.message, "unknown error");

    // Two failing look-ups queue two errors.
    EXPECT_EQ(EVP_MD_fetch(nullptr, "no-such-digest-1", nullptr), nullptr);
    const unsigned long oldest = ERR_peek_error();
    EXPECT_EQ(EVP_MD_fetch(nullptr, "no-such-digest-2", nullptr), nullptr);
    ASSERT_NE(oldest, 0u);
    const OpenSslFailure failure = GetOpenSslFailure();
    EXPECT_EQ(failure.code, oldest);
    EXPECT_NE(failure.message.find('|'), std::string::npos);
    EXPECT_EQ(ERR_peek_error(), 0u);
}

std::string capturedLine;
uint32_t capturedLevel = 99;

void CaptureLog(uint32_t level, uint64_t, const char* format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof(line), format, args);
    capturedLine = line;
    capturedLevel = level;
}

TEST(ErrorLogTest, JoinsTextAndDetailWithOneBlank)
{
    SetLogWriter(&CaptureLog);
    LogErrorAndFlush("VQE-B25C2FEF", "Elevation failed 100%");
    EXPECT_EQ(capturedLine, "VQE-B25C2FEF Elevation failed 100%");
    EXPECT_EQ(capturedLevel, kLogLevelError);
    LogErrorAndFlush("VQE-1", "");
    EXPECT_EQ(capturedLine, "VQE-1 ");
    LogErrorAndFlush("VQE-2", nullptr);
    EXPECT_EQ(capturedLine, "VQE-2");
    SetLogWriter(nullptr);
}

TEST(RandomTest, RandomFloatStaysInsideTheRange)
{
    for (uint32_t seed : {1u, 7u, 12345u, 0xFFFFFFFFu}) {
        SeedRandom(seed);
        for (int i = 0; i < 100000; ++i) {
            const float value = RandomFloat(2.0f, 4.0f);
            ASSERT_GE(value, 2.0f);
            ASSERT_LT(value, 4.0f);
        }
    }
    // A range where single precision would round the top value up to the bound.
    SeedRandom(3);
    for (int i = 0; i < 100000; ++i)
        ASSERT_LT(RandomFloat(1.0e8f, 1.0e8f + 8.0f), 1.0e8f + 8.0f);
}

TEST(RandomTest, SeedingRepeatsTheSequencePerThread)
{
    SeedRandom(42);
    const float first = RandomFloat(0.0f, 1.0f);
    const float second = RandomFloat(0.0f, 1.0f);
    SeedRandom(42);
    EXPECT_EQ(RandomFloat(0.0f, 1.0f), first);
    EXPECT_EQ(RandomFloat(0.0f, 1.0f), second);

    // Another thread keeps its own state.
    float other = -1.0f;
    std::thread worker([&] {
        SeedRandom(42);
        other = RandomFloat(0.0f, 1.0f);
    });
    worker.join();
    EXPECT_EQ(other, first);
}

TEST(CriticalSectionTest, IsRecursive)
{
    CriticalSection section;
    section.Enter();
    section.Enter();
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = section.TryEnter(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    section.Leave();
    section.Leave();
    std::lock_guard<CriticalSection> guard(section);
}

}  // namespace
}  // namespace Vesk
