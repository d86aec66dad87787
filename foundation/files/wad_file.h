// WadFile: one signed, read-only archive of files addressed by the 64-bit hash of their paths.
//
// Layout (little-endian): a 272-byte header (two magic letters, major and minor version, a
// 256-byte RSA/SHA-256 PKCS #1 v1.5 signature of the entry table, the entry count at 268), then
// the entry table of 32-byte records sorted by path hash. Entries are stored as is (type 0), as
// one zstd frame (type 3) or as a run of sub-chunks (type 4) described by the archive's own
// sub-chunk table, a file inside the archive named after it with the extension ".SubChunkTOC".
// Stored bytes are checked against an XXH3-64 checksum before they are decoded.
//
// Everything read from an archive is bound-checked against the file and the tables before use:
// a malformed or crafted archive fails to mount or to read, it never reads or writes outside a
// buffer. Archives are mounted and read through WadFileManager (wad_file_manager.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files/streams.h"

namespace Vesk {

// The two letters at the start of every archive, and the highest major version read.
inline constexpr char kWadMagic[2] = {'V', 'W'};
inline constexpr uint8_t kWadMaxVersionMajor = 3;
inline constexpr size_t kWadHeaderSize = 272;
inline constexpr size_t kWadSignatureOffset = 4;
inline constexpr size_t kWadSignatureSize = 256;
inline constexpr size_t kWadEntryCountOffset = 268;
inline constexpr size_t kWadEntrySize = 32;
inline constexpr size_t kWadSubChunkSize = 16;

// Entry types (low four bits of the type byte).
enum : uint8_t {
    kWadEntryStored = 0,
    kWadEntryZstd = 3,
    kWadEntrySubChunks = 4,
};

// The path hash: ASCII A-Z lowered, "\" turned into "/", then XXH64 with seed 0.
uint64_t WadPathHash(const char* path, size_t length);
uint64_t WadPathHash(const std::string& path);

// XXH3-64 (seed 0): the checksum of stored bytes.
uint64_t WadChecksum(const void* data, size_t size);

// One record of the entry table, decoded.
struct WadEntry {
    uint64_t pathHash = 0;
    uint32_t dataOffset = 0;
    uint32_t storedSize = 0;
    uint32_t size = 0;
    uint8_t type = 0;  // only the low four bits are read
    uint8_t subChunkIndexHigh = 0;
    uint16_t subChunkIndexLow = 0;
    uint64_t checksum = 0;

    uint8_t Kind() const { return type & 0x0F; }
    uint32_t FirstSubChunk() const
    {
        return uint32_t(subChunkIndexHigh) * 65536u + subChunkIndexLow;
    }
};

// One record of the sub-chunk table.
struct WadSubChunk {
    uint32_t storedSize = 0;
    uint32_t size = 0;
    uint64_t checksum = 0;
};

// Called when the stored bytes of a whole entry do not match its checksum: archive name, path
// hash, expected checksum, actual checksum, stored size. Runs on the reading thread with the
// manager's lock held: it must not call back into the manager.
using WadCorruptionCallback = std::function<void(const char* archiveName, uint64_t pathHash,
                                                 uint64_t expectedChecksum,
                                                 uint64_t actualChecksum, uint32_t storedSize)>;

struct WadMountOptions {
    WadCorruptionCallback corruptionCallback;  // may be empty
};

namespace Detail {
// The archive file and its lock, shared with the window streams opened on it so that a stream
// that outlives its archive finds it detached instead of dangling.
struct WadArchiveFile {
    std::recursive_mutex lock;
    std::unique_ptr<HandleFileStream> stream;  // null once closed
    uint64_t fileSize = 0;
    bool detached = false;

    // Seek and read of exactly count bytes at offset under the lock; false when detached, out of
    // the file or short.
    bool ReadAt(uint64_t offset, void* destination, uint64_t count);
};
}  // namespace Detail

// One mounted archive. Made and owned by WadFileManager; its reads are serialised by the manager.
class WadFile {
public:
    WadFile(std::string fullName, const WadMountOptions& options);
    // Detaches the window streams still open on the archive (they then read nothing) and closes it.
    ~WadFile();
    WadFile(const WadFile&) = delete;
    WadFile& operator=(const WadFile&) = delete;

    // Open results.
    enum class OpenResult { Ok, Missing, NotOpenable, Invalid };

    // Opens the file and checks header, table and signature against the DER public key, then
    // loads the sub-chunk table. subChunkTablePath is the path whose hash names that table.
    OpenResult Open(const std::vector<uint8_t>& publicKeyDer, const std::string& subChunkTablePath);

    // The entry of the hash (bisection of the sorted table), or null.
    const WadEntry* FindEntry(uint64_t pathHash) const;

    // Reads and decodes an entry (mask 0: the whole file; otherwise bit i selects sub-chunk i).
    // The result is a memory stream that owns the decoded bytes, or null when the read fails.
    std::unique_ptr<MemoryStream> ReadEntry(const WadEntry& entry, uint8_t subChunkMask);

    // A stream reading the stored bytes of a stored-as-is entry straight from the file, without
    // decoding; null when the entry does not lie inside the file.
    std::unique_ptr<ByteStream> OpenWindow(const WadEntry& entry);

    const std::string& Name() const { return name; }
    uint32_t MountId() const { return mountId; }
    void SetMountId(uint32_t id) { mountId = id; }
    const std::vector<WadEntry>& Entries() const { return entries; }
    bool HasSubChunkTable() const { return !subChunks.empty(); }

private:
    bool ReadRaw(const WadEntry& entry, uint8_t mask, std::vector<uint8_t>& raw,
                 std::vector<const WadSubChunk*>& selected);
    std::unique_ptr<MemoryStream> DecodeMasked(const WadEntry& entry, const std::vector<uint8_t>& raw,
                                               const std::vector<const WadSubChunk*>& selected);
    std::unique_ptr<MemoryStream> DecodeWhole(const WadEntry& entry, std::vector<uint8_t>& raw);

    std::shared_ptr<Detail::WadArchiveFile> file;
    uint32_t mountId = 0;
    std::vector<WadEntry> entries;
    std::string name;
    WadCorruptionCallback corruptionCallback;
    std::vector<WadSubChunk> subChunks;
};

// A byte stream over the stored bytes of one stored-as-is entry, read lazily from the archive
// file. Once its archive is unmounted it reads 0 bytes and refuses seeks.
class WadWindowStream : public ByteStream {
public:
    WadWindowStream(std::shared_ptr<Detail::WadArchiveFile> file, uint64_t offset, uint64_t size);
    ~WadWindowStream() override;

    uint64_t Read(void* destination, uint64_t count) override;
    uint64_t Write(const void*, uint64_t) override { return 0; }
    void Flush() override {}
    uint64_t Tell() override;
    // Cut to the size; false when detached.
    bool Seek(uint64_t position) override;
    uint64_t Size() override { return size; }

private:
    std::mutex lock;
    std::shared_ptr<Detail::WadArchiveFile> file;
    uint64_t offset;
    uint64_t size;
    uint64_t position = 0;
};

namespace Detail {
// Decompresses one zstd frame into exactly outputSize bytes with a pooled context. False on any
// zstd error, a different output size, or an output size the input cannot produce.
bool WadDecompress(const void* input, size_t inputSize, void* output, size_t outputSize);
// Frees the pooled contexts (the manager's destruction).
void FreeWadDecompressionPool();
}  // namespace Detail

}  // namespace Vesk
