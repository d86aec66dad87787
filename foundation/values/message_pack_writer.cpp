// MessagePack encoding of BindingProperty values: shortest forms, big-endian, one growing buffer.
#include "foundation/values/message_pack_writer.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/values/binding_property.h"

namespace Vesk {

namespace {

constexpr size_t kInitialCapacity = 4096;
constexpr uint64_t kMaxLength = 0xffffffffu;

inline void StoreBig16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

inline void StoreBig32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

inline void StoreBig64(uint8_t* out, uint64_t v) {
    StoreBig32(out, static_cast<uint32_t>(v >> 32));
    StoreBig32(out + 4, static_cast<uint32_t>(v));
}

// True when the double survives a round trip through single precision (NaN counts as surviving).
// Finite values beyond the single range are tested first: converting them is undefined.
bool FitsInFloat(double x) {
    if (std::isnan(x)) return true;
    if (std::isfinite(x) && std::fabs(x) > static_cast<double>(FLT_MAX)) return false;
    return static_cast<double>(static_cast<float>(x)) == x;
}

}  // namespace

MessagePackWriter::MessagePackWriter(const BindingManager* manager, bool writeEnumNames,
                                     EnumValueNameLookup lookup)
    : manager(manager), writeEnumNames(writeEnumNames), lookup(lookup) {
    output.resize(kInitialCapacity);
}

void MessagePackWriter::Grow(size_t count) {
    size_t doubled = output.size() * 2;
    output.resize(doubled > used + count ? doubled : used + count);
}

void MessagePackWriter::OnEmpty() {
    if (!ok) return;
    *Append(1) = 0xc0;
}

void MessagePackWriter::OnBool(bool value) {
    if (!ok) return;
    *Append(1) = value ? 0xc3 : 0xc2;
}

void MessagePackWriter::OnSigned(int64_t v) {
    if (!ok) return;
    if (v >= -32 && v <= 127) {
        *Append(1) = static_cast<uint8_t>(v);
    } else if (v >= -128 && v < -32) {
        uint8_t* out = Append(2);
        out[0] = 0xd0;
        out[1] = static_cast<uint8_t>(v);
    } else if (v >= -32768 && v <= 32767) {
        uint8_t* out = Append(3);
        out[0] = 0xd1;
        StoreBig16(out + 1, static_cast<uint16_t>(v));
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        uint8_t* out = Append(5);
        out[0] = 0xd2;
        StoreBig32(out + 1, static_cast<uint32_t>(v));
    } else {
        uint8_t* out = Append(9);
        out[0] = 0xd3;
        StoreBig64(out + 1, static_cast<uint64_t>(v));
    }
}

void MessagePackWriter::OnUnsigned(uint64_t v) {
    if (!ok) return;
    if (v < 128) {
        *Append(1) = static_cast<uint8_t>(v);
    } else if (v < 256) {
        uint8_t* out = Append(2);
        out[0] = 0xcc;
        out[1] = static_cast<uint8_t>(v);
    } else if (v <= 0xffff) {
        uint8_t* out = Append(3);
        out[0] = 0xcd;
        StoreBig16(out + 1, static_cast<uint16_t>(v));
    } else if (v <= 0xffffffffu) {
        uint8_t* out = Append(5);
        out[0] = 0xce;
        StoreBig32(out + 1, static_cast<uint32_t>(v));
    } else {
        uint8_t* out = Append(9);
        out[0] = 0xcf;
        StoreBig64(out + 1, v);
    }
}

void MessagePackWriter::OnFloat(double x) {
    if (!ok) return;
    if (FitsInFloat(x)) {
        float single = static_cast<float>(x);
        uint32_t bits;
        std::memcpy(&bits, &single, sizeof bits);
        uint8_t* out = Append(5);
        out[0] = 0xca;
        StoreBig32(out + 1, bits);
    } else {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        uint8_t* out = Append(9);
        out[0] = 0xcb;
        StoreBig64(out + 1, bits);
    }
}

// The header of a text, blob or container: the fix form below `fixLimit` (none when 0), then the
// 8-bit (when type8 is not 0), 16-bit and 32-bit forms. Longer lengths fail the writer.
void MessagePackWriter::WriteLengthHeader(uint64_t length, uint8_t fix, size_t fixLimit, uint8_t type8,
                                          uint8_t type16, uint8_t type32) {
    if (length > kMaxLength) {
        ok = false;
        used = 0;
        return;
    }
    if (length < fixLimit) {
        *Append(1) = static_cast<uint8_t>(fix + length);
    } else if (type8 != 0 && length < 256) {
        uint8_t* out = Append(2);
        out[0] = type8;
        out[1] = static_cast<uint8_t>(length);
    } else if (length <= 0xffff) {
        uint8_t* out = Append(3);
        out[0] = type16;
        StoreBig16(out + 1, static_cast<uint16_t>(length));
    } else {
        uint8_t* out = Append(5);
        out[0] = type32;
        StoreBig32(out + 1, static_cast<uint32_t>(length));
    }
}

void MessagePackWriter::WriteText(const char* text, size_t length) {
    if (!ok) return;
    WriteLengthHeader(length, 0xa0, 32, 0xd9, 0xda, 0xdb);
    if (!ok || length == 0) return;
    std::memcpy(Append(length), text, length);
}

void MessagePackWriter::OnString(const std::string& text) {
    WriteText(text.data(), text.size());
}

void MessagePackWriter::OnMemberName(const std::string& name) {
    WriteText(name.data(), name.size());
}

void MessagePackWriter::OnBlob(const std::vector<uint8_t>& bytes) {
    if (!ok) return;
    WriteLengthHeader(bytes.size(), 0, 0, 0xc4, 0xc5, 0xc6);
    if (!ok || bytes.empty()) return;
    std::memcpy(Append(bytes.size()), bytes.data(), bytes.size());
}

void MessagePackWriter::OnEnum(const TypedEnumValue& value) {
    if (!ok) return;
    if (writeEnumNames && lookup != nullptr) {
        if (const char* name = lookup(value.type, value.value, manager)) {
            WriteText(name, std::strlen(name));
            return;
        }
    }
    OnSigned(value.value);
}

void MessagePackWriter::OnBeginCollection(uint64_t count) {
    if (!ok) return;
    WriteLengthHeader(count, 0x90, 16, 0, 0xdc, 0xdd);
}

void MessagePackWriter::OnBeginStructure(uint64_t count) {
    if (!ok) return;
    WriteLengthHeader(count, 0x80, 16, 0, 0xde, 0xdf);
}

void MessagePackWriter::TakeOutput(std::vector<uint8_t>& target) {
    output.resize(used);
    target.swap(output);
    output.clear();
    used = 0;
}

namespace {

// One open container of the walk below.
struct WriteFrame {
    const BindingProperty* container = nullptr;
    BindingProperty::MemberIterator member;  // structures: the next member
    BindingProperty::MemberIterator membersEnd;
    size_t index = 0;  // collections: the next element
    size_t count = 0;
    bool isStructure = false;
};

// The walk's stack, kept by the thread from one encode to the next: a deep value then costs no
// allocation (and no fresh pages) per encode. A stack that grew beyond kRetainedFrames is given
// back after its encode; an encode that finds the stack in use (never expected: the walk calls
// out to nothing that encodes) uses one of its own.
constexpr size_t kRetainedFrames = 16384;
thread_local std::vector<WriteFrame> retainedFrames;
thread_local bool retainedFramesInUse = false;

class FrameStack {
public:
    FrameStack() : frames(retainedFramesInUse ? own : retainedFrames), borrowed(!retainedFramesInUse) {
        retainedFramesInUse = true;
        frames.clear();
    }
    ~FrameStack() {
        if (!borrowed) return;
        if (frames.capacity() > kRetainedFrames) std::vector<WriteFrame>().swap(frames);
        retainedFramesInUse = false;
    }
    FrameStack(const FrameStack&) = delete;
    FrameStack& operator=(const FrameStack&) = delete;

