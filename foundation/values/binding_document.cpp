// The string pool and block storage of a BindingProperty tree.
#include "foundation/values/binding_document.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/values/binding_property.h"

namespace Vesk {

namespace {

constexpr uint32_t kFnvOffset = 0x811c9dc5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr size_t kLargestChunk = 64 * 1024;

// Largest chunks of destroyed documents, kept for the next documents of the same thread: a thread
// that decodes or copies one tree after another reuses warm memory instead of handing it back to
// the system and faulting it in again. At most kReservedChunks are kept per thread.
constexpr size_t kReservedChunks = 16;

struct ChunkReserve {
    void* first;  // chunks linked through their first word
    size_t count;
    bool closed;  // the thread is exiting: chunks go straight back to the heap
};
thread_local ChunkReserve chunkReserve{nullptr, 0, false};

struct ChunkReserveCloser {
    ~ChunkReserveCloser() {
        chunkReserve.closed = true;
        while (chunkReserve.first != nullptr) {
            void* next = *static_cast<void**>(chunkReserve.first);
            ::operator delete(chunkReserve.first);
            chunkReserve.first = next;
        }
        chunkReserve.count = 0;
    }
};
thread_local ChunkReserveCloser chunkReserveCloser;

void* TakeReservedChunk() noexcept {
    void* chunk = chunkReserve.first;
    if (chunk != nullptr) {
        chunkReserve.first = *static_cast<void**>(chunk);
        --chunkReserve.count;
    }
    return chunk;
}

void ReturnChunk(void* chunk, size_t size) noexcept {
    if (size == kLargestChunk && !chunkReserve.closed && chunkReserve.count < kReservedChunks) {
        (void)&chunkReserveCloser;  // makes sure the closer exists for this thread
        *static_cast<void**>(chunk) = chunkReserve.first;
        chunkReserve.first = chunk;
        ++chunkReserve.count;
        return;
    }
    ::operator delete(chunk);
}

// True when the entry holds exactly the given bytes. An entry whose text has a NUL inside is
// never matched: it was made for one value, and sharing it would hand its hidden tail to a
// member name or text that only equals its part before the NUL.
bool EntryTextEquals(const PooledString* entry, const char* text, size_t length) noexcept {
    const std::string& stored = entry->text;
    return stored.size() == length && std::memcmp(stored.data(), text, length) == 0;
}

}  // namespace

BindingDocument::BindingDocument() : buckets(initialBuckets), bucketCount(8) {
    static_assert(sizeof(TrackedLinks) <= kTrackedHeader && kTrackedHeader % alignof(std::max_align_t) == 0);
}

BindingDocument::~BindingDocument() {
    while (blobs.next != &blobs) {
        TrackedLinks* links = blobs.next;
        DeleteBlob(reinterpret_cast<std::vector<uint8_t>*>(reinterpret_cast<char*>(links) + kTrackedHeader));
    }
    while (largeBlocks.next != &largeBlocks) {
        TrackedLinks* links = largeBlocks.next;
        Unlink(links);
        ::operator delete(links);
    }
    for (size_t i = 0; i < bucketCount; ++i) {
        PooledString* entry = buckets[i];
        while (entry != nullptr) {
            PooledString* next = entry->next;
            entry->~PooledString();
            entry = next;
        }
    }
    if (buckets != initialBuckets) delete[] buckets;
    while (chunks != nullptr) {
        Chunk* next = chunks->next;
        ReturnChunk(chunks, chunks->size);
        chunks = next;
    }
}

const PooledString& BindingDocument::EmptyString() noexcept {
    static const PooledString empty;
    return empty;
}

uint32_t BindingDocument::HashText(const char* text, size_t length) noexcept {
    uint32_t hash = kFnvOffset;
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(text[i]);
        hash *= kFnvPrime;
    }
    return hash;
}

const PooledString* BindingDocument::InternString(BindingProperty& value, const char* text) {
    if (text == nullptr || *text == '\0') return &EmptyString();
    size_t length = std::strlen(text);
    return value.EnsureDocument()->Intern(text, length, HashText(text, length));
}

const PooledString* BindingDocument::InternString(BindingProperty& value, std::string&& text) {
    if (text.empty()) return &EmptyString();
    return value.EnsureDocument()->Intern(std::move(text));
}

