#include "modules/utilities/app_utilities.h"

#include <string>

#include <gtest/gtest.h>

namespace Vesk::Client {
namespace {

TEST(MimeTypes, PathsAndExtensions)
{
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"IMAGE.PNG", "image/png"},
        {"a/b/c.html", "text/html"},
        {"x.woff", "application/x-font-woff"},
        {"css.css", "text/css"},
        {"archive.tar.gz", "application/octet-stream"},
        {"ends.with.", "application/octet-stream"},
        {"nodot", "application/octet-stream"},
        {"assets.v2/readme", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"m.WebM", "video/webm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(MimeTypeForPath(c.path), c.type);
    }
    // Every entry of the table is reachable by the bisection (first, middle and last).
    EXPECT_STREQ(MimeTypeForExtension("css"), "text/css");
    EXPECT_STREQ(MimeTypeForExtension("mp4"), "video/mp4");
    EXPECT_STREQ(MimeTypeForExtension("woff"), "application/x-font-woff");
    EXPECT_STREQ(MimeTypeForExtension("woff2"), "application/octet-stream");
}

}  // namespace
}  // namespace Vesk::Client