    std::vector<WriteFrame>& frames;

private:
    std::vector<WriteFrame> own;
    bool borrowed;
};

// The walk of BindingProperty::Accept, specialised for the writer: the calls go straight to the
// (final) writer instead of through the visitor's virtual table, and the end calls, which write
// nothing, are left out. Iterative, like Accept, so any depth is safe.
void WriteValue(MessagePackWriter& writer, const BindingProperty& root) {
    static const std::string noText;
    static const BindingProperty::Blob noBytes;
    static const TypedEnumValue noEnum;
    using Kind = BindingPropertyKind;

    // Writes a scalar, or the header of a container; the container's entry count (0 for a scalar).
    auto writeOne = [&writer](const BindingProperty& value) -> size_t {
        switch (value.GetKind()) {
            case Kind::Empty: writer.OnEmpty(); return 0;
            case Kind::Bool: writer.OnBool(value.GetBoolOr(false)); return 0;
            case Kind::Signed: writer.OnSigned(value.GetSignedOr(0)); return 0;
            case Kind::Unsigned: writer.OnUnsigned(value.GetUnsignedOr(0)); return 0;
            case Kind::Float: writer.OnFloat(value.GetDoubleOr(0)); return 0;
            case Kind::String: writer.OnString(value.GetStringOr(noText)); return 0;
            case Kind::Blob: writer.OnBlob(value.GetBlobOr(noBytes)); return 0;
            case Kind::Enum: writer.OnEnum(value.GetEnumOr(noEnum)); return 0;
            case Kind::Collection: {
                size_t count = value.GetSize();
                writer.OnBeginCollection(count);
                return count;
            }
            case Kind::Structure: {
                size_t count = value.GetSize();
                writer.OnBeginStructure(count);
                return count;
            }
            default: return 0;
        }
    };

    size_t rootCount = writeOne(root);
    if (rootCount == 0) return;
    FrameStack frameStack;
    std::vector<WriteFrame>& stack = frameStack.frames;
    // Fields are set one by one: a frame built aside and copied in stalls on the copy.
    auto push = [&stack](const BindingProperty& container, size_t count) {
        WriteFrame& frame = stack.emplace_back();
        frame.container = &container;
        frame.isStructure = container.IsStructure();
        if (frame.isStructure) {
            frame.member = container.MembersBegin();
            frame.membersEnd = container.MembersEnd();
        } else {
            frame.count = count;
        }
    };
    push(root, rootCount);
    while (!stack.empty() && writer.IsOk()) {
        WriteFrame& frame = stack.back();
        const BindingProperty* child;
        if (frame.isStructure) {
            if (frame.member == frame.membersEnd) {
                stack.pop_back();
                continue;
            }
            writer.OnMemberName(frame.member.Name());
            child = &frame.member.Value();
            ++frame.member;
        } else {
            if (frame.index == frame.count) {
                stack.pop_back();
                continue;
            }
            child = &frame.container->GetElement(frame.index++);
        }
        if (size_t count = writeOne(*child)) push(*child, count);  // may move `frame`; not used again
    }
}

}  // namespace

bool EncodeMessagePack(std::vector<uint8_t>& target, const BindingProperty& value,
                       const BindingManager* manager, bool writeEnumNames, EnumValueNameLookup lookup) {
    MessagePackWriter writer(manager, writeEnumNames, lookup);
    if (!value.IsEmpty()) WriteValue(writer, value);
    writer.TakeOutput(target);
    return writer.IsOk();
}

}  // namespace Vesk
