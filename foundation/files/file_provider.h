// Files by name, whether they lie on disk or inside a mounted archive.
//
// A small registry of file providers (at most 4, not owned) answers OpenProviderFile and
// directory listings; the application registers its disk provider first, the archive manager its
// provider after it. On top sit the wildcard finder FindFilesByPattern and PruneOldFiles, which
// keeps only the newest log or trace files. The registry is filled during start-up and only read
// afterwards; providers, iterators and finders are used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/astring.h"
#include "foundation/files/paths.h"

namespace Vesk {

class StdioStream;

// OpenDirectory flag: list directories only.
inline constexpr uint32_t kDirectoriesOnly = 0x04;

// Walks the entries of one listing. Names are UTF-8 (the system code page here).
class DirectoryIterator {
public:
    virtual bool IsValid() const = 0;  // positioned on an entry
    virtual void Next() = 0;
    virtual const char* Name() const = 0;
    virtual bool IsDirectory() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual ~DirectoryIterator();
};

class FileProvider {
public:
    virtual ~FileProvider();
    // The file opened with a C mode text, or null.
    virtual std::unique_ptr<StdioStream> OpenFile(const char* path, const char* mode) = 0;
    // A listing of a directory path or wildcard pattern ("dir/*.log"), or null.
    virtual std::unique_ptr<DirectoryIterator> OpenDirectory(const char* pattern,
                                                             uint32_t flags) = 0;
};

// Registers a provider (ignored when it is registered already or all 4 slots are taken).
void RegisterFileProvider(FileProvider* provider);
// Empties every slot (at exit). The default provider is kept.
void ClearFileProviders();
// The application's disk provider, kept apart from the slots: listings fall back to it when no
// registered provider has a valid one.
void SetDefaultFileProvider(FileProvider* provider);
FileProvider* GetDefaultFileProvider();
// The first stream a registered provider opens, in registration order; null when none does.
std::unique_ptr<StdioStream> OpenProviderFile(const char* path, const char* mode);

// Entries of a disk directory matching a pattern whose last component may hold "*" and "?"
// (nothing else is special; "." and ".." are never listed).
class DiskDirectoryIterator : public DirectoryIterator {
public:
    DiskDirectoryIterator(const char* pattern, bool directoriesOnly);
    ~DiskDirectoryIterator() override;
    DiskDirectoryIterator(const DiskDirectoryIterator&) = delete;
    DiskDirectoryIterator& operator=(const DiskDirectoryIterator&) = delete;

    bool IsValid() const override;
    void Next() override;
    const char* Name() const override { return name.c_str(); }
    bool IsDirectory() const override { return isDirectory; }
    bool IsReadOnly() const override { return isReadOnly; }

private:
    void Advance();

    struct Search;
    std::unique_ptr<Search> search;  // null when finished
    std::string name;
    bool isDirectory = false;
    bool isReadOnly = false;
    bool directoriesOnly;
};

// The provider of files on disk, with optional exclusions: a path matching any exclusion pattern
// is neither opened nor listed.
class DiskFileProvider : public FileProvider {
public:
    std::unique_ptr<StdioStream> OpenFile(const char* path, const char* mode) override;
    std::unique_ptr<DirectoryIterator> OpenDirectory(const char* pattern, uint32_t flags) override;

    void AddExclusion(const StringPattern& pattern);

private:
    bool IsExcluded(const char* path) const;

    std::vector<StringPattern> exclusions;
};

// Several listings one after another, each dropped when exhausted.
class MultiDirectoryIterator : public DirectoryIterator {
public:
    explicit MultiDirectoryIterator(std::vector<std::unique_ptr<DirectoryIterator>> iterators);

    bool IsValid() const override { return !iterators.empty(); }
    void Next() override;
    const char* Name() const override;
    bool IsDirectory() const override;
    bool IsReadOnly() const override;

private:
    std::vector<std::unique_ptr<DirectoryIterator>> iterators;
};

// A listing with the paths of each entry: its full path (directory/subdirectory/name) and its path
// relative to the directory (subdirectory/name). Entries whose paths do not fit 260 characters are
// passed over.
class FileFinder : public DirectoryIterator {
public:
    FileFinder(std::shared_ptr<DirectoryIterator> iterator, const char* directory,
               const char* subdirectory);

    bool IsValid() const override;
    void Next() override;
    const char* Name() const override;
    bool IsDirectory() const override;
    bool IsReadOnly() const override;

    virtual const char* Directory() const { return directory; }
    virtual const char* BaseDirectory() const { return baseDirectory; }
    virtual const char* RelativePath() const { return relativePath; }
    virtual const char* FullPath() const { return fullPath; }
    virtual const std::shared_ptr<DirectoryIterator>& Iterator() const { return iterator; }
    virtual std::shared_ptr<DirectoryIterator>& Iterator() { return iterator; }

private:
    bool BuildPaths();

    bool valid = false;
    char directory[kMaxPathChars] = {};
    char subdirectory[kMaxPathChars] = {};
    char baseDirectory[kMaxPathChars] = {};
    char relativePath[kMaxPathChars] = {};
    char fullPath[kMaxPathChars] = {};
    std::shared_ptr<DirectoryIterator> iterator;
};

// Lists a wildcard pattern ("dir/*stem*.log", "\" accepted) across the registered providers
// (falling back to the default provider). A pattern of 260 characters or more gives a finder that
// is not valid.
std::shared_ptr<FileFinder> FindFilesByPattern(const char* pattern, uint32_t flags);

// Deletes the oldest files (by last-write time) of the directory whose names hold the stem before
// the extension (optionally followed by a numeric rotation part, "game.3.log"), until keepCount
// remain; deletion stops after 1,000 ms. Only regular files listed by the pattern
// directory + "*" + stem + "*" + extension are considered. An empty stem prunes nothing. The
// directory is UTF-8 either way; a missing trailing separator is supplied.
void PruneOldFiles(const std::string& directory, const std::string& stem,
                   const std::string& extension, int keepCount, bool directoryIsUtf8);
// Splits the name at its last "." into stem and extension and prunes with keepCount (at least 1).
void PruneOldFilesByName(const std::string& directory, const std::string& name, int keepCount);

namespace Detail {
// PruneOldFiles with the time since the deletion phase started given by the caller (tests).
void PruneOldFilesTimed(const std::string& directory, const std::string& stem,
                        const std::string& extension, int keepCount,
                        const std::function<int64_t()>& elapsedMs);
}  // namespace Detail

}  // namespace Vesk
