// The file body stream over a provider's stream.
#include "remoting/bindings/file_body_stream.h"

#include "foundation/files/file_provider.h"
#include "foundation/files/streams.h"

namespace Vesk::Client {

FileBodyStream::FileBodyStream(std::unique_ptr<StdioStream> opened, uint64_t streamSize)
    : stream(std::move(opened)), size(streamSize) {}

FileBodyStream::~FileBodyStream() = default;

std::unique_ptr<FileBodyStream> FileBodyStream::Open(const std::string& path) {
    return Wrap(OpenProviderFile(path.c_str(), "rb"));
}

std::unique_ptr<FileBodyStream> FileBodyStream::Wrap(std::unique_ptr<StdioStream> opened) {
    if (opened == nullptr || !opened->IsOpen())
        return nullptr;
    const int64_t reported = opened->Size();
    const uint64_t streamSize = reported > 0 ? static_cast<uint64_t>(reported) : 0;
    return std::unique_ptr<FileBodyStream>(new FileBodyStream(std::move(opened), streamSize));
}

bool FileBodyStream::Read(void* buffer, size_t& count, bool& more, uint32_t) {
    const size_t read = count != 0 ? stream->Read(buffer, 1, count) : 0;
    const bool atEnd = stream->Eof();
    if (read < count && !atEnd)
        return false;
    count = read;
    more = !atEnd;
    return true;
}

}  // namespace Vesk::Client
