// WadFileManager: the process's set of mounted WadFile archives, the lookup of a path hash across
// them, the verified and decoded read of an entry, streams over entries and the archive file
// provider through which OpenProviderFile reaches mounted files.
//
// Locks: the manager's lock is held for every mount, unmount, entry read and stream open
// (decompression included), and is taken before an archive's lock. Window streams take only
// their own lock and their archive file's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/file_provider.h"
#include "foundation/files/wad_file.h"
#include "foundation/system_info.h"

namespace Vesk {

// WadFileManager::Mount results.
enum : int {
    kWadMountOk = 0,
    kWadMountFileMissing = 1,
    kWadMountNotOpenable = 2,
    kWadMountInvalid = 3,
    kWadMountConflict = 4,
};

class WadFileManager {
public:
    // Becomes the process's manager. With registerProvider the archive file provider is added to
    // the file-provider registry (after the disk provider, which the application registers first).
    explicit WadFileManager(bool registerProvider);
    // Unmounts everything, frees the decompression contexts and clears the process's manager.
    ~WadFileManager();
    WadFileManager(const WadFileManager&) = delete;
    WadFileManager& operator=(const WadFileManager&) = delete;

    // The process's manager, or null.
    static WadFileManager* Get();

    // Mounts the archive of that name (joined onto the base directory when one is enabled):
    // kWadMountOk, kWadMountFileMissing, kWadMountNotOpenable, kWadMountInvalid (bad header,
    // table or signature) or kWadMountConflict (an entry already mounted with another checksum).
    // Logs nothing.
    int Mount(const std::string& name, const WadMountOptions& options = {});
    // Unmounts the first archive of exactly that (full) name; false when none is mounted.
    bool Unmount(const std::string& name);

    // Reads and decodes the entry from the first archive, in mount order, that has it and reads it
    // successfully (mask 0: the whole file; bit i selects sub-chunk i). On success the stream is
    // replaced by one owning the decoded bytes, at position 0; false when no archive delivers it.
    bool ReadEntry(uint64_t pathHash, std::unique_ptr<MemoryStream>& stream, uint8_t subChunkMask = 0);
    // A stream over the entry (owned by the caller), or null. Large stored-as-is entries give a
    // lazy window stream when streaming is allowed; anything else is decoded whole into memory.
    std::unique_ptr<ByteStream> OpenEntryStream(uint64_t pathHash, bool streaming);

    // The base directory that names are joined onto ("%s/%s") when enabled; empty and disabled
    // after construction.
    void SetBaseDirectory(const std::string& directory, bool enabled);

    // The trusted RSA public key (a DER SubjectPublicKeyInfo) that archive tables must be signed
    // with; the built-in key until replaced. False, keeping the key, when the bytes are not an RSA
    // public key.
    bool SetTrustedPublicKey(const std::vector<uint8_t>& der);
    // The same from PEM text ("-----BEGIN PUBLIC KEY-----").
    bool SetTrustedPublicKeyPem(const std::string& pem);
    // The built-in key.
    static const std::vector<uint8_t>& BuiltInPublicKey();

    // The full names of the mounted archives, in mount order.
    std::vector<std::string> MountedNames();
    // The lock taken before an archive's lock; exposed for the streams over entries.
    CriticalSection& Lock() { return lock; }

private:
    std::string FullName(const std::string& name) const;
    std::string SubChunkTablePath(const std::string& fullName) const;

    CriticalSection lock;
    std::vector<std::unique_ptr<WadFile>> mounted;
    bool providerRegistered = false;  // the provider itself lives for the whole process
    std::string baseDirectory;
    bool baseDirectoryEnabled = false;
    std::vector<uint8_t> publicKeyDer;
};

// A byte stream that opens a file of the mounted archives by path (decoded into memory). Writes
// and flushes nothing.
class WadFileStream : public ByteStream {
public:
    WadFileStream() = default;
    ~WadFileStream() override;
    WadFileStream(const WadFileStream&) = delete;
    WadFileStream& operator=(const WadFileStream&) = delete;

    // Opens the path (hashed with WadPathHash); false when no mounted archive delivers it.
    bool Open(const char* path);
    bool IsOpen() const { return inner != nullptr; }

    uint64_t Read(void* destination, uint64_t count) override;
    uint64_t Write(const void*, uint64_t) override { return 0; }
    void Flush() override {}
    uint64_t Tell() override;
    bool Seek(uint64_t position) override;
    uint64_t Size() override;

private:
    std::unique_ptr<ByteStream> inner;
};

// The archive file provider: opens mounted files in the modes "rb", "r" and "rt"; cannot list.
// One instance lives for the whole process and answers through the current manager (null while
// there is none), so the registry never holds a pointer to a destroyed provider.
class WadFileProvider : public FileProvider {
public:
    std::unique_ptr<StdioStream> OpenFile(const char* path, const char* mode) override;
    std::unique_ptr<DirectoryIterator> OpenDirectory(const char*, uint32_t) override
    {
        return nullptr;
    }

    static WadFileProvider& Instance();
};

}  // namespace Vesk
