// The file body stream: pieces up to the end, the end seen one read late, sizes beyond 32 bits,
// and files that only a registered provider (not the disk) knows.
#include "remoting/bindings/file_body_stream.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/file_provider.h"
#include "foundation/files/streams.h"
#include "test-support/temp_dir.h"

namespace Vesk::Client {
namespace {

// Reads with the given piece sizes and notes each answer as "<bytes read>|more" or "<bytes>|end".
std::vector<std::string> ReadPieces(FileBodyStream& stream, const std::vector<size_t>& pieces)
{
    std::vector<std::string> seen;
    for (size_t piece : pieces) {
        std::string buffer(piece, '\0');
        size_t count = piece;
        bool more = false;
        if (!stream.Read(buffer.data(), count, more, 0)) {
            seen.push_back("failed");
            continue;
        }
        seen.push_back(buffer.substr(0, count) + (more ? "|more" : "|end"));
    }
    return seen;
}

// Serves one in-memory file under one path, as an archive provider serves mounted files.
class MemoryFileProvider : public FileProvider {
public:
    MemoryFileProvider(std::string servedPath, std::string servedBytes)
        : path(std::move(servedPath)), bytes(std::move(servedBytes)) {}
    std::unique_ptr<StdioStream> OpenFile(const char* requested, const char* mode) override {
        if (path != requested || std::strcmp(mode, "rb") != 0)
            return nullptr;
        auto* memory = new MemoryStream(bytes.data(), bytes.size(), false);
        return std::make_unique<ByteStreamStdioAdapter>(memory, true);
    }
    std::unique_ptr<DirectoryIterator> OpenDirectory(const char*, uint32_t) override { return nullptr; }

private:
    std::string path;
    std::string bytes;
};

// Registers the providers for one test and empties the registry after it.
struct ProviderScope {
    explicit ProviderScope(std::initializer_list<FileProvider*> providers) {
        for (FileProvider* provider : providers)
            RegisterFileProvider(provider);
    }
    ~ProviderScope() { ClearFileProviders(); }
};

TEST(FileBodyStreamTest, DiskFilesReadInPiecesAndSeeTheirEndOneReadLate) {
    Vesk::Testing::TempDir dir;
    DiskFileProvider disk;
    ProviderScope providers{&disk};
    dir.WriteFile("body.bin", "0123456789");
    dir.WriteFile("empty.bin", "");
    struct Case {
        const char* name;
        const char* file;
        std::vector<size_t> pieces;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"pieces", "body.bin", {4, 4, 16}, {"0123|more", "4567|more", "89|end"}},
        // A read of exactly the bytes left has not seen the end yet; the next reads nothing.
        {"exact rest", "body.bin", {4, 6, 16}, {"0123|more", "456789|more", "|end"}},
        {"whole at once", "body.bin", {10, 1}, {"0123456789|more", "|end"}},
        {"empty file", "empty.bin", {8, 8}, {"|end", "|end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = FileBodyStream::Open(dir / c.file);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->Size(), std::string(c.file) == "body.bin" ? 10u : 0u);
        EXPECT_EQ(stream->GetExpectedSize(), stream->Size());
        EXPECT_EQ(ReadPieces(*stream, c.pieces), c.expected);
    }

    EXPECT_EQ(FileBodyStream::Open(dir / "missing"), nullptr);
    EXPECT_EQ(FileBodyStream::Open(dir.Path()), nullptr);  // a directory is no file
    EXPECT_EQ(FileBodyStream::Wrap(nullptr), nullptr);

    // A sparse file above 4 GiB reports its real size.
    const std::string large = dir / "large.bin";
    {
        std::FILE* file = std::fopen(large.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ftruncate(fileno(file), (5ll << 30)), 0);
        std::fclose(file);
    }
    auto big = FileBodyStream::Open(large);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Size(), 5ull << 30);
}

TEST(FileBodyStreamTest, OpensThroughTheProvidersOnly) {
    Vesk::Testing::TempDir dir;
    dir.WriteFile("on-disk.txt", "disk");
    MemoryFileProvider archive("plugins/vqx-be-x/global/default/a.json", "{\"a\":1}");
    {
        // Without a disk provider, only what the archive provider serves opens.
        ProviderScope providers{&archive};
        EXPECT_EQ(FileBodyStream::Open(dir / "on-disk.txt"), nullptr);
        auto stream = FileBodyStream::Open("plugins/vqx-be-x/global/default/a.json");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->Size(), 7u);
        EXPECT_EQ(ReadPieces(*stream, {4, 4, 4}), (std::vector<std::string>{"{\"a\"|more", ":1}|end", "|end"}));
    }
    DiskFileProvider disk;
    ProviderScope providers{&disk, &archive};
    auto stream = FileBodyStream::Open(dir / "on-disk.txt");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadPieces(*stream, {16}), std::vector<std::string>{"disk|end"});
}

}  // namespace
}  // namespace Vesk::Client
