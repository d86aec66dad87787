// MessagePackReader: decodes a MessagePack byte sequence into a BindingProperty.
//
// The reader decodes the kinds a BindingProperty can hold and refuses extension types (timestamps
// included). It never recurses: open containers sit on an explicit stack of frames. Every read is
// checked against the end of the input first, so no announced length or count makes it read past
// the input or allocate more than the input can fill. Nesting is limited to kMaxDepth containers.
//
// Decoding stops after one complete top-level value; the stop position tells the caller where,
// so that trailing data can be refused. Input that ends inside an open container is not an error:
// the containers keep what they received. Input that ends inside a number, length or text is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

class MessagePackReader {
public:
    // The deepest nesting of non-empty containers accepted. Decoding itself needs no recursion;
    // the limit bounds the memory that a small hostile body can make the decoder hold on to.
    static constexpr uint64_t kMaxDepth = 10000;

    // One open container: the value it fills, the entries announced (for a structure twice the
    // member count: keys and values), how many have been started.
    struct Frame {
        BindingProperty* target = nullptr;
        uint64_t count = 0;
        uint64_t index = 0;
        bool isStructure = false;
    };

    // The input is not owned and must outlive the reader.
    MessagePackReader(const void* data, uint64_t size);

    // Decodes one top-level value. On failure the result is {"error": message}.
    void Read();

    bool IsOk() const noexcept { return ok; }
    // After success: the offset just behind the value (or the input's length when the input ended
    // inside open containers). After a failure: where the error was found.
    uint64_t GetPosition() const noexcept { return position; }
    BindingProperty& GetResult() noexcept { return result; }

private:
    void ReadValue(BindingProperty& target);
    // The pooled entry of a text of the input, with one reference for the caller: a value's text
    // keeps all its bytes, a key's name ends at its first NUL.
    const PooledString* InternText(const char* bytes, size_t length, bool isKey);
    void ReleaseTextCache() noexcept;
    void ReadKey();
    bool ReadNumber(unsigned byteCount, uint64_t& value);
    void ReadString(BindingProperty& target, uint64_t length);
    void ReadBlob(BindingProperty& target, uint64_t length);
    void OpenContainer(BindingProperty& target, uint64_t count, bool isStructure, uint64_t typeEnd);
    void Fail(const char* message);
    void FailAt(const char* format, uint64_t first);
    void FailAt(const char* format, uint64_t first, uint64_t second);

    const uint8_t* data;
    uint64_t size;
    uint64_t position = 0;
    BindingProperty result;
    bool ok = true;
    std::vector<Frame> stack;
    // The last map key read (its bytes in the input). A member is inserted right after its key,
    // before anything else is read, so one key serves all open structures.
    uint64_t keyOffset = 0;
    uint64_t keyLength = 0;
    // Texts pooled during this read, by a cheap hash of their bytes: a repeated key or text is
    // found by comparing its bytes, instead of hashing it again for the pool (the pool's hash
    // takes a step per byte). Only entries without a NUL are kept, so that an entry whose bytes
    // match is the one the pool would return. Each holds a reference until the read ends, so none
    // can leave the pool meanwhile.
    static constexpr size_t kTextCacheSlots = 256;
    BindingDocument* textCacheDocument = nullptr;
    const PooledString* textCache[kTextCacheSlots] = {};
};

// Decodes `size` bytes. The result is ok with the decoded value, or failed with the message under
// "error". `stopPosition` receives the reader's stop position (see MessagePackReader). An empty
// input gives an empty value, ok, stop position 0.
BindingResult DecodeMessagePack(const void* data, uint64_t size, uint64_t& stopPosition);
// The same into an existing result, whose value is replaced.
void DecodeMessagePackInto(BindingResult& result, uint64_t& stopPosition, const void* data, uint64_t size);

// True when the input starts with a MessagePack map or array.
bool IsMessagePackContainer(const void* data, uint64_t size) noexcept;

}  // namespace Vesk
