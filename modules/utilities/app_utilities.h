// Small application utilities: MIME types by file extension. All functions are thread-safe.
#pragma once

#include <string_view>

namespace Vesk::Client {

// The MIME type of a lower- or upper-case extension without its dot; "application/octet-stream"
// for an unknown one.
const char* MimeTypeForExtension(std::string_view extension);
// The MIME type by the text after the last "." of the whole path; "application/octet-stream"
// when there is none or the path ends in the dot.
const char* MimeTypeForPath(std::string_view path);

}  // namespace Vesk::Client
