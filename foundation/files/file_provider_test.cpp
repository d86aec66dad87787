#include "foundation/files/file_provider.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/streams.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

using Testing::TempDir;

// An in-memory "archive": a flat set of files with contents, listed by exact directory prefix.
class FakeArchiveProvider : public FileProvider {
public:
    std::map<std::string, std::string> files;
    int openFileCalls = 0;

    std::unique_ptr<StdioStream> OpenFile(const char* path, const char*) override
    {
        ++openFileCalls;
        auto it = files.find(path);
        if (it == files.end())
            return nullptr;
        void* copy = std::malloc(it->second.size() + 1);
        std::memcpy(copy, it->second.data(), it->second.size());
        return std::make_unique<ByteStreamStdioAdapter>(
            new MemoryStream(copy, it->second.size(), true), true);
    }

    std::unique_ptr<DirectoryIterator> OpenDirectory(const char* pattern, uint32_t) override
    {
        // Lists every file whose directory equals the pattern's directory ("*" patterns only).
        std::string directory(pattern);
        directory.resize(directory.rfind('/') + 1);
        std::vector<std::string> names;
        for (const auto& [path, content] : files) {
            if (path.compare(0, directory.size(), directory) == 0 &&
                path.find('/', directory.size()) == std::string::npos)
                names.push_back(path.substr(directory.size()));
        }
        return std::make_unique<ListIterator>(std::move(names));
    }

private:
    class ListIterator : public DirectoryIterator {
    public:
        explicit ListIterator(std::vector<std::string> names_) : names(std::move(names_)) {}
        bool IsValid() const override { return index < names.size(); }
        void Next() override { ++index; }
        const char* Name() const override { return names[index].c_str(); }
        bool IsDirectory() const override { return false; }
        bool IsReadOnly() const override { return true; }

    private:
        std::vector<std::string> names;
        size_t index = 0;
    };
};

class FileProviderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClearFileProviders();
        SetDefaultFileProvider(nullptr);
    }
    void TearDown() override
    {
        ClearFileProviders();
        SetDefaultFileProvider(nullptr);
    }

    static std::string ReadAll(StdioStream& stream)
    {
        std::vector<uint8_t> bytes;
        ReadWholeStdioStream(&stream, bytes);
        return std::string(bytes.begin(), bytes.end());
    }

    static std::set<std::string> List(const std::string& pattern, uint32_t flags = 0)
    {
        std::set<std::string> names;
        for (auto finder = FindFilesByPattern(pattern.c_str(), flags); finder->IsValid();
             finder->Next())
            names.insert(finder->Name());
        return names;
    }

    // Sets a file's last-write time to the given seconds since 1970.
    static void SetModified(const std::string& path, time_t seconds)
    {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    TempDir temp;
    DiskFileProvider disk;
};

TEST_F(FileProviderTest, RegistryHoldsFourDistinctProviders)
{
    FakeArchiveProvider providers[5];
    RegisterFileProvider(&providers[0]);
    RegisterFileProvider(&providers[0]);
    for (auto& provider : providers)
        RegisterFileProvider(&provider);

    EXPECT_EQ(OpenProviderFile("nothing", "rb"), nullptr);
    EXPECT_EQ(providers[0].openFileCalls, 1);
    EXPECT_EQ(providers[1].openFileCalls, 1);
    EXPECT_EQ(providers[3].openFileCalls, 1);
    EXPECT_EQ(providers[4].openFileCalls, 0);

    ClearFileProviders();
    EXPECT_EQ(OpenProviderFile("nothing", "rb"), nullptr);
    EXPECT_EQ(providers[0].openFileCalls, 1);
}

TEST_F(FileProviderTest, DiskProviderAnswersBeforeTheArchive)
{
    const std::string onBoth = temp.WriteFile("both.txt", "from disk");
    const std::string onlyArchive = temp / "archive-only.txt";
    FakeArchiveProvider archive;
    archive.files[onBoth] = "from archive";
    archive.files[onlyArchive] = "archived";
    RegisterFileProvider(&disk);
    RegisterFileProvider(&archive);

    auto first = OpenProviderFile(onBoth.c_str(), "rb");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ReadAll(*first), "from disk");
    auto second = OpenProviderFile(onlyArchive.c_str(), "rb");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ReadAll(*second), "archived");
    EXPECT_EQ(OpenProviderFile((temp / "nowhere").c_str(), "rb"), nullptr);
}

