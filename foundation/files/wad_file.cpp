// WadFile: opening and verifying an archive, the lookup of entries and their verified, decoded
// reads, the window streams over stored entries and the shared pool of zstd contexts.
#include "foundation/files/wad_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <xxhash.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <zstd.h>

#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/logging/logger.h"
#include "foundation/system_info.h"

namespace Vesk {

namespace {

uint32_t ReadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p)
{
    return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32;
}

// Verifies an RSA PKCS #1 v1.5 SHA-256 signature of data with a DER public key.
bool VerifyTableSignature(const std::vector<uint8_t>& publicKeyDer, const uint8_t* signature,
                          const uint8_t* data, size_t size)
{
    const unsigned char* keyBytes = publicKeyDer.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &keyBytes, long(publicKeyDer.size()));
    if (key == nullptr)
        return false;
    bool valid = false;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_size(key) == int(kWadSignatureSize)) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        if (context != nullptr &&
            EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1) {
            static const uint8_t kNothing = 0;
            valid = EVP_DigestVerify(context, signature, kWadSignatureSize,
                                     size != 0 ? data : &kNothing, size) == 1;
        }
        EVP_MD_CTX_free(context);
    }
    EVP_PKEY_free(key);
    return valid;
}

// Malloc'd copy of bytes handed to a memory stream that owns it.
std::unique_ptr<MemoryStream> OwningStream(const uint8_t* bytes, size_t size)
{
    void* data = std::malloc(size != 0 ? size : 1);
    if (data == nullptr)
        return nullptr;
    if (size != 0)
        std::memcpy(data, bytes, size);
    return std::make_unique<MemoryStream>(data, size, true);
}

// Copies or decompresses one chunk into output (exactly outputSize bytes).
bool DecodeChunk(const uint8_t* stored, size_t storedSize, uint8_t* output, size_t outputSize)
{
    if (storedSize == outputSize) {
        if (outputSize != 0)
            std::memcpy(output, stored, outputSize);
        return true;
    }
    return Detail::WadDecompress(stored, storedSize, output, outputSize);
}

// The pool of decompression contexts shared by all archives.
struct DecompressionPool {
    CriticalSection lock;
    std::vector<ZSTD_DCtx*> contexts;
};

DecompressionPool& Pool()
{
    static DecompressionPool* pool = new DecompressionPool();  // lives for the whole process
    return *pool;
}

}  // namespace

uint64_t WadPathHash(const char* path, size_t length)
{
    std::string folded(path, length);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
    }
    return XXH64(folded.data(), folded.size(), 0);
}

uint64_t WadPathHash(const std::string& path)
{
    return WadPathHash(path.data(), path.size());
}

uint64_t WadChecksum(const void* data, size_t size)
{
    return XXH3_64bits(data, size);
}

namespace Detail {

bool WadArchiveFile::ReadAt(uint64_t offset, void* destination, uint64_t count)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (detached || stream == nullptr || offset > fileSize || count > fileSize - offset)
        return false;
    if (count == 0)
        return true;
    if (!stream->Seek(offset))
        return false;
    return stream->Read(destination, count) == count;
}

bool WadDecompress(const void* input, size_t inputSize, void* output, size_t outputSize)
{
    // A frame cannot produce more than this: refuse sizes it cannot reach before writing.
    const unsigned long long bound = ZSTD_decompressBound(input, inputSize);
    if (ZSTD_isError(bound) || bound == ZSTD_CONTENTSIZE_ERROR || outputSize > bound)
        return false;

    DecompressionPool& pool = Pool();
    ZSTD_DCtx* context = nullptr;
    {
        std::lock_guard<CriticalSection> guard(pool.lock);
        if (!pool.contexts.empty()) {
            context = pool.contexts.back();
            pool.contexts.pop_back();
        }
    }
    if (context == nullptr)
        context = ZSTD_createDCtx();
    if (context == nullptr)
        return false;

    const size_t produced = ZSTD_decompressDCtx(context, output, outputSize, input, inputSize);
    {
        std::lock_guard<CriticalSection> guard(pool.lock);
        if (pool.contexts.size() == pool.contexts.capacity())
            pool.contexts.reserve(pool.contexts.size() + pool.contexts.size() / 2 + 1);
        pool.contexts.push_back(context);
    }
    return !ZSTD_isError(produced) && produced == outputSize;
}

