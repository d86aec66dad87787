#include "modules/utilities/app_utilities.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

namespace Vesk::Client {
namespace {

struct MimeEntry {
    const char* extension;
    const char* type;
};

// Sorted by extension in byte order, for the bisection below.
constexpr std::array<MimeEntry, 23> kMimeTypes{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"map", "application/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"otf", "font/opentype"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"swf", "application/x-shockwave-flash"},
    {"ttf", "application/x-font-ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "application/x-font-woff"},
}};

constexpr const char* kDefaultMimeType = "application/octet-stream";

}  // namespace

const char* MimeTypeForExtension(std::string_view extension)
{
    std::string lower(extension);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = std::lower_bound(kMimeTypes.begin(), kMimeTypes.end(), lower,
                                        [](const MimeEntry& entry, const std::string& key) {
                                            return std::strcmp(entry.extension, key.c_str()) < 0;
                                        });
    if (found != kMimeTypes.end() && lower == found->extension)
        return found->type;
    return kDefaultMimeType;
}

const char* MimeTypeForPath(std::string_view path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == path.size())
        return kDefaultMimeType;
    return MimeTypeForExtension(path.substr(dot + 1));
}

}  // namespace Vesk::Client
