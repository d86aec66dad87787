// An RtmpSocket over memory for tests: reads come from a byte string, writes are collected.
#pragma once

#include <cstring>
#include <vector>

#include "legacy/rtmp/rtmp_socket.h"

namespace Vesk::RTMP::Testing {

class MemorySocket final : public RtmpSocket {
public:
    explicit MemorySocket(std::vector<uint8_t> input = {}) : RtmpSocket(-1), input(std::move(input)) {}

    IoResult Write(const void* data, uint32_t length) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        output.insert(output.end(), bytes, bytes + length);
        ++writes;
        return IoResult::Success(length);
    }
    IoResult Read(void* buffer, uint32_t length) override
    {
        ++reads;
        if (length == 0)
            return IoResult::Failed(Failure(0, "Socket gracefully closed from the other side."), 0);
        const size_t available = input.size() - position;
        const uint32_t count = available < length ? static_cast<uint32_t>(available) : length;
        std::memcpy(buffer, input.data() + position, count);
        position += count;
        if (count < length)
            return IoResult::Failed(Failure(0, "Socket gracefully closed from the other side."), count);
        return IoResult::Success(count);
    }
    bool WaitReadable(uint32_t) override { return position < input.size(); }
    void Close() override {}

    void Append(const std::vector<uint8_t>& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
    bool Exhausted() const { return position >= input.size(); }

    std::vector<uint8_t> input;
    size_t position = 0;
    std::vector<uint8_t> output;
    int writes = 0;
    int reads = 0;
};

}  // namespace Vesk::RTMP::Testing
