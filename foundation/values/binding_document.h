// The document shared by every value of one BindingProperty tree: a pool of interned,
// reference-counted texts (string values and member names) and the small-block storage from which
// the tree's containers are allocated. The root value owns the document; members and elements
// point at it without owning it. A document carries no lock: one tree, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vesk {

class BindingProperty;

// One interned text of a document's pool.
struct PooledString {
    std::string text;             // never empty inside a pool
    uint64_t hash = 0;            // 32-bit FNV-1a of the text before its first NUL
    uint64_t referenceCount = 0;  // string values and member names pointing here
    PooledString* next = nullptr; // the next entry of the same bucket
};

class BindingDocument {
public:
    BindingDocument();
    ~BindingDocument();
    BindingDocument(const BindingDocument&) = delete;
    BindingDocument& operator=(const BindingDocument&) = delete;

    // The shared empty text: in no pool, never counted, never released, never modified.
    static const PooledString& EmptyString() noexcept;

    // 32-bit FNV-1a over the given bytes.
    static uint32_t HashText(const char* text, size_t length) noexcept;

    // Interns a text for a value, creating the value's document when needed: an absent or empty
    // text yields the shared empty text and creates nothing; otherwise one reference is taken on
    // the entry, which is created when new. The rvalue form moves a new text into the entry (the
    // caller's string is then left empty); the lookup sees only the bytes before the first NUL.
    static const PooledString* InternString(BindingProperty& value, const char* text);
    static const PooledString* InternString(BindingProperty& value, std::string&& text);
    // Drops one reference; the entry leaves the pool with its last reference. The shared empty
    // text is ignored.
    static void ReleaseString(BindingProperty& value, const PooledString* entry) noexcept;

    // Document-level forms of the two operations above. `length` counts the bytes to pool (no NUL
    // inside); `hash` is HashText of them.
    const PooledString* Intern(const char* text, size_t length, uint32_t hash);
    const PooledString* Intern(std::string&& text);
    // The same as Intern(std::string(bytes, size)) without building the string when the text is
    // pooled already: the lookup sees the bytes before the first NUL, a new entry keeps them all.
    const PooledString* InternBytes(const char* bytes, size_t size);
    // Interns the text of an entry of another document, reusing its stored hash.
    const PooledString* InternCopy(const PooledString* entry);
    void Release(const PooledString* entry) noexcept;

    // The entry holding the text, or null; takes no reference.
    const PooledString* FindString(const char* text) const noexcept;
    // Makes room in the pool for that many texts without growing it step by step.
    void ReserveStrings(size_t count);
    // Number of distinct texts in the pool.
    size_t StringCount() const noexcept { return poolCount; }

    // Fixed-size blocks for containers and pool entries, recycled within the document and
    // released with it. Blocks larger than the largest size class come from the C++ heap and are
    // tracked, so that the document releases those still in use when it is destroyed.
    void* AllocateBlock(size_t size);
    void FreeBlock(void* block, size_t size) noexcept;

    // The owned byte vectors of blob values. The document destroys those still alive with it.
    std::vector<uint8_t>* NewBlob(std::vector<uint8_t>&& bytes);
    void DeleteBlob(std::vector<uint8_t>* blob) noexcept;

    // Destroying a document releases everything its tree allocated from it (texts, containers,
    // blobs) at once: the owning root of a tree drops its document instead of taking the tree
    // apart value by value. No value may point into a destroyed document.

private:
    static constexpr size_t kBlockGranule = 16;
    static constexpr size_t kSizeClasses = 8;  // blocks up to 128 bytes

    struct FreeBlockLink {
        FreeBlockLink* next;
    };
    struct Chunk {
        Chunk* next;
        size_t size;
    };
    // Links of a tracked heap block or blob: a circular list through a sentinel in the document.
    struct TrackedLinks {
        TrackedLinks* previous;
        TrackedLinks* next;
    };
    static constexpr size_t kTrackedHeader = 16;  // keeps the block behind it 16-byte aligned
    static void Link(TrackedLinks& list, TrackedLinks* links) noexcept;
    static void Unlink(TrackedLinks* links) noexcept;

    PooledString* FindEntry(const char* text, size_t length, uint32_t hash) const noexcept;
    PooledString* InsertEntry(PooledString* entry);
    void GrowBuckets();
    void Rehash(size_t newCount);
    void* AllocateFromChunk(size_t size);

    PooledString** buckets;
    size_t bucketCount;
    size_t poolCount = 0;
    PooledString* initialBuckets[8] = {};

    FreeBlockLink* freeBlocks[kSizeClasses] = {};
    Chunk* chunks = nullptr;
    char* chunkCursor = nullptr;
    char* chunkEnd = nullptr;
    size_t nextChunkSize = 1024;
    TrackedLinks largeBlocks{&largeBlocks, &largeBlocks};
    TrackedLinks blobs{&blobs, &blobs};
};

}  // namespace Vesk