void BindingDocument::ReleaseString(BindingProperty& value, const PooledString* entry) noexcept {
    if (entry == nullptr || entry == &EmptyString()) return;
    assert(value.document != nullptr);
    if (value.document != nullptr) value.document->Release(entry);
}

PooledString* BindingDocument::FindEntry(const char* text, size_t length, uint32_t hash) const noexcept {
    for (PooledString* entry = buckets[hash & (bucketCount - 1)]; entry != nullptr; entry = entry->next) {
        if (entry->hash == hash && EntryTextEquals(entry, text, length)) return entry;
    }
    return nullptr;
}

const PooledString* BindingDocument::Intern(const char* text, size_t length, uint32_t hash) {
    if (length == 0) return &EmptyString();
    if (PooledString* found = FindEntry(text, length, hash)) {
        ++found->referenceCount;
        return found;
    }
    void* block = AllocateBlock(sizeof(PooledString));
    PooledString* entry;
    try {
        entry = new (block) PooledString{std::string(text, length), hash, 1, nullptr};
    } catch (...) {
        FreeBlock(block, sizeof(PooledString));
        throw;
    }
    return InsertEntry(entry);
}

const PooledString* BindingDocument::Intern(std::string&& text) {
    size_t length = std::strlen(text.c_str());
    if (text.empty()) return &EmptyString();
    uint32_t hash = HashText(text.data(), length);
    // A text with a NUL inside keeps all its bytes in an entry of its own.
    if (length == text.size()) {
        if (PooledString* found = FindEntry(text.data(), length, hash)) {
            ++found->referenceCount;
            return found;
        }
    }
    void* block = AllocateBlock(sizeof(PooledString));
    PooledString* entry = new (block) PooledString{std::move(text), hash, 1, nullptr};
    return InsertEntry(entry);
}

const PooledString* BindingDocument::InternBytes(const char* bytes, size_t size) {
    const void* nul = size != 0 ? std::memchr(bytes, '\0', size) : nullptr;
    size_t length = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
    if (size == 0) return &EmptyString();
    uint32_t hash = HashText(bytes, length);
    // A text with a NUL inside keeps all its bytes in an entry of its own.
    if (nul == nullptr) {
        if (PooledString* found = FindEntry(bytes, length, hash)) {
            ++found->referenceCount;
            return found;
        }
    }
    void* block = AllocateBlock(sizeof(PooledString));
    PooledString* entry;
    try {
        entry = new (block) PooledString{std::string(bytes, size), hash, 1, nullptr};
    } catch (...) {
        FreeBlock(block, sizeof(PooledString));
        throw;
    }
    return InsertEntry(entry);
}

const PooledString* BindingDocument::InternCopy(const PooledString* source) {
    if (source == nullptr || source->text.empty()) return &EmptyString();
    const std::string& text = source->text;
    size_t length = std::strlen(text.c_str());
    if (length != text.size()) return Intern(std::string(text));  // keeps the bytes after the NUL
    return Intern(text.data(), length, static_cast<uint32_t>(source->hash));
}

PooledString* BindingDocument::InsertEntry(PooledString* entry) {
    if (poolCount + 1 > bucketCount) {
        try {
            GrowBuckets();
        } catch (...) {
            entry->~PooledString();
            FreeBlock(entry, sizeof(PooledString));
            throw;
        }
    }
    PooledString*& head = buckets[entry->hash & (bucketCount - 1)];
    entry->next = head;
    head = entry;
    ++poolCount;
    return entry;
}

void BindingDocument::GrowBuckets() {
    Rehash(bucketCount * 2);
}

void BindingDocument::ReserveStrings(size_t count) {
    if (count <= bucketCount || count > (SIZE_MAX >> 2)) return;
    size_t newCount = bucketCount;
    while (newCount < count) newCount *= 2;
    Rehash(newCount);
}

void BindingDocument::Rehash(size_t newCount) {
    PooledString** grown = new PooledString*[newCount]();
    for (size_t i = 0; i < bucketCount; ++i) {
        PooledString* entry = buckets[i];
        while (entry != nullptr) {
            PooledString* next = entry->next;
            PooledString*& head = grown[entry->hash & (newCount - 1)];
            entry->next = head;
            head = entry;
            entry = next;
        }
    }
    if (buckets != initialBuckets) delete[] buckets;
    buckets = grown;
    bucketCount = newCount;
}

