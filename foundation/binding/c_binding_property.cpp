// The C value record: release, setters and the conversions to and from BindingProperty. Nested
// arrays and maps are walked with an explicit stack, so the depth of a value is bounded by memory,
// not by the thread's stack.
#include "foundation/binding/c_binding_property.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "foundation/binding/binding_manager.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

namespace {

constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();

void SetKindAndCount(CBindingProperty& record, CBindingPropertyKind kind, uint32_t count) noexcept {
    record.kind.Set(static_cast<uint32_t>(kind));
    record.count.Set(count);
}

// ---- Release.

struct ReleaseFrame {
    CBindingProperty* elements;
    CBindingMapEntry* entries;
    uint32_t count;
    uint32_t next;
};

// Frees a text or blob the record owns, or schedules the release of its array or map.
void ReleaseOne(const CBindingProperty& record, std::vector<ReleaseFrame>& stack) {
    switch (record.GetKind()) {
    case CBindingPropertyKind::OwnedString:
    case CBindingPropertyKind::OwnedBlob:
        std::free(record.Payload<void*>());
        break;
    case CBindingPropertyKind::Array:
        if (record.GetElements() != nullptr) {
            stack.push_back({record.GetElements(), nullptr, record.GetCount(), 0});
        }
        break;
    case CBindingPropertyKind::Map:
        if (record.GetEntries() != nullptr) {
            stack.push_back({nullptr, record.GetEntries(), record.GetCount(), 0});
        }
        break;
    default:
        break;
    }
}

// ---- Value to C record.

struct ToFrame {
    const BindingProperty* source;
    BindingProperty::MemberIterator member;  // structures: the next member
    CBindingProperty* elements;              // collections
    CBindingMapEntry* entries;               // structures
    uint32_t count;
    uint32_t filled;
};

const TypedEnumValue kNoEnum{};
const BindingProperty::Blob kNoBytes{};
const std::string kNoText{};

// Converts a scalar, text, blob or enum completely; allocates the array of a collection or
// structure and schedules its content. The target is zero.
bool ConvertOneToC(CBindingProperty& target, const BindingProperty& source, const BindingManager* manager,
                   std::vector<ToFrame>& stack) {
    switch (source.GetKind()) {
    case BindingPropertyKind::Empty:
        return true;
    case BindingPropertyKind::Bool:
        target.SetBool(source.GetBoolOr(false));
        return true;
    case BindingPropertyKind::Signed:
        target.SetSigned(source.GetSignedOr(0));
        return true;
    case BindingPropertyKind::Unsigned:
        target.SetUnsigned(source.GetUnsignedOr(0));
        return true;
    case BindingPropertyKind::Float:
        target.SetFloat(source.GetDoubleOr(0.0));
        return true;
    case BindingPropertyKind::String:
        return target.SetOwnedString(source.GetStringOr(kNoText).c_str());
    case BindingPropertyKind::Blob: {
        const BindingProperty::Blob& bytes = source.GetBlobOr(kNoBytes);
        return target.SetOwnedBlob(bytes.data(), bytes.size());
    }
    case BindingPropertyKind::Enum: {
        const TypedEnumValue& value = source.GetEnumOr(kNoEnum);
        const char* name = manager != nullptr ? GetEnumValueName(value.type, value.value, manager) : nullptr;
        if (name != nullptr) {
            return target.SetOwnedString(name);
        }
        target.SetSigned(static_cast<int64_t>(value.value));
        return true;
    }
    case BindingPropertyKind::Collection:
    case BindingPropertyKind::Structure: {
        const bool isCollection = source.GetKind() == BindingPropertyKind::Collection;
        const size_t size = source.GetSize();
        if (size > kMaxCount) {
            return false;
        }
        const uint32_t count = static_cast<uint32_t>(size);
        void* array = nullptr;
        if (count != 0) {
            array = std::calloc(count, isCollection ? sizeof(CBindingProperty) : sizeof(CBindingMapEntry));
            if (array == nullptr) {
                return false;
            }
        }
        SetKindAndCount(target, isCollection ? CBindingPropertyKind::Array : CBindingPropertyKind::Map, count);
        target.SetPayload(array);
        if (count != 0) {
            stack.push_back({&source, source.MembersBegin(), isCollection ? static_cast<CBindingProperty*>(array) : nullptr,
                             isCollection ? nullptr : static_cast<CBindingMapEntry*>(array), count, 0});
        }
        return true;
    }
    }
    return true;
}

// ---- C record to value.

struct FromFrame {
    const CBindingProperty* elements;
    const CBindingMapEntry* entries;
    uint32_t count;
    uint32_t next;
    BindingProperty* target;
};

void ConvertOneFromC(BindingProperty& target, const CBindingProperty& source, std::vector<FromFrame>& stack) {
    switch (source.GetKind()) {
    case CBindingPropertyKind::Empty:
        target.Clear();
        break;
    case CBindingPropertyKind::Bool:
        target.Clear();
        target.SetBool(source.GetBool());
        break;
    case CBindingPropertyKind::Signed:
        target.Clear();
        target.SetSigned(source.GetSigned());
        break;
    case CBindingPropertyKind::Unsigned:
        target.Clear();
        target.SetUnsigned(source.GetUnsigned());
        break;
    case CBindingPropertyKind::Float:
        target.Clear();
        target.SetFloat(source.GetFloat());
        break;
    case CBindingPropertyKind::BorrowedString:
    case CBindingPropertyKind::OwnedString: {
        const char* text = source.GetText();
        target.SetString(text != nullptr ? text : "");
        break;
    }
    case CBindingPropertyKind::BorrowedBlob:
    case CBindingPropertyKind::OwnedBlob: {
        const unsigned char* bytes = static_cast<const unsigned char*>(source.GetBytes());
        BindingProperty::Blob copy;
        if (bytes != nullptr) {
            copy.assign(bytes, bytes + source.GetCount());
        }
        target.SetBlob(std::move(copy));
        break;
    }
    case CBindingPropertyKind::Array: {
        target.MakeCollection();
        const uint32_t count = source.GetElements() != nullptr ? source.GetCount() : 0;
        target.ReserveCollection(count);
        if (count != 0) {
            stack.push_back({source.GetElements(), nullptr, count, 0, &target});
        }
        break;
    }
    case CBindingPropertyKind::Map: {
        target.MakeStructure();
        const uint32_t count = source.GetEntries() != nullptr ? source.GetCount() : 0;
        if (count != 0) {
            stack.push_back({nullptr, source.GetEntries(), count, 0, &target});
        }
        break;
    }
    default:
        break;  // not a kind of this layout: the target stays as it is
    }
}

}  // namespace