void FreeWadDecompressionPool()
{
    DecompressionPool& pool = Pool();
    std::lock_guard<CriticalSection> guard(pool.lock);
    for (ZSTD_DCtx* context : pool.contexts)
        ZSTD_freeDCtx(context);
    pool.contexts.clear();
    pool.contexts.shrink_to_fit();
}

}  // namespace Detail

// ---- WadFile -------------------------------------------------------------------------------------

WadFile::WadFile(std::string fullName, const WadMountOptions& options)
    : file(std::make_shared<Detail::WadArchiveFile>()),
      name(std::move(fullName)),
      corruptionCallback(options.corruptionCallback)
{
}

WadFile::~WadFile()
{
    std::lock_guard<std::recursive_mutex> guard(file->lock);
    file->detached = true;
    file->stream.reset();  // close now: window streams may keep the shared state alive
}

WadFile::OpenResult WadFile::Open(const std::vector<uint8_t>& publicKeyDer,
                                  const std::string& subChunkTablePath)
{
    if (DirectoryExists(name.c_str()))
        return OpenResult::NotOpenable;
    file->stream = std::make_unique<HandleFileStream>();
    if (!file->stream->Open(name.c_str(), kFileOpenRead)) {
        file->stream.reset();
        return PathExists(name.c_str()) ? OpenResult::NotOpenable : OpenResult::Missing;
    }
    file->fileSize = file->stream->Size();

    uint8_t header[kWadHeaderSize];
    if (!file->ReadAt(0, header, sizeof(header)))
        return OpenResult::Invalid;
    if (header[0] != uint8_t(kWadMagic[0]) || header[1] != uint8_t(kWadMagic[1]) ||
        header[2] > kWadMaxVersionMajor)
        return OpenResult::Invalid;

    // The count must describe a table that lies inside the file before anything is allocated.
    const uint64_t entryCount = ReadU32(header + kWadEntryCountOffset);
    const uint64_t tableSize = entryCount * kWadEntrySize;
    if (tableSize > file->fileSize - kWadHeaderSize)
        return OpenResult::Invalid;
    std::vector<uint8_t> table(tableSize);
    if (!file->ReadAt(kWadHeaderSize, table.data(), tableSize))
        return OpenResult::Invalid;
    if (!VerifyTableSignature(publicKeyDer, header + kWadSignatureOffset, table.data(), table.size()))
        return OpenResult::Invalid;

    entries.resize(entryCount);
    for (uint64_t i = 0; i < entryCount; ++i) {
        const uint8_t* record = table.data() + i * kWadEntrySize;
        WadEntry& entry = entries[i];
        entry.pathHash = ReadU64(record);
        entry.dataOffset = ReadU32(record + 8);
        entry.storedSize = ReadU32(record + 12);
        entry.size = ReadU32(record + 16);
        entry.type = record[20];
        entry.subChunkIndexHigh = record[21];
        entry.subChunkIndexLow = uint16_t(record[22] | record[23] << 8);
        entry.checksum = ReadU64(record + 24);
        // Lookups bisect the table: an unsorted one would hide entries.
        if (i != 0 && entry.pathHash < entries[i - 1].pathHash)
            return OpenResult::Invalid;
    }

    if (const WadEntry* tocEntry = FindEntry(WadPathHash(subChunkTablePath))) {
        if (std::unique_ptr<MemoryStream> toc = ReadEntry(*tocEntry, 0)) {
            const uint64_t count = toc->Size() / kWadSubChunkSize;
            std::vector<uint8_t> bytes(count * kWadSubChunkSize);
            toc->Read(bytes.data(), bytes.size());
            subChunks.resize(count);
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t* record = bytes.data() + i * kWadSubChunkSize;
                subChunks[i].storedSize = ReadU32(record);
                subChunks[i].size = ReadU32(record + 4);
                subChunks[i].checksum = ReadU64(record + 8);
            }
        }
    }
    return OpenResult::Ok;
}

const WadEntry* WadFile::FindEntry(uint64_t pathHash) const
{
    auto it = std::lower_bound(entries.begin(), entries.end(), pathHash,
                               [](const WadEntry& entry, uint64_t hash) { return entry.pathHash < hash; });
    if (it == entries.end() || it->pathHash != pathHash)
        return nullptr;
    return &*it;
}

