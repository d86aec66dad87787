#include "modules/utilities/app_utilities.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test-support/temp_dir.h"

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

TEST(FileBodyStream, ReadsInPiecesAndTellsTheEnd)
{
    Testing::TempDir dir;
    const std::string path = dir.Path() + "/body.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    FileBodyStream stream(path);
    ASSERT_TRUE(stream.IsOpen());
    EXPECT_EQ(stream.Size(), 10u);
    char buffer[16];
    uint32_t length = 4;
    bool more = false;
    ASSERT_TRUE(stream.Read(buffer, length, more));
    EXPECT_EQ(std::string(buffer, length), "0123");
    EXPECT_TRUE(more);
    length = 6;
    ASSERT_TRUE(stream.Read(buffer, length, more));
    EXPECT_EQ(std::string(buffer, length), "456789");
    EXPECT_FALSE(more);
    length = 16;
    ASSERT_TRUE(stream.Read(buffer, length, more));
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(more);

    FileBodyStream missing(dir.Path() + "/none");
    EXPECT_FALSE(missing.IsOpen());
    length = 4;
    EXPECT_FALSE(missing.Read(buffer, length, more));
}

}  // namespace
}  // namespace Vesk::Client
