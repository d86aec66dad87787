// Small application utilities: MIME types by file extension and the
// file body stream of asset serving. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/failures/maybe_type.h"

namespace Vesk::Client {

// The MIME type of a lower- or upper-case extension without its dot; "application/octet-stream"
// for an unknown one.
const char* MimeTypeForExtension(std::string_view extension);
// The MIME type by the text after the last "." of the whole path; "application/octet-stream"
// when there is none or the path ends in the dot.
const char* MimeTypeForPath(std::string_view path);

// A file handed to the HTTP layer piece by piece. Owns the file.
class FileBodyStream {
public:
    // Opens the file for reading ("rb"); IsOpen tells whether that worked.
    explicit FileBodyStream(const std::string& path);
    ~FileBodyStream();
    FileBodyStream(const FileBodyStream&) = delete;
    FileBodyStream& operator=(const FileBodyStream&) = delete;

    bool IsOpen() const { return file != nullptr; }
    // The file's size at opening (sizes beyond 32 bits are clamped).
    uint32_t Size() const { return size; }
    // Reads up to `length` bytes; sets `length` to the count read and `more` to whether the file
    // has more. False on a read error (fewer bytes than asked while not at the end).
    bool Read(void* buffer, uint32_t& length, bool& more);

private:
    std::FILE* file = nullptr;
    uint32_t size = 0;
};

}  // namespace Vesk::Client
