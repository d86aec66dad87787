// MessagePack decoding into BindingProperty values with an explicit stack of open containers.
#include "foundation/values/message_pack_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/values/binding_property_internal.h"

namespace Vesk {

namespace {

constexpr const char* kTruncatedNumber[] = {
    "Invalid MessagePack data. 8-bit integer value at position %" PRIu64 " is truncated.",
    "Invalid MessagePack data. 16-bit integer value at position %" PRIu64 " is truncated.",
    "Invalid MessagePack data. 32-bit integer value at position %" PRIu64 " is truncated.",
    "Invalid MessagePack data. 64-bit integer value at position %" PRIu64 " is truncated.",
};
constexpr const char* kTruncatedString =
    "Invalid MessagePack data. String of size %" PRIu64 " at position %" PRIu64 " is truncated.";
constexpr const char* kTruncatedBlob =
    "Invalid MessagePack data. Raw bytes of size %" PRIu64 " at position %" PRIu64 " are truncated.";
constexpr const char* kInvalidType = "Invalid MessagePack data at position %" PRIu64 ".";
constexpr const char* kKeyNotString = "Invalid MessagePack data at position %" PRIu64 ". Map keys must be strings.";
constexpr const char* kTooDeep =
    "Invalid MessagePack data at position %" PRIu64 ". Containers are nested deeper than %" PRIu64 " levels.";

constexpr size_t kInitialFrames = 16;
constexpr uint64_t kPresizedPoolInput = 64 * 1024;
constexpr uint64_t kBytesPerPooledText = 128;

inline uint64_t LoadBig(const uint8_t* in, unsigned byteCount) {
    uint64_t value = 0;
    for (unsigned i = 0; i < byteCount; ++i) value = (value << 8) | in[i];
    return value;
}

// A cheap hash of a text for the reader's cache: its length and up to 16 of its bytes.
inline size_t TextCacheSlot(const char* bytes, size_t length, size_t slotCount) noexcept {
    uint64_t head = 0;
    uint64_t tail = 0;
    // Fixed-size loads only: a short variable-size copy would stall the load that follows it.
    if (length >= 8) {
        std::memcpy(&head, bytes, 8);
        std::memcpy(&tail, bytes + length - 8, 8);
    } else if (length >= 4) {
        uint32_t first;
        uint32_t last;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + length - 4, 4);
        head = (static_cast<uint64_t>(first) << 32) | last;
    } else {  // 1 to 3 bytes
        head = static_cast<uint64_t>(static_cast<uint8_t>(bytes[0])) |
               static_cast<uint64_t>(static_cast<uint8_t>(bytes[length / 2])) << 8 |
               static_cast<uint64_t>(static_cast<uint8_t>(bytes[length - 1])) << 16;
    }
    uint64_t mixed = (head ^ (tail * 0x9e3779b97f4a7c15ull) ^ length) * 0xff51afd7ed558ccdull;
    return static_cast<size_t>(mixed >> 40) & (slotCount - 1);
}

// Byte equality of two texts of `length` (at least 1) bytes, with fixed-size loads for the short
// texts that keys and most values are, instead of a library call.
inline bool SameBytes(const char* a, const char* b, size_t length) noexcept {
    if (length >= 8) {
        if (length > 16) return std::memcmp(a, b, length) == 0;
        uint64_t a1, a2, b1, b2;
        std::memcpy(&a1, a, 8);
        std::memcpy(&b1, b, 8);
        std::memcpy(&a2, a + length - 8, 8);
        std::memcpy(&b2, b + length - 8, 8);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    if (length >= 4) {
        uint32_t a1, a2, b1, b2;
        std::memcpy(&a1, a, 4);
        std::memcpy(&b1, b, 4);
        std::memcpy(&a2, a + length - 4, 4);
        std::memcpy(&b2, b + length - 4, 4);
        return ((a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    return a[0] == b[0] && a[length / 2] == b[length / 2] && a[length - 1] == b[length - 1];
}

}  // namespace

const PooledString* MessagePackReader::InternText(const char* bytes, size_t length, bool isKey) {
    if (length == 0) return &BindingDocument::EmptyString();
    BindingDocument* document = result.FindDocument();
    if (document == nullptr || document != textCacheDocument) {
        document = result.EnsureDocument();
        if (document != textCacheDocument) {
            ReleaseTextCache();
            textCacheDocument = document;
        }
    }
    const PooledString*& slot = textCache[TextCacheSlot(bytes, length, kTextCacheSlots)];
    if (slot != nullptr && slot->text.size() == length && SameBytes(slot->text.data(), bytes, length)) {
        ++const_cast<PooledString*>(slot)->referenceCount;
        return slot;
    }
    const void* nul = std::memchr(bytes, '\0', length);
    if (nul != nullptr) {
        // Never cached: a key names the text before the NUL; a value's text keeps an entry of its own.
        if (!isKey) return document->InternBytes(bytes, length);
        size_t nameLength = static_cast<size_t>(static_cast<const char*>(nul) - bytes);
        return document->Intern(bytes, nameLength, BindingDocument::HashText(bytes, nameLength));
    }
    const PooledString* entry = document->Intern(bytes, length, BindingDocument::HashText(bytes, length));
    ++const_cast<PooledString*>(entry)->referenceCount;  // the cache's reference
    const PooledString* replaced = slot;
    slot = entry;
    if (replaced != nullptr) document->Release(replaced);
    return entry;
}

void MessagePackReader::ReleaseTextCache() noexcept {
    if (textCacheDocument == nullptr) return;
    for (const PooledString*& slot : textCache) {
        if (slot != nullptr) textCacheDocument->Release(slot);
        slot = nullptr;
    }
    textCacheDocument = nullptr;
}

MessagePackReader::MessagePackReader(const void* data, uint64_t size)
    : data(static_cast<const uint8_t*>(data)), size(data != nullptr ? size : 0) {}

void MessagePackReader::Fail(const char* message) {
    stack.clear();
    ok = false;
    result.Clear();
    result["error"].SetString(message);
}

void MessagePackReader::FailAt(const char* format, uint64_t first) {
    char message[160];
    std::snprintf(message, sizeof message, format, first);
    Fail(message);
}

void MessagePackReader::FailAt(const char* format, uint64_t first, uint64_t second) {
    char message[160];
    std::snprintf(message, sizeof message, format, first, second);
    Fail(message);
}

// Reads a big-endian number of 1, 2, 4 or 8 bytes; fails with the truncation message for that size.
bool MessagePackReader::ReadNumber(unsigned byteCount, uint64_t& value) {
    if (size - position < byteCount) {
        unsigned which = byteCount == 1 ? 0 : byteCount == 2 ? 1 : byteCount == 4 ? 2 : 3;
        FailAt(kTruncatedNumber[which], position);
        return false;
    }
    value = LoadBig(data + position, byteCount);
    position += byteCount;
    return true;
}

void MessagePackReader::ReadString(BindingProperty& target, uint64_t length) {
    if (size - position < length) {
        FailAt(kTruncatedString, length, position);
        return;
    }
    const char* text = reinterpret_cast<const char*>(data + position);
    position += length;
    const PooledString* entry = InternText(text, static_cast<size_t>(length), false);
    if (target.kind != 0) target.Clear();
    target.AssignInternedString(entry);
}

void MessagePackReader::ReadBlob(BindingProperty& target, uint64_t length) {
    if (size - position < length) {
        FailAt(kTruncatedBlob, length, position);
        return;
    }
    BindingProperty::Blob bytes(data + position, data + position + length);
    position += length;
    target.SetBlob(std::move(bytes));
}

void MessagePackReader::OpenContainer(BindingProperty& target, uint64_t count, bool isStructure,
                                      uint64_t typeEnd) {
    if (isStructure) {
        target.MakeStructure();
    } else {
        target.MakeCollection();
        // Every element takes at least one byte, so the input bounds the room worth reserving.
        uint64_t remaining = size - position;
        target.ReserveCollection(static_cast<size_t>(count < remaining ? count : remaining));
    }
    if (count == 0) return;  // complete already; nothing to fill
    if (stack.size() >= kMaxDepth) {
        FailAt(kTooDeep, typeEnd, kMaxDepth);
        return;
    }
    Frame& frame = stack.emplace_back();
    frame.target = &target;
    frame.count = isStructure ? count * 2 : count;
    frame.isStructure = isStructure;
}

void MessagePackReader::ReadKey() {
    uint8_t type = data[position++];
    uint64_t length;
    if (type >= 0xa0 && type <= 0xbf) {
        length = type & 0x1f;
    } else if (type >= 0xd9 && type <= 0xdb) {
        if (!ReadNumber(1u << (type - 0xd9), length)) return;
    } else {
        FailAt(kKeyNotString, position);
        return;
    }
    if (size - position < length) {
        FailAt(kTruncatedString, length, position);
        return;
    }
    keyOffset = position;
    keyLength = length;
    position += length;
}

void MessagePackReader::ReadValue(BindingProperty& target) {
    uint8_t type = data[position++];
    if (type <= 0x7f) {
        target.SetSigned(type);
        return;
    }
    if (type >= 0xe0) {
        target.SetSigned(static_cast<int8_t>(type));
        return;
    }
    if (type <= 0x8f) {
        OpenContainer(target, type & 0x0f, true, position);
        return;
    }
    if (type <= 0x9f) {
        OpenContainer(target, type & 0x0f, false, position);
        return;
    }
    if (type <= 0xbf) {
        ReadString(target, type & 0x1f);
        return;
    }
    uint64_t typeEnd = position;
    uint64_t number = 0;
    switch (type) {
        case 0xc0:  // nil: the target keeps what it has
            return;
        case 0xc2:
        case 0xc3:
            target.SetBool(type == 0xc3);
            return;
        case 0xc4:
        case 0xc5:
        case 0xc6:
            if (ReadNumber(1u << (type - 0xc4), number)) ReadBlob(target, number);
            return;
        case 0xca:
            if (ReadNumber(4, number)) {
                uint32_t bits = static_cast<uint32_t>(number);
                float single;
                std::memcpy(&single, &bits, sizeof single);
                target.SetFloat(single);
            }
            return;
        case 0xcb:
            if (ReadNumber(8, number)) {
                double value;
                std::memcpy(&value, &number, sizeof value);
                target.SetFloat(value);
            }
            return;
        case 0xcc:
        case 0xcd:
        case 0xce:
        case 0xcf:
            if (ReadNumber(1u << (type - 0xcc), number)) target.SetUnsigned(number);
            return;
        case 0xd0:
            if (ReadNumber(1, number)) target.SetSigned(static_cast<int8_t>(number));
            return;
        case 0xd1:
            if (ReadNumber(2, number)) target.SetSigned(static_cast<int16_t>(number));
            return;
        case 0xd2:
            if (ReadNumber(4, number)) target.SetSigned(static_cast<int32_t>(number));
            return;
        case 0xd3:
            if (ReadNumber(8, number)) target.SetSigned(static_cast<int64_t>(number));
            return;
        case 0xd9:
        case 0xda:
        case 0xdb:
            if (ReadNumber(1u << (type - 0xd9), number)) ReadString(target, number);
            return;
        case 0xdc:
        case 0xdd:
            if (ReadNumber(type == 0xdc ? 2 : 4, number)) OpenContainer(target, number, false, typeEnd);
            return;
        case 0xde:
        case 0xdf:
            if (ReadNumber(type == 0xde ? 2 : 4, number)) OpenContainer(target, number, true, typeEnd);
            return;
        default:  // 0xc1 (never used), ext 8/16/32 and fixext 1..16 (timestamps included)
            FailAt(kInvalidType, typeEnd);
            return;
    }
}

void MessagePackReader::Read() {
    position = 0;
    ok = true;
    result.Clear();
    stack.clear();
    stack.reserve(kInitialFrames);
    // The cached texts' references go when the read ends, however it ends.
    struct TextCacheRelease {
        MessagePackReader* reader;
        ~TextCacheRelease() { reader->ReleaseTextCache(); }
    } textCacheRelease{this};
    if (size >= kPresizedPoolInput && IsMessagePackContainer(data, size)) {
        // Room in the text pool for about one text per kBytesPerPooledText bytes of input, made
        // once instead of by doubling as the texts come.
        result.EnsureDocument()->ReserveStrings(static_cast<size_t>(size / kBytesPerPooledText));
    }
    if (position < size) ReadValue(result);
    while (ok && position < size && !stack.empty()) {
        Frame& top = stack.back();
        if (top.index == top.count) {
            stack.pop_back();
            continue;
        }
        BindingProperty* target;
        if (!top.isStructure) {
            // The room was reserved when the collection opened: construct the element in place.
            BindingDetail::ElementArray* elements = top.target->payload.elements;
            size_t index = static_cast<size_t>(top.index++);
            if (index == elements->size && index < elements->capacity) {
                target = new (&elements->data[index]) BindingProperty(top.target->document);
                ++elements->size;
            } else {
                target = &top.target->Element(index);
            }
        } else {
            // A key and its value; input that ends between them leaves the member out.
            top.index += 2;
            ReadKey();
            if (!ok || position == size) break;
            const char* name = reinterpret_cast<const char*>(data + keyOffset);
            target = &top.target->MemberInOrder(InternText(name, static_cast<size_t>(keyLength), true));
        }
        ReadValue(*target);  // may push a frame: `top` is not used after this
    }
}

BindingResult DecodeMessagePack(const void* data, uint64_t size, uint64_t& stopPosition) {
    BindingResult decoded;
    DecodeMessagePackInto(decoded, stopPosition, data, size);
    return decoded;
}

void DecodeMessagePackInto(BindingResult& result, uint64_t& stopPosition, const void* data, uint64_t size) {
    MessagePackReader reader(data, size);
    reader.Read();
    result.value.MoveFrom(reader.GetResult());
    result.ok = reader.IsOk();
    stopPosition = reader.GetPosition();
}

bool IsMessagePackContainer(const void* data, uint64_t size) noexcept {
    if (data == nullptr || size == 0) return false;
    uint8_t first = *static_cast<const uint8_t*>(data);
    return (first >= 0x80 && first <= 0x9f) || (first >= 0xdc && first <= 0xdf);
}

}  // namespace Vesk
