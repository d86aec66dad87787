// A fixed-capacity circular byte buffer between a socket and a protocol parser. It never grows:
// writes store at most the free space, reads take at most what is stored. Not thread-safe.
#pragma once

#include <cstdint>

namespace Vesk {

class ByteRingBuffer {
public:
    // Allocates and owns `capacity` bytes.
    explicit ByteRingBuffer(uint64_t capacity);
    // Uses the caller's buffer of `capacity` bytes, which must outlive the ring buffer.
    ByteRingBuffer(uint8_t* buffer, uint64_t capacity);
    ~ByteRingBuffer();
    ByteRingBuffer(const ByteRingBuffer&) = delete;
    ByteRingBuffer& operator=(const ByteRingBuffer&) = delete;

    // Bytes stored.
    uint64_t Available() const;
    // Bytes that a write can still store.
    uint64_t FreeSpace() const;

    // Stores min(length, FreeSpace()) bytes; returns their number.
    uint64_t Write(const void* source, uint64_t length);
    // Copies min(length, Available()) bytes without consuming them; returns their number.
    uint64_t Peek(void* destination, uint64_t length) const;
    // The same for the stored bytes from `offset` on (0 when fewer are stored), so that a parser
    // can look further without copying again what it has seen.
    uint64_t PeekAt(uint64_t offset, void* destination, uint64_t length) const;
    // Copies and consumes min(length, Available()) bytes; returns their number.
    uint64_t Read(void* destination, uint64_t length);
    // Consumes min(length, Available()) bytes without copying; returns their number.
    uint64_t Skip(uint64_t length);

    uint64_t Capacity() const { return capacity_; }
    uint64_t ReadPosition() const { return readPos_; }
    uint64_t WritePosition() const { return writePos_; }
    bool IsEmpty() const { return empty_; }

private:
    void Consume(uint64_t count);

    uint8_t* buffer_;
    uint64_t capacity_;
    uint64_t readPos_ = 0;
    uint64_t writePos_ = 0;
    bool empty_ = true;  // with readPos_ == writePos_: empty when set, full otherwise
    bool ownsBuffer_;
};

}  // namespace Vesk
