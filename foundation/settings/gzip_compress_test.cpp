// gzip compression checked by outside tools (gzip -t and python3's zlib) and the statuses of
// destinations that are too small.
#include "foundation/settings/gzip_compress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

using Testing::TempDir;

std::vector<uint8_t> Compress(const std::string& source, int level, CompressionStatus& status)
{
    uint32_t capacity = GzipCompressBound(static_cast<uint32_t>(source.size()), level);
    std::vector<uint8_t> out(capacity);
    status = GzipCompress(out.data(), capacity, reinterpret_cast<const uint8_t*>(source.data()),
                          static_cast<uint32_t>(source.size()), level);
    out.resize(status == CompressionStatus::OK ? capacity : 0);
    return out;
}

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

// The command's standard output.
std::string CommandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, count);
        ::pclose(pipe);
    }
    return output;
}

TEST(GzipCompressTest, OutputIsCheckedByGzipAndPythonZlib)
{
    if (RunCommand("command -v gzip >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gzip or python3 is not installed";
    TempDir dir;
    std::mt19937 random(1234);
    std::string noise(70000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i % 37) + " of settings text\n";

    struct Row {
        const char* name;
        std::string source;
        int level;
    };
    const Row rows[] = {
        {"empty", "", -1}, {"short", "hello", 6}, {"text best", text, 9}, {"text stored", text, 0},
        {"noise default", noise, -1}, {"noise fastest", noise, 1},
    };
    std::string pairs;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CompressionStatus status;
        const auto member = Compress(row.source, row.level, status);
        ASSERT_EQ(status, CompressionStatus::OK) << CompressionStatusName(status);
        ASSERT_GE(member.size(), 20u);
        EXPECT_EQ(member[0], 0x1f);
        EXPECT_EQ(member[1], 0x8b);
        const std::string gz = dir.WriteFile(std::string(row.name) + ".gz",
                                             std::string(member.begin(), member.end()));
        const std::string plain = dir.WriteFile(std::string(row.name) + ".txt", row.source);
        pairs += " '" + gz + "' '" + plain + "'";
    }
    // One run of each tool for every row (an interpreter start is slow on a loaded machine); each
    // prints one line per row.
    const std::string gzip = CommandOutput("for f in" + pairs + "; do case \"$f\" in *.gz) gzip -t \"$f\" 2>/dev/null "
                                           "&& echo ok || echo bad;; esac; done");
    const std::string python = CommandOutput(
        "python3 -c 'import sys, zlib\nfor i in range(1, len(sys.argv), 2):\n"
        " d = zlib.decompress(open(sys.argv[i], \"rb\").read(), 31)\n"
        " print(\"ok\" if d == open(sys.argv[i + 1], \"rb\").read() else \"bad\")'" + pairs);
    std::string expected;
    for (size_t i = 0; i < std::size(rows); ++i)
        expected += "ok\n";
    EXPECT_EQ(gzip, expected) << "gzip -t, one line per row";
    EXPECT_EQ(python, expected) << "python3 zlib, one line per row";
}

TEST(GzipCompressTest, SmallDestinationsAskForMoreRoom)
{
    const std::string hello = "hello";
    const auto* source = reinterpret_cast<const uint8_t*>(hello.data());
    uint8_t buffer[64];
    struct Row {
        const char* name;
        uint32_t capacity;
        CompressionStatus status;
    };
    // "hello" needs 25 bytes; the empty member 20.
    const Row rows[] = {
        {"no room", 0, CompressionStatus::NeedMoreBuffer},
        {"as large as the input", 5, CompressionStatus::NeedMoreBuffer},
        {"one byte short", 24, CompressionStatus::NeedMoreBuffer},
        {"exact", 25, CompressionStatus::OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t length = row.capacity;
        EXPECT_EQ(GzipCompress(buffer, length, source, 5, -1), row.status);
        EXPECT_EQ(length, row.status == CompressionStatus::OK ? 25u : row.capacity)
            << "the length is written only on success";
    }
    uint32_t length = sizeof buffer;
    EXPECT_EQ(GzipCompress(buffer, length, nullptr, 0, -1), CompressionStatus::OK);
    EXPECT_EQ(length, 20u);
    length = sizeof buffer;
    EXPECT_EQ(GzipCompress(buffer, length, source, 5, 42), CompressionStatus::InitFailure);
}

TEST(GzipCompressTest, StatusNames)
{
    EXPECT_STREQ(CompressionStatusName(CompressionStatus::OK), "OK");
    EXPECT_STREQ(CompressionStatusName(CompressionStatus::InitFailure), "InitFailure");
    EXPECT_STREQ(CompressionStatusName(CompressionStatus::Corrupt), "Corrupt");
    EXPECT_STREQ(CompressionStatusName(CompressionStatus::NeedMoreBuffer), "NeedMoreBuffer");
    EXPECT_STREQ(CompressionStatusName(static_cast<CompressionStatus>(4)), "Unknown");
    EXPECT_STREQ(CompressionStatusName(static_cast<CompressionStatus>(-1)), "Unknown");
}

}  // namespace
}  // namespace Vesk