bool WadFile::ReadRaw(const WadEntry& entry, uint8_t mask, std::vector<uint8_t>& raw,
                      std::vector<const WadSubChunk*>& selected)
{
    if (mask == 0) {
        if (entry.dataOffset > file->fileSize || entry.storedSize > file->fileSize - entry.dataOffset)
            return false;
        raw.resize(entry.storedSize);
        return file->ReadAt(entry.dataOffset, raw.data(), raw.size());
    }

    // Every sub-chunk up to the highest selected one must lie inside the table, and every selected
    // one inside the file; the offset of each advances by every stored size, selected or not.
    const uint64_t first = entry.FirstSubChunk();
    uint64_t offset = entry.dataOffset;
    uint64_t total = 0;
    std::vector<uint64_t> offsets;
    for (uint32_t bit = 0; bit < 8 && (mask >> bit) != 0; ++bit) {
        if (first + bit >= subChunks.size())
            return false;
        const WadSubChunk& chunk = subChunks[first + bit];
        if ((mask >> bit) & 1) {
            if (offset > file->fileSize || chunk.storedSize > file->fileSize - offset)
                return false;
            selected.push_back(&chunk);
            offsets.push_back(offset);
            total += chunk.storedSize;
        }
        offset += chunk.storedSize;
    }
    raw.resize(total);
    uint64_t written = 0;
    for (size_t i = 0; i < selected.size(); ++i) {
        if (!file->ReadAt(offsets[i], raw.data() + written, selected[i]->storedSize))
            return false;
        written += selected[i]->storedSize;
    }
    return true;
}

std::unique_ptr<MemoryStream> WadFile::DecodeMasked(const WadEntry& entry,
                                                    const std::vector<uint8_t>& raw,
                                                    const std::vector<const WadSubChunk*>& selected)
{
    uint64_t outputSize = 0;
    uint64_t storedOffset = 0;
    for (const WadSubChunk* chunk : selected) {
        const uint64_t actual = WadChecksum(raw.data() + storedOffset, chunk->storedSize);
        if (actual != chunk->checksum) {
            LogMessage(kLogLevelError, kLogCategoryDbg,
                       "VEZ-89b0dee7 Sub-chunk checksum mismatch in '%s' (path hash %016llX, "
                       "expected %016llX, actual %016llX)",
                       name.c_str(), static_cast<unsigned long long>(entry.pathHash),
                       static_cast<unsigned long long>(chunk->checksum),
                       static_cast<unsigned long long>(actual));
            Logger::FlushAll();
            return nullptr;
        }
        // A compressed chunk cannot claim more than its frame can produce (checked before the
        // output is allocated).
        if (chunk->storedSize != chunk->size) {
            const unsigned long long bound =
                ZSTD_decompressBound(raw.data() + storedOffset, chunk->storedSize);
            if (ZSTD_isError(bound) || bound == ZSTD_CONTENTSIZE_ERROR || chunk->size > bound)
                return nullptr;
        }
        storedOffset += chunk->storedSize;
        outputSize += chunk->size;
    }

    uint8_t* output = static_cast<uint8_t*>(std::malloc(outputSize != 0 ? outputSize : 1));
    if (output == nullptr)
        return nullptr;
    storedOffset = 0;
    uint64_t outputOffset = 0;
    for (const WadSubChunk* chunk : selected) {
        if (!DecodeChunk(raw.data() + storedOffset, chunk->storedSize, output + outputOffset,
                         chunk->size)) {
            std::free(output);
            return nullptr;
        }
        storedOffset += chunk->storedSize;
        outputOffset += chunk->size;
    }
    return std::make_unique<MemoryStream>(output, outputSize, true);
}