TEST_F(FileProviderTest, DiskExclusionsRefuseFilesAndListings)
{
    temp.WriteFile("secret/key.txt", "k");
    temp.WriteFile("open.txt", "o");
    StringPattern excluded;
    excluded.mode = 1;  // prefix
    excluded.prefix = AString((temp / "secret").c_str());
    disk.AddExclusion(excluded);

    EXPECT_EQ(disk.OpenFile((temp / "secret/key.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(disk.OpenDirectory((temp / "secret/*").c_str(), 0), nullptr);
    EXPECT_NE(disk.OpenFile((temp / "open.txt").c_str(), "rb"), nullptr);
}

TEST_F(FileProviderTest, DiskIteratorSkipsDotEntriesAndHonoursDirectoriesOnly)
{
    temp.WriteFile("files/a.log", "");
    temp.WriteFile("files/b.txt", "");
    temp.WriteFile("files/[x].log", "");
    temp.WriteFile("files/sub/inner.log", "");
    temp.WriteFile("onlyfiles/c.txt", "");
    SetDefaultFileProvider(&disk);

    EXPECT_EQ(List(temp / "files/*"),
              (std::set<std::string>{"a.log", "b.txt", "[x].log", "sub"}));
    EXPECT_EQ(List(temp / "files/*.log"), (std::set<std::string>{"a.log", "[x].log"}));
    EXPECT_EQ(List(temp / "files/?.*"), (std::set<std::string>{"a.log", "b.txt"}));
    EXPECT_EQ(List(temp / "files/[x].log"), (std::set<std::string>{"[x].log"}));
    EXPECT_EQ(List(temp / "files/*", kDirectoriesOnly), (std::set<std::string>{"sub"}));
    EXPECT_TRUE(List(temp / "missing/*").empty());

    DiskDirectoryIterator directoriesOnly((temp / "onlyfiles/*").c_str(), true);
    EXPECT_FALSE(directoriesOnly.IsValid());

    DiskDirectoryIterator sub((temp / "files/s*").c_str(), false);
    ASSERT_TRUE(sub.IsValid());
    EXPECT_STREQ(sub.Name(), "sub");
    EXPECT_TRUE(sub.IsDirectory());
    sub.Next();
    EXPECT_FALSE(sub.IsValid());
}

TEST_F(FileProviderTest, FinderBuildsPathsAndJoinsProviders)
{
    temp.WriteFile("logs/disk.log", "");
    FakeArchiveProvider archive;
    archive.files[temp / "logs/packed.log"] = "p";
    RegisterFileProvider(&disk);
    RegisterFileProvider(&archive);

    // Back-slashes and doubled separators in the pattern are normalised.
    const std::string pattern = temp.Path() + "\\\\logs//*";
    auto finder = FindFilesByPattern(pattern.c_str(), 0);
    std::vector<std::string> full;
    for (; finder->IsValid(); finder->Next()) {
        EXPECT_STREQ(finder->Directory(), (temp / "logs").c_str());
        EXPECT_STREQ(finder->BaseDirectory(), (temp / "logs").c_str());
        EXPECT_STREQ(finder->RelativePath(), finder->Name());
        full.push_back(finder->FullPath());
    }
    EXPECT_EQ(full, (std::vector<std::string>{temp / "logs/disk.log", temp / "logs/packed.log"}));
}

TEST_F(FileProviderTest, FinderEdgeCases)
{
    temp.WriteFile("d/x:y.txt", "");
    SetDefaultFileProvider(&disk);

    // An entry name with ":" second is a name, not a drive.
    auto finder = FindFilesByPattern((temp / "d/*").c_str(), 0);
    ASSERT_TRUE(finder->IsValid());
    EXPECT_EQ(finder->FullPath(), temp / "d/x:y.txt");

    // With a subdirectory the relative path carries it.
    FileFinder nested(std::make_shared<DiskDirectoryIterator>((temp / "d/*").c_str(), false),
                      temp.Path().c_str(), "d");
    ASSERT_TRUE(nested.IsValid());
    EXPECT_STREQ(nested.RelativePath(), "d/x:y.txt");
    EXPECT_EQ(nested.FullPath(), temp / "d/x:y.txt");

    // A pattern that does not fit 260 characters lists nothing rather than a cut-off pattern.
    const std::string tooLong = temp / (std::string(300, 'z') + "/*");
    EXPECT_FALSE(FindFilesByPattern(tooLong.c_str(), 0)->IsValid());

    // Without any provider nothing is listed.
    SetDefaultFileProvider(nullptr);
    EXPECT_FALSE(FindFilesByPattern((temp / "d/*").c_str(), 0)->IsValid());
}

TEST_F(FileProviderTest, MultiIteratorWalksEachInTurn)
{
    temp.WriteFile("m/one", "");
    temp.WriteFile("n/two", "");
    temp.WriteFile("n/three", "");
    std::vector<std::unique_ptr<DirectoryIterator>> parts;
    parts.push_back(std::make_unique<DiskDirectoryIterator>((temp / "m/*").c_str(), false));
    parts.push_back(std::make_unique<DiskDirectoryIterator>((temp / "n/*").c_str(), false));
    MultiDirectoryIterator multi(std::move(parts));
    std::multiset<std::string> names;
    for (; multi.IsValid(); multi.Next())
        names.insert(multi.Name());
    EXPECT_EQ(names, (std::multiset<std::string>{"one", "two", "three"}));

    MultiDirectoryIterator empty({});
    EXPECT_FALSE(empty.IsValid());
    EXPECT_STREQ(empty.Name(), "");
}

class PruneTest : public FileProviderTest {
protected:
    void SetUp() override
    {
        FileProviderTest::SetUp();
        RegisterFileProvider(&disk);
        directory = temp / "logs/";
    }

    std::string Make(const std::string& name, time_t modified)
    {
        const std::string path = temp.WriteFile("logs/" + name, name);
        SetModified(path, modified);
        return path;
    }

    std::set<std::string> Remaining() { return List(directory + "*"); }

    std::string directory;
};

TEST_F(PruneTest, KeepsTheNewestMatchingFiles)
{
    Make("2024-01-01_100_game.log", 1000);
    Make("2024-01-02_101_game.log", 2000);
    Make("2024-01-03_102_game.2.log", 3000);  // rotation part
    Make("2024-01-04_103_game.log", 4000);
    Make("2024-01-05_104_game.log", 5000);
    Make("0000_old_other.log", 10);      // another stem
    Make("0001_gamex.log", 20);          // stem not at the end of the name
    Make("0002_game.txt", 30);           // another extension
    ASSERT_TRUE(CreateDirectoryPath(directory + "0003_game.log"));  // a directory

    PruneOldFiles(directory, "game", ".log", 3, true);

    EXPECT_EQ(Remaining(), (std::set<std::string>{"2024-01-03_102_game.2.log",
                                                  "2024-01-04_103_game.log",
                                                  "2024-01-05_104_game.log", "0000_old_other.log",
                                                  "0001_gamex.log", "0002_game.txt",
                                                  "0003_game.log"}));
}

TEST_F(PruneTest, DirectoryWithoutTrailingSeparatorStaysInside)
{
    Make("a_game.log", 100);
    Make("b_game.log", 200);
    // A sibling of the folder whose name would match "logs*game*.log".
    const std::string sibling = temp.WriteFile("logs_game.log", "sibling");
    SetModified(sibling, 1);

    PruneOldFiles(temp / "logs", "game", "log", 1, false);

    EXPECT_EQ(Remaining(), (std::set<std::string>{"b_game.log"}));
    EXPECT_TRUE(FileExists(sibling.c_str()));
}

TEST_F(PruneTest, EmptyStemOrMissingDirectoryPrunesNothing)
{
    Make("x.log", 1);
    Make("y.log", 2);
    PruneOldFiles(directory, "", ".log", 1, true);
    EXPECT_EQ(Remaining().size(), 2u);
    PruneOldFiles(temp / "absent/", "x", ".log", 0, true);
    PruneOldFiles(std::string("\xff\xfe/"), "x", ".log", 0, true);  // not UTF-8
    EXPECT_EQ(Remaining().size(), 2u);
}

TEST_F(PruneTest, ByNameKeepsAtLeastOne)
{
    Make("1_trace.json", 10);
    Make("2_trace.json", 20);
    Make("3_trace.json", 30);
    PruneOldFilesByName(directory, "trace.json", 0);
    EXPECT_EQ(Remaining(), (std::set<std::string>{"3_trace.json"}));
}

TEST_F(PruneTest, DeletionStopsWhenTheTimeBudgetIsSpent)
{
    Make("1_game.log", 10);
    Make("2_game.log", 20);
    Make("3_game.log", 30);
    Make("4_game.log", 40);
    int calls = 0;
    // The first check happens at 0 ms, every later one after the budget.
    Detail::PruneOldFilesTimed(directory, "game", ".log", 1, [&]() -> int64_t {
        return calls++ == 0 ? 0 : 1001;
    });
    EXPECT_EQ(Remaining(), (std::set<std::string>{"2_game.log", "3_game.log", "4_game.log"}));
}

}  // namespace
}  // namespace Vesk