void CBindingProperty::Clear() noexcept {
    std::vector<ReleaseFrame> stack;
    ReleaseOne(*this, stack);
    while (!stack.empty()) {
        ReleaseFrame& top = stack.back();
        if (top.next == top.count) {
            std::free(top.elements != nullptr ? static_cast<void*>(top.elements) : static_cast<void*>(top.entries));
            stack.pop_back();
            continue;
        }
        const uint32_t index = top.next++;
        if (top.elements != nullptr) {
            CBindingProperty& element = top.elements[index];
            ReleaseOne(element, stack);  // may grow the stack: `top` is not used after this
        } else {
            CBindingMapEntry& entry = top.entries[index];
            if (entry.keyOwned == 1) {
                std::free(const_cast<char*>(entry.key.Get()));
            }
            ReleaseOne(entry.value, stack);
        }
    }
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

bool CBindingProperty::SetOwnedString(const char* text) noexcept {
    Clear();
    if (text == nullptr) {
        text = "";
    }
    const size_t length = std::strlen(text);
    if (length > kMaxCount) {
        return false;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return false;
    }
    SetKindAndCount(*this, CBindingPropertyKind::OwnedString, static_cast<uint32_t>(length));
    SetPayload(copy);
    return true;
}

bool CBindingProperty::SetOwnedBlob(const void* bytes, size_t size) noexcept {
    Clear();
    if (size > kMaxCount) {
        return false;
    }
    void* copy = nullptr;
    if (size != 0) {
        copy = std::malloc(size);
        if (copy == nullptr) {
            return false;
        }
        std::memcpy(copy, bytes, size);
    }
    SetKindAndCount(*this, CBindingPropertyKind::OwnedBlob, static_cast<uint32_t>(size));
    SetPayload(copy);
    return true;
}

void CBindingProperty::SetBool(bool value) noexcept {
    SetKindAndCount(*this, CBindingPropertyKind::Bool, 0);
    SetPayload(static_cast<uint8_t>(value ? 1 : 0));
}

void CBindingProperty::SetSigned(int64_t value) noexcept {
    SetKindAndCount(*this, CBindingPropertyKind::Signed, 0);
    SetPayload(value);
}

void CBindingProperty::SetUnsigned(uint64_t value) noexcept {
    SetKindAndCount(*this, CBindingPropertyKind::Unsigned, 0);
    SetPayload(value);
}

void CBindingProperty::SetFloat(double value) noexcept {
    SetKindAndCount(*this, CBindingPropertyKind::Float, 0);
    SetPayload(value);
}

void CBindingProperty::SetBorrowedString(const char* text, uint32_t length) noexcept {
    SetKindAndCount(*this, CBindingPropertyKind::BorrowedString, length);
    SetPayload(text);
}

void CBindingProperty::SetBorrowedBlob(const void* bytes, uint32_t size) noexcept {
    SetKindAndCount(*this, CBindingPropertyKind::BorrowedBlob, size);
    SetPayload(bytes);
}

void SetErrorText(CBindingStatus& status, const std::string& message) {
    status.value.Clear();
    if (status.errorTextOwned == 1) {
        std::free(const_cast<char*>(status.errorText.Get()));
    }
    char* copy = strdup(message.c_str());
    status.errorText.Set(copy);
    status.errorTextOwned = copy != nullptr ? 1 : 0;
}

bool ConvertToCBindingProperty(CBindingProperty& target, const BindingProperty& source,
                               const BindingManager* manager) {
    target.Clear();
    std::vector<ToFrame> stack;
    if (!ConvertOneToC(target, source, manager, stack)) {
        return false;
    }
    while (!stack.empty()) {
        ToFrame& top = stack.back();
        if (top.filled == top.count) {
            stack.pop_back();
            continue;
        }
        const uint32_t index = top.filled++;
        if (top.elements != nullptr) {
            CBindingProperty& slot = top.elements[index];
            const BindingProperty& element = top.source->GetElement(index);
            if (!ConvertOneToC(slot, element, manager, stack)) {
                return false;
            }
        } else {
            CBindingMapEntry& entry = top.entries[index];
            const BindingProperty::MemberIterator member = top.member;
            ++top.member;
            char* key = strdup(member.Name().c_str());
            if (key == nullptr) {
                return false;
            }
            entry.key.Set(key);
            entry.keyOwned = 1;
            if (!ConvertOneToC(entry.value, member.Value(), manager, stack)) {
                return false;
            }
        }
    }
    return true;
}

bool ConvertFromCBindingProperty(BindingProperty& target, const CBindingProperty& source) {
    std::vector<FromFrame> stack;
    ConvertOneFromC(target, source, stack);
    while (!stack.empty()) {
        FromFrame& top = stack.back();
        if (top.next == top.count) {
            stack.pop_back();
            continue;
        }
        const uint32_t index = top.next++;
        if (top.elements != nullptr) {
            BindingProperty& element = top.target->Element(index);
            ConvertOneFromC(element, top.elements[index], stack);
        } else {
            const CBindingMapEntry& entry = top.entries[index];
            const char* key = entry.key.Get();
            if (key == nullptr) {
                continue;  // a member needs a name
            }
            BindingProperty& member = (*top.target)[key];
            ConvertOneFromC(member, entry.value, stack);
        }
    }
    return true;
}

}  // namespace Vesk