void BindingDocument::Release(const PooledString* entry) noexcept {
    if (entry == nullptr || entry == &EmptyString()) return;
    PooledString* target = const_cast<PooledString*>(entry);
    assert(target->referenceCount > 0);
    if (--target->referenceCount != 0) return;
    PooledString** link = &buckets[target->hash & (bucketCount - 1)];
    while (*link != nullptr && *link != target) link = &(*link)->next;
    assert(*link == target);
    if (*link == target) *link = target->next;
    --poolCount;
    target->~PooledString();
    FreeBlock(target, sizeof(PooledString));
}

const PooledString* BindingDocument::FindString(const char* text) const noexcept {
    if (text == nullptr || *text == '\0') return nullptr;
    size_t length = std::strlen(text);
    return FindEntry(text, length, HashText(text, length));
}

void BindingDocument::Link(TrackedLinks& list, TrackedLinks* links) noexcept {
    links->previous = &list;
    links->next = list.next;
    list.next->previous = links;
    list.next = links;
}

void BindingDocument::Unlink(TrackedLinks* links) noexcept {
    links->previous->next = links->next;
    links->next->previous = links->previous;
}

void* BindingDocument::AllocateBlock(size_t size) {
    if (size == 0) size = 1;
    if (size > kBlockGranule * kSizeClasses) {
        if (size > SIZE_MAX - kTrackedHeader) throw std::bad_alloc();
        TrackedLinks* links = static_cast<TrackedLinks*>(::operator new(size + kTrackedHeader));
        Link(largeBlocks, links);
        return reinterpret_cast<char*>(links) + kTrackedHeader;
    }
    size_t sizeClass = (size - 1) / kBlockGranule;
    if (FreeBlockLink* block = freeBlocks[sizeClass]) {
        freeBlocks[sizeClass] = block->next;
        return block;
    }
    return AllocateFromChunk((sizeClass + 1) * kBlockGranule);
}

void BindingDocument::FreeBlock(void* block, size_t size) noexcept {
    if (block == nullptr) return;
    if (size == 0) size = 1;
    if (size > kBlockGranule * kSizeClasses) {
        TrackedLinks* links = reinterpret_cast<TrackedLinks*>(static_cast<char*>(block) - kTrackedHeader);
        Unlink(links);
        ::operator delete(links);
        return;
    }
    size_t sizeClass = (size - 1) / kBlockGranule;
    FreeBlockLink* link = static_cast<FreeBlockLink*>(block);
    link->next = freeBlocks[sizeClass];
    freeBlocks[sizeClass] = link;
}

std::vector<uint8_t>* BindingDocument::NewBlob(std::vector<uint8_t>&& bytes) {
    using Blob = std::vector<uint8_t>;
    char* block = static_cast<char*>(AllocateBlock(kTrackedHeader + sizeof(Blob)));
    Blob* blob = new (block + kTrackedHeader) Blob(std::move(bytes));
    Link(blobs, reinterpret_cast<TrackedLinks*>(block));
    return blob;
}

void BindingDocument::DeleteBlob(std::vector<uint8_t>* blob) noexcept {
    using Blob = std::vector<uint8_t>;
    char* block = reinterpret_cast<char*>(blob) - kTrackedHeader;
    Unlink(reinterpret_cast<TrackedLinks*>(block));
    blob->~Blob();
    FreeBlock(block, kTrackedHeader + sizeof(Blob));
}

void* BindingDocument::AllocateFromChunk(size_t size) {
    if (static_cast<size_t>(chunkEnd - chunkCursor) < size) {
        // The chunk header is padded to the block granule so blocks stay 16-byte aligned.
        constexpr size_t kHeader = (sizeof(Chunk) + kBlockGranule - 1) / kBlockGranule * kBlockGranule;
        size_t chunkSize = nextChunkSize;
        char* memory = static_cast<char*>(TakeReservedChunk());
        if (memory != nullptr) {
            chunkSize = kLargestChunk;
        } else {
            memory = static_cast<char*>(::operator new(chunkSize));
        }
        if (nextChunkSize < kLargestChunk) nextChunkSize *= 2;
        Chunk* chunk = reinterpret_cast<Chunk*>(memory);
        chunk->next = chunks;
        chunk->size = chunkSize;
        chunks = chunk;
        chunkCursor = memory + kHeader;
        chunkEnd = memory + chunkSize;
    }
    void* block = chunkCursor;
    chunkCursor += size;
    return block;
}

}  // namespace Vesk
