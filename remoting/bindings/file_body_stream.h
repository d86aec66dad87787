// FileBodyStream: a file served as the streamed body of a route result, read through the file
// providers, so that a file inside a mounted archive streams like one on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "remoting/bindings/remoting_result.h"

namespace Vesk {
class StdioStream;
}

namespace Vesk::Client {

// One thread reads it at a time. The size is 64-bit, so files of 4 GiB and more report their real
// size.
class FileBodyStream final : public RemotingBodyStream {
public:
    ~FileBodyStream() override;
    FileBodyStream(const FileBodyStream&) = delete;
    FileBodyStream& operator=(const FileBodyStream&) = delete;

    // Opens the path for reading ("rb") through the registered file providers; null when none
    // opens it.
    static std::unique_ptr<FileBodyStream> Open(const std::string& path);
    // Takes an opened stream (closed with the wrapper); null for a null or closed stream.
    static std::unique_ptr<FileBodyStream> Wrap(std::unique_ptr<StdioStream> stream);

    // Reads up to `count` bytes; `more` is set while the stream has not seen its end (so a read
    // of exactly the remaining bytes still says more, and the next one reads 0 bytes). False, with
    // `count` and `more` unchanged, on a short read that is not the end.
    bool Read(void* buffer, size_t& count, bool& more, uint32_t timeoutMilliseconds) override;
    uint64_t GetExpectedSize() const override { return size; }
    // The size the stream reported when it was wrapped.
    uint64_t Size() const { return size; }

private:
    FileBodyStream(std::unique_ptr<StdioStream> stream, uint64_t size);

    std::unique_ptr<StdioStream> stream;
    uint64_t size;
};

}  // namespace Vesk::Client
