// Fixed-capacity circular byte buffer.
#include "foundation/system/ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace Vesk {

ByteRingBuffer::ByteRingBuffer(uint64_t capacity)
    : buffer_(capacity > 0 ? new uint8_t[capacity] : nullptr), capacity_(capacity), ownsBuffer_(true)
{
}

ByteRingBuffer::ByteRingBuffer(uint8_t* buffer, uint64_t capacity)
    : buffer_(buffer), capacity_(buffer != nullptr ? capacity : 0), ownsBuffer_(false)
{
}

ByteRingBuffer::~ByteRingBuffer()
{
    if (ownsBuffer_)
        delete[] buffer_;
}

uint64_t ByteRingBuffer::Available() const
{
    if (empty_)
        return 0;
    return readPos_ >= writePos_ ? writePos_ + capacity_ - readPos_ : writePos_ - readPos_;
}

uint64_t ByteRingBuffer::FreeSpace() const
{
    if (empty_)
        return capacity_;
    return readPos_ < writePos_ ? readPos_ + capacity_ - writePos_ : readPos_ - writePos_;
}

uint64_t ByteRingBuffer::Write(const void* source, uint64_t length)
{
    const uint64_t count = std::min(length, FreeSpace());
    if (count == 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(source);
    const uint64_t first = std::min(count, capacity_ - writePos_);
    std::memcpy(buffer_ + writePos_, bytes, first);
    std::memcpy(buffer_, bytes + first, count - first);
    writePos_ = (writePos_ + count) % capacity_;
    empty_ = false;
    return count;
}

uint64_t ByteRingBuffer::Peek(void* destination, uint64_t length) const
{
    return PeekAt(0, destination, length);
}

uint64_t ByteRingBuffer::PeekAt(uint64_t offset, void* destination, uint64_t length) const
{
    const uint64_t available = Available();
    if (offset >= available)
        return 0;
    const uint64_t count = std::min(length, available - offset);
    if (count == 0)
        return 0;
    auto* bytes = static_cast<uint8_t*>(destination);
    const uint64_t start = (readPos_ + offset) % capacity_;
    const uint64_t first = std::min(count, capacity_ - start);
    std::memcpy(bytes, buffer_ + start, first);
    std::memcpy(bytes + first, buffer_, count - first);
    return count;
}

uint64_t ByteRingBuffer::Read(void* destination, uint64_t length)
{
    const uint64_t count = Peek(destination, length);
    Consume(count);
    return count;
}

uint64_t ByteRingBuffer::Skip(uint64_t length)
{
    const uint64_t count = std::min(length, Available());
    Consume(count);
    return count;
}

void ByteRingBuffer::Consume(uint64_t count)
{
    if (count == 0)
        return;
    readPos_ = (readPos_ + count) % capacity_;
    if (readPos_ == writePos_) {
        readPos_ = 0;
        writePos_ = 0;
        empty_ = true;
    }
}

}  // namespace Vesk
