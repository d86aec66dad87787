// gzip inflation: a member written by python3's gzip module, members of every size written by
// GzipCompress, and the failures (not gzip, cut short, corrupt, empty, the size bound).
#include "foundation/settings/gzip_inflate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/settings/gzip_compress.h"

namespace Vesk {
namespace {

// python3 -c "import gzip; gzip.compress(b'Inflated by zlib\n', mtime=0)"
const std::string kPythonMember = std::string(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xf3\xcc\x4b\xcb\x49\x2c\x49\x4d\x51\x48\xaa\x54\xa8\xca\xc9\x4c"
    "\xe2\x02\x00\x67\xd6\x7f\x7b\x11\x00\x00\x00",
    37);
// python3 -c "import zlib; zlib.compress(b'Inflated by zlib\n')": the same data in the zlib wrapper.
const std::string kPythonZlibStream = std::string(
    "\x78\x9c\xf3\xcc\x4b\xcb\x49\x2c\x49\x4d\x51\x48\xaa\x54\xa8\xca\xc9\x4c\xe2\x02\x00\x38\xa2\x05\xfe", 25);

std::string GzipOf(const std::string& source, int level = 6)
{
    uint32_t capacity = GzipCompressBound(static_cast<uint32_t>(source.size()), level);
    std::string out(capacity, '\0');
    const CompressionStatus status = GzipCompress(reinterpret_cast<uint8_t*>(out.data()), capacity,
                                                  reinterpret_cast<const uint8_t*>(source.data()),
                                                  static_cast<uint32_t>(source.size()), level);
    EXPECT_EQ(status, CompressionStatus::OK);
    out.resize(capacity);
    return out;
}

std::string NoiseOf(size_t size)
{
    std::mt19937 random(77);
    std::string noise(size, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    return noise;
}

TEST(GzipInflateTest, InflatesWholeMembersOfEverySize)
{
    const std::string noise = NoiseOf(100000);  // barely compresses: many 16 KiB pieces in and out
    const std::string zeros(100 * 1024, '\0');  // about 100 bytes that inflate to 100 KiB
    struct Row {
        const char* name;
        std::string compressed;
        std::string expected;
        size_t initialCapacity;
    };
    const std::vector<Row> rows = {
        {"python member", kPythonMember, "Inflated by zlib\n", 0},
        {"empty member", GzipOf(""), "", 0},
        {"bytes of every value", GzipOf(noise.substr(0, 256)), noise.substr(0, 256), 512},
        {"many pieces in and out", GzipOf(noise), noise, 2 * 100000},
        {"small input, large output, growing from twice the input", GzipOf(zeros, 9), zeros, 0},
        {"the first of two members", kPythonMember + GzipOf("second member"), "Inflated by zlib\n", 0},
        {"trailing bytes after the member", kPythonMember + "garbage", "Inflated by zlib\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t capacity = row.initialCapacity != 0 ? row.initialCapacity : 2 * row.compressed.size();
        MaybeType<Failure, std::string> inflated = GzipInflate(row.compressed, capacity);
        ASSERT_FALSE(inflated.IsFailed()) << inflated.GetFailure().GetMessage();
        EXPECT_EQ(*inflated, row.expected);
    }
    EXPECT_LT(GzipOf(zeros, 9).size(), 200u);
}

TEST(GzipInflateTest, BadInputFailsWithADataError)
{
    std::string corruptData = kPythonMember;
    corruptData[12] = static_cast<char>(corruptData[12] ^ 0x55);
    std::string corruptCheck = kPythonMember;
    corruptCheck[kPythonMember.size() - 6] = static_cast<char>(corruptCheck[kPythonMember.size() - 6] ^ 0x01);
    std::string corruptLength = kPythonMember;
    corruptLength[kPythonMember.size() - 1] = '\x01';
    const std::string large = GzipOf(NoiseOf(50000));
    struct Row {
        const char* name;
        std::string compressed;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"empty input", "", "no data"},
        {"header only", kPythonMember.substr(0, 10), "ends before"},
        {"cut in the data", kPythonMember.substr(0, 20), "ends before"},
        {"cut before the trailer's last byte", kPythonMember.substr(0, kPythonMember.size() - 1), "ends before"},
        {"cut after many pieces", large.substr(0, large.size() - 100), "ends before"},
        {"zlib wrapper instead of gzip", kPythonZlibStream, "incorrect header check"},
        {"raw text", "plain text, not compressed", "incorrect header check"},
        {"flipped data byte", corruptData, ""},
        {"wrong CRC", corruptCheck, "incorrect data check"},
        {"wrong length", corruptLength, "incorrect length check"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MaybeType<Failure, std::string> inflated = GzipInflate(row.compressed);
        ASSERT_TRUE(inflated.IsFailed());
        EXPECT_EQ(inflated.GetFailure().GetCode(), kGzipInflateDataError);
        const std::string message = inflated.GetFailure().GetMessage();
        EXPECT_EQ(message.rfind("Gzip data could not be inflated: ", 0), 0u) << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
    }
}

TEST(GzipInflateTest, OutputBeyondTheBoundFailsBeforeItIsKept)
{
    // 40 MiB of zeros compress to about 40 KiB: a bomb against the default bound of 32 MiB.
    const std::string bomb = GzipOf(std::string(size_t{40} << 20, '\0'), 9);
    ASSERT_LT(bomb.size(), size_t{100} << 10);
    struct Row {
        const char* name;
        size_t limit;
        const char* message;
    };
    const Row rows[] = {
        {"default bound", kGzipInflateDefaultLimit,
         "Gzip data could not be inflated: it inflates to more than 33554432 bytes"},
        {"a caller's bound", 1000, "Gzip data could not be inflated: it inflates to more than 1000 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A huge initial capacity is clipped to the bound, not reserved.
        MaybeType<Failure, std::string> inflated = GzipInflate(bomb, size_t{1} << 40, row.limit);
        ASSERT_TRUE(inflated.IsFailed());
        EXPECT_EQ(inflated.GetFailure().GetCode(), kGzipInflateTooLarge);
        EXPECT_STREQ(inflated.GetFailure().GetMessage(), row.message);
    }
    // Exactly at the bound is still whole.
    MaybeType<Failure, std::string> atBound = GzipInflate(kPythonMember, 0, 17);
    ASSERT_FALSE(atBound.IsFailed()) << atBound.GetFailure().GetMessage();
    EXPECT_EQ(*atBound, "Inflated by zlib\n");
    EXPECT_EQ(GzipInflate(kPythonMember, 0, 16).GetFailure().GetCode(), kGzipInflateTooLarge);
}

}  // namespace
}  // namespace Vesk