std::unique_ptr<MemoryStream> WadFile::DecodeWhole(const WadEntry& entry, std::vector<uint8_t>& raw)
{
    const uint64_t actual = WadChecksum(raw.data(), raw.size());
    if (actual != entry.checksum) {
        if (corruptionCallback)
            corruptionCallback(name.c_str(), entry.pathHash, entry.checksum, actual, entry.storedSize);
        return nullptr;
    }

    switch (entry.Kind()) {
    case kWadEntryStored:
        return OwningStream(raw.data(), raw.size());

    case kWadEntryZstd: {
        const unsigned long long bound = ZSTD_decompressBound(raw.data(), raw.size());
        if (ZSTD_isError(bound) || bound == ZSTD_CONTENTSIZE_ERROR || entry.size > bound)
            return nullptr;
        uint8_t* output = static_cast<uint8_t*>(std::malloc(entry.size != 0 ? entry.size : 1));
        if (output == nullptr)
            return nullptr;
        if (!Detail::WadDecompress(raw.data(), raw.size(), output, entry.size)) {
            std::free(output);
            return nullptr;
        }
        return std::make_unique<MemoryStream>(output, entry.size, true);
    }

    case kWadEntrySubChunks: {
        // Walk the chunks from the first one: each must lie in the table, its stored bytes inside
        // the entry's stored bytes and its decoded bytes inside the announced size.
        const uint64_t first = entry.FirstSubChunk();
        uint64_t storedOffset = 0;
        uint64_t produced = 0;
        std::vector<const WadSubChunk*> chunks;
        for (uint64_t index = first; produced < entry.size; ++index) {
            if (index >= subChunks.size())
                return nullptr;
            const WadSubChunk& chunk = subChunks[index];
            if (chunk.storedSize > raw.size() - storedOffset || chunk.size > entry.size - produced)
                return nullptr;
            if (chunk.storedSize != chunk.size) {
                const unsigned long long bound =
                    ZSTD_decompressBound(raw.data() + storedOffset, chunk.storedSize);
                if (ZSTD_isError(bound) || bound == ZSTD_CONTENTSIZE_ERROR || chunk.size > bound)
                    return nullptr;
            }
            chunks.push_back(&chunk);
            storedOffset += chunk.storedSize;
            produced += chunk.size;
        }
        uint8_t* output = static_cast<uint8_t*>(std::malloc(entry.size != 0 ? entry.size : 1));
        if (output == nullptr)
            return nullptr;
        storedOffset = 0;
        produced = 0;
        for (const WadSubChunk* chunk : chunks) {
            if (!DecodeChunk(raw.data() + storedOffset, chunk->storedSize, output + produced,
                             chunk->size)) {
                std::free(output);
                return nullptr;
            }
            storedOffset += chunk->storedSize;
            produced += chunk->size;
        }
        return std::make_unique<MemoryStream>(output, entry.size, true);
    }

    default:
        return nullptr;  // no decoding is defined for other types
    }
}

std::unique_ptr<MemoryStream> WadFile::ReadEntry(const WadEntry& entry, uint8_t subChunkMask)
{
    std::vector<uint8_t> raw;
    std::vector<const WadSubChunk*> selected;
    if (!ReadRaw(entry, subChunkMask, raw, selected))
        return nullptr;
    if (subChunkMask != 0)
        return DecodeMasked(entry, raw, selected);
    return DecodeWhole(entry, raw);
}

std::unique_ptr<ByteStream> WadFile::OpenWindow(const WadEntry& entry)
{
    if (entry.dataOffset > file->fileSize || entry.storedSize > file->fileSize - entry.dataOffset)
        return nullptr;
    return std::make_unique<WadWindowStream>(file, entry.dataOffset, entry.storedSize);
}

// ---- WadWindowStream -----------------------------------------------------------------------------

WadWindowStream::WadWindowStream(std::shared_ptr<Detail::WadArchiveFile> archiveFile,
                                 uint64_t windowOffset, uint64_t windowSize)
    : file(std::move(archiveFile)), offset(windowOffset), size(windowSize)
{
}

WadWindowStream::~WadWindowStream() = default;

uint64_t WadWindowStream::Read(void* destination, uint64_t count)
{
    std::lock_guard<std::mutex> guard(lock);
    count = std::min(count, size - position);
    if (count == 0)
        return 0;
    if (!file->ReadAt(offset + position, destination, count))
        return 0;
    position += count;
    return count;
}

uint64_t WadWindowStream::Tell()
{
    std::lock_guard<std::mutex> guard(lock);
    return position;
}

bool WadWindowStream::Seek(uint64_t newPosition)
{
    std::lock_guard<std::mutex> guard(lock);
    {
        std::lock_guard<std::recursive_mutex> archiveGuard(file->lock);
        if (file->detached)
            return false;
    }
    position = std::min(newPosition, size);
    return true;
}

}  // namespace Vesk
