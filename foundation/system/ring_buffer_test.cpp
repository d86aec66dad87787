#include "foundation/system/ring_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace Vesk {
namespace {

std::vector<uint8_t> Bytes(uint8_t first, size_t count)
{
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

TEST(ByteRingBufferTest, NewBufferIsEmpty)
{
    ByteRingBuffer ring(8);
    EXPECT_EQ(ring.Available(), 0u);
    EXPECT_EQ(ring.FreeSpace(), 8u);
    uint8_t out[4];
    EXPECT_EQ(ring.Read(out, sizeof(out)), 0u);
    EXPECT_EQ(ring.Skip(3), 0u);
}

TEST(ByteRingBufferTest, FillingItCompletely)
{
    ByteRingBuffer ring(8);
    const auto bytes = Bytes(1, 10);
    EXPECT_EQ(ring.Write(bytes.data(), 8), 8u);
    EXPECT_EQ(ring.Available(), 8u);
    EXPECT_EQ(ring.FreeSpace(), 0u);
    EXPECT_EQ(ring.WritePosition(), 0u);
    EXPECT_FALSE(ring.IsEmpty());
    EXPECT_EQ(ring.Write(bytes.data(), 1), 0u);

    // A write larger than the free space stores only what fits.
    ByteRingBuffer partial(8);
    EXPECT_EQ(partial.Write(bytes.data(), 10), 8u);
}

TEST(ByteRingBufferTest, WrapsAroundTheEnd)
{
    uint8_t storage[8] = {};
    ByteRingBuffer ring(storage, sizeof(storage));  // the caller's buffer shows the layout
    const auto first = Bytes(10, 6);
    const auto second = Bytes(20, 5);
    ASSERT_EQ(ring.Write(first.data(), first.size()), 6u);
    uint8_t out[16];
    ASSERT_EQ(ring.Read(out, 4), 4u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), Bytes(10, 4));

    ASSERT_EQ(ring.Write(second.data(), second.size()), 5u);
    // The five bytes sit at offsets 6, 7, 0, 1 and 2.
    EXPECT_EQ(storage[6], 20);
    EXPECT_EQ(storage[7], 21);
    EXPECT_EQ(storage[0], 22);
    EXPECT_EQ(storage[1], 23);
    EXPECT_EQ(storage[2], 24);
    EXPECT_EQ(ring.Available(), 7u);
    EXPECT_EQ(ring.FreeSpace(), 1u);

    ASSERT_EQ(ring.Read(out, 10), 7u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{14, 15, 20, 21, 22, 23, 24}));
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.ReadPosition(), 0u);
    EXPECT_EQ(ring.WritePosition(), 0u);
    EXPECT_EQ(ring.FreeSpace(), 8u);
}

// Stores 6 7 1 2 3 4 5 in a ring of 8: two old bytes, then five new ones across the end.
void FillAcrossTheEnd(ByteRingBuffer& ring)
{
    const auto bytes = Bytes(1, 8);
    ring.Write(bytes.data(), 7);
    uint8_t skipped[8];
    ring.Read(skipped, 5);
    ring.Write(bytes.data(), 5);
}

TEST(ByteRingBufferTest, PeekDoesNotConsumeAndSkipIsBounded)
{
    ByteRingBuffer ring(8);
    FillAcrossTheEnd(ring);

    uint8_t a[8];
    uint8_t b[8];
    ASSERT_EQ(ring.Peek(a, 8), 7u);
    ASSERT_EQ(ring.Peek(b, 8), 7u);
    EXPECT_EQ(std::vector<uint8_t>(a, a + 7), std::vector<uint8_t>(b, b + 7));
    EXPECT_EQ(std::vector<uint8_t>(a, a + 7), (std::vector<uint8_t>{6, 7, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ring.Available(), 7u);

    EXPECT_EQ(ring.Skip(3), 3u);
    EXPECT_EQ(ring.Available(), 4u);
    EXPECT_EQ(ring.Skip(100), 4u);
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.ReadPosition(), 0u);
    EXPECT_EQ(ring.WritePosition(), 0u);
}

// Peeking from an offset, across the end of the storage and past what is stored.
TEST(ByteRingBufferTest, PeekAtStartsAtTheOffset)
{
    ByteRingBuffer ring(8);
    FillAcrossTheEnd(ring);
    const struct {
        uint64_t offset;
        uint64_t length;
        std::vector<uint8_t> expected;
    } rows[] = {
        {0, 7, {6, 7, 1, 2, 3, 4, 5}},
        {1, 3, {7, 1, 2}},
        {2, 8, {1, 2, 3, 4, 5}},
        {6, 1, {5}},
        {7, 1, {}},
        {100, 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offset);
        uint8_t out[8] = {};
        const uint64_t count = ring.PeekAt(row.offset, out, row.length);
        EXPECT_EQ(std::vector<uint8_t>(out, out + count), row.expected);
    }
    EXPECT_EQ(ring.Available(), 7u);
}

TEST(ByteRingBufferTest, StreamOfOddSizedChunksKeepsOrder)
{
    // Feed 1000 bytes through a 7-byte ring in chunks of varying size; the output must match.
    ByteRingBuffer ring(7);
    const auto input = Bytes(0, 1000);
    std::vector<uint8_t> output;
    size_t written = 0;
    size_t step = 0;
    while (output.size() < input.size()) {
        const size_t chunk = 1 + (step * 5) % 6;
        written += ring.Write(input.data() + written, std::min(chunk, input.size() - written));
        uint8_t out[7];
        const uint64_t got = ring.Read(out, 1 + (step * 3) % 5);
        output.insert(output.end(), out, out + got);
        ASSERT_EQ(ring.Available() + ring.FreeSpace(), 7u);
        ++step;
    }
    EXPECT_EQ(output, input);
}

TEST(ByteRingBufferTest, ZeroCapacityStoresNothing)
{
    ByteRingBuffer ring(static_cast<uint64_t>(0));
    uint8_t byte = 1;
    EXPECT_EQ(ring.Write(&byte, 1), 0u);
    EXPECT_EQ(ring.Read(&byte, 1), 0u);
    EXPECT_EQ(ring.FreeSpace(), 0u);
}

}  // namespace
}  // namespace Vesk
