// BindingProperty: construction, copying, moving, members, elements and equality.
//
// Trees are walked with an explicit work stack (destruction, deep copy, equality), never by
// recursion, so a value nested 100 000 levels deep from outside input cannot overflow the stack.
#include "foundation/values/binding_property.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

#include "foundation/astring.h"
#include "foundation/values/binding_property_internal.h"

namespace Vesk {

namespace BindingDetail {

void* AllocateDocumentBlock(BindingDocument* document, size_t size) {
    assert(document != nullptr);
    return document->AllocateBlock(size);
}

void FreeDocumentBlock(BindingDocument* document, void* block, size_t size) noexcept {
    assert(document != nullptr);
    document->FreeBlock(block, size);
}

namespace {

// strcmp order; names mostly differ in their first byte, which is decided without the call.
inline bool NameLess(const char* a, const char* b) noexcept {
    unsigned char first = static_cast<unsigned char>(a[0]);
    unsigned char second = static_cast<unsigned char>(b[0]);
    if (first != second) return first < second;
    return first != 0 && std::strcmp(a + 1, b + 1) < 0;
}

}  // namespace

bool MemberNameLess::operator()(const PooledString* a, const PooledString* b) const noexcept {
    return NameLess(a->text.c_str(), b->text.c_str());
}
bool MemberNameLess::operator()(const PooledString* a, const char* b) const noexcept {
    return NameLess(a->text.c_str(), b);
}
bool MemberNameLess::operator()(const char* a, const PooledString* b) const noexcept {
    return NameLess(a, b->text.c_str());
}

}  // namespace BindingDetail

using BindingDetail::ElementArray;
using BindingDetail::StructureBlock;

namespace {

// A LIFO work list that keeps its first entries inline and spills to the heap only for wide or
// deep trees.
template <typename T, size_t InlineCount>
class WorkStack {
public:
    bool Empty() const noexcept { return inlineCount == 0 && spill.empty(); }
    void Push(const T& item) {
        if (spill.empty() && inlineCount < InlineCount) {
            items[inlineCount++] = item;
        } else {
            spill.push_back(item);
        }
    }
    T Pop() noexcept {
        if (!spill.empty()) {
            T item = spill.back();
            spill.pop_back();
            return item;
        }
        return items[--inlineCount];
    }

private:
    T items[InlineCount];
    size_t inlineCount = 0;
    std::vector<T> spill;
};

const PooledString* EmptyText() noexcept {
    return &BindingDocument::EmptyString();
}

bool SameText(const PooledString* a, const PooledString* b) noexcept {
    return a == b || (a->hash == b->hash && a->text == b->text);
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Construction and destruction

BindingProperty::BindingProperty(const BindingProperty& other) : BindingProperty() {
    CopyFrom(other);
}

BindingProperty::BindingProperty(BindingProperty&& other) : BindingProperty() {
    if (other.ownsDocument) {
        std::swap(payload, other.payload);
        std::swap(document, other.document);
        std::swap(kind, other.kind);
        std::swap(ownsDocument, other.ownsDocument);
    } else {
        CopyFrom(other);
        other.Clear();
    }
}

BindingProperty& BindingProperty::operator=(const BindingProperty& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

BindingProperty& BindingProperty::operator=(BindingProperty&& other) {
    if (this != &other) MoveFrom(other);
    return *this;
}

BindingProperty::~BindingProperty() {
    if (ownsDocument && document != nullptr) {
        // Everything of the tree lives in its document: dropping the document releases the whole
        // tree at once, without visiting a value.
        delete document;
        return;
    }
    Clear();
}

BindingProperty BindingProperty::NewStructure() {
    BindingProperty value;
    value.MakeStructure();
    return value;
}

BindingProperty BindingProperty::NewCollection() {
    BindingProperty value;
    value.MakeCollection();
    return value;
}

const BindingProperty& BindingProperty::EmptyValue() noexcept {
    static const BindingProperty empty(nullptr);
    return empty;
}

BindingDocument* BindingProperty::EnsureDocument() {
    if (document == nullptr) {
        document = new BindingDocument();
        // A value without a document is a root (or a throw-away value): what it creates is its own.
        ownsDocument = 1;
    }
    return document;
}

BindingDocument* BindingProperty::GetDocument() {
    return EnsureDocument();
}

// ------------------------------------------------------------------------------------------------
// Clearing

void BindingProperty::ReleaseLeaf() noexcept {
    switch (kind) {
        case 5:
            if (payload.string != EmptyText()) document->Release(payload.string);
            break;
        case 6:
            document->DeleteBlob(payload.blob);
            break;
        case 7:
            document->FreeBlock(payload.enumValue, sizeof(TypedEnumValue));
            break;
        default:
            break;
    }
}

void BindingProperty::Clear() noexcept {
    if (kind < 8) {
        ReleaseLeaf();
        payload.bits = 0;
        kind = 0;
        return;
    }

    // Containers are detached onto a work list and taken apart one level at a time: every child
    // container is detached before its parent's storage is freed, so nothing recurses.
    struct Pending {
        Payload payload;
        BindingDocument* document;
        uint8_t kind;
    };
    WorkStack<Pending, 32> pending;
    pending.Push(Pending{payload, document, kind});
    payload.bits = 0;
    kind = 0;

    auto detach = [&pending](BindingProperty& child) {
        if (child.kind >= 8) {
            pending.Push(Pending{child.payload, child.document, child.kind});
        } else {
            child.ReleaseLeaf();
        }
        child.payload.bits = 0;
        child.kind = 0;
    };

    while (!pending.Empty()) {
        Pending item = pending.Pop();
        if (item.kind == 8) {
            ElementArray* elements = item.payload.elements;
            for (size_t i = 0; i < elements->size; ++i) detach(elements->data[i]);
            // The elements are now empty and own nothing: their storage goes without destructors.
            elements->Release(item.document);
            item.document->FreeBlock(elements, sizeof(ElementArray));
        } else {
            StructureBlock* block = item.payload.structure;
            for (auto& member : block->members) {
                item.document->Release(member.first);
                detach(member.second);
            }
            block->~StructureBlock();
            item.document->FreeBlock(block, sizeof(StructureBlock));
        }
    }
}

void BindingProperty::ClearChildren() noexcept {
    if (kind == 8) {
        ElementArray* elements = payload.elements;
        for (size_t i = 0; i < elements->size; ++i) elements->data[i].Clear();
        elements->size = 0;
    } else if (kind == 9) {
        MemberMap& members = payload.structure->members;
        for (auto& member : members) {
            document->Release(member.first);
            member.second.Clear();
        }
        members.clear();
    }
}

// ------------------------------------------------------------------------------------------------
// Copying and moving

void BindingProperty::TakeContent(BindingProperty& source) noexcept {
    assert(source.document == document || source.kind < 5);
    payload = source.payload;
    kind = source.kind;
    source.payload.bits = 0;
    source.kind = 0;
}

void BindingProperty::AssignInternedString(const PooledString* entry) noexcept {
    payload.string = entry;
    kind = 5;
}

void BindingProperty::CopyScalarFrom(const BindingProperty& source) {
    switch (source.kind) {
        case 1:
        case 2:
        case 3:
        case 4: {
            Payload copied = source.payload;
            uint8_t copiedKind = source.kind;
            Clear();
            payload = copied;
            kind = copiedKind;
            return;
        }
        case 5: {
            // Take the text first: the source may be this value's own text.
            const PooledString* entry = source.payload.string;
            if (entry == EmptyText()) {
                // nothing to intern
            } else if (source.document == document && document != nullptr) {
                ++const_cast<PooledString*>(entry)->referenceCount;
            } else {
                entry = EnsureDocument()->InternCopy(entry);
            }
            Clear();
            AssignInternedString(entry);
            return;
        }
        case 6:
            SetBlob(*source.payload.blob);
            return;
        case 7:
            SetEnum(*source.payload.enumValue);
            return;
        default:
            Clear();
            return;
    }
}

// Deep copy of a container into this value, which must be empty.
//
// Depth-first with a stack of open containers: each source container is read once, right when its
// copy is made, and the children of a container are copied before its next sibling. (Queueing all
// siblings first touched every node of a wide tree twice, far apart in time: two cache misses per
// node when the source lies scattered in memory, as a tree built in random name order does.)
void BindingProperty::DeepCopyFrom(const BindingProperty& source) {
    assert(kind == 0);
    BindingDocument* doc = EnsureDocument();
    const bool sameDocument = source.document == doc;
    if (!sameDocument && source.document != nullptr && doc->StringCount() == 0) {
        doc->ReserveStrings(source.document->StringCount());
    }
    // Texts of another document are re-interned here. Names and short texts repeat across a tree,
    // so a small cache from source entry to target entry skips most pool lookups. The cached
    // target entries cannot leave the pool during the copy: the copy holds references on them.
    struct TranslatedText {
        const PooledString* from;
        const PooledString* to;
    };
    constexpr size_t kCacheSlots = 64;
    TranslatedText cache[kCacheSlots] = {};
    auto translate = [&](const PooledString* text) -> const PooledString* {
        if (text == EmptyText()) return text;
        if (sameDocument) {
            ++const_cast<PooledString*>(text)->referenceCount;
            return text;
        }
        uintptr_t address = reinterpret_cast<uintptr_t>(text);
        TranslatedText& slot = cache[((address >> 6) ^ (address >> 12)) & (kCacheSlots - 1)];
        if (slot.from == text) {
            ++const_cast<PooledString*>(slot.to)->referenceCount;
            return slot.to;
        }
        const PooledString* interned = doc->InternCopy(text);
        slot = TranslatedText{text, interned};
        return interned;
    };

    // One open container: the source, its copy, and the next child to copy.
    struct CopyFrame {
        const BindingProperty* source;
        BindingProperty* target;
        size_t index;                      // collections: the next element
        MemberMap::const_iterator member;  // structures: behind the next member (walked backwards)
    };
    std::vector<CopyFrame> frames;
    frames.reserve(16);
    // Makes `target` (empty) a container like `from` and opens it.
    auto open = [&](BindingProperty& target, const BindingProperty& from) {
        if (from.kind == 8) {
            target.MakeCollection();
            const ElementArray* sourceElements = from.payload.elements;
            ElementArray* elements = target.payload.elements;
            // All room is made when the collection opens: the addresses of its elements stay valid
            // while their own children are copied.
            elements->Reserve(doc, sourceElements->size);
            for (size_t i = 0; i < sourceElements->size; ++i) {
                new (&elements->data[i]) BindingProperty(doc);
                ++elements->size;
            }
        } else {
            target.MakeStructure();
        }
        frames.push_back(CopyFrame{&from, &target, 0, from.kind == 9 ? from.payload.structure->members.end()
                                                                     : MemberMap::const_iterator()});
    };

    open(*this, source);
    while (!frames.empty()) {
        CopyFrame& top = frames.back();
        BindingProperty* copy;
        const BindingProperty* child;
        if (top.source->kind == 8) {
            const ElementArray* sourceElements = top.source->payload.elements;
            if (top.index == sourceElements->size) {
                frames.pop_back();
                continue;
            }
            child = &sourceElements->data[top.index];
            copy = &top.target->payload.elements->data[top.index];
            ++top.index;
        } else {
            if (top.member == top.source->payload.structure->members.begin()) {
                frames.pop_back();
                continue;
            }
            // Source members are walked backwards from the last: each copy goes in front of the
            // previous one, placed by the hint with a single name comparison (a hint at the end
            // costs two).
            --top.member;
            // The member's content is read right after its name is copied: start loading it now.
            const BindingProperty& next = top.member->second;
            if (next.kind >= 8) __builtin_prefetch(next.payload.structure);
            MemberMap& members = top.target->payload.structure->members;
            const PooledString* name = translate(top.member->first);
            copy = &members.emplace_hint(members.begin(), std::piecewise_construct, std::forward_as_tuple(name),
                                         std::forward_as_tuple(doc))->second;
            child = &top.member->second;
        }
        if (child->kind >= 8) {
            open(*copy, *child);  // may reallocate `frames`: `top` is not used after this
        } else if (child->kind == 5) {
            copy->payload.string = translate(child->payload.string);
            copy->kind = 5;
        } else if (child->kind < 5) {
            copy->payload = child->payload;  // the copy is new and empty: nothing to release
            copy->kind = child->kind;
        } else {
            copy->CopyScalarFrom(*child);
        }
    }
}

void BindingProperty::CopyFrom(const BindingProperty& source) {
    if (&source == this) return;
    if (source.kind < 8) {
        CopyScalarFrom(source);
        return;
    }
    if (source.document != nullptr && source.document == document) {
        // The source may be this value's own member or element, or an ancestor of this value:
        // copy it aside in the same document first, then replace the content.
        BindingProperty aside(document);
        aside.DeepCopyFrom(source);
        Clear();
        TakeContent(aside);
        return;
    }
    Clear();
    DeepCopyFrom(source);
}

void BindingProperty::MoveFrom(BindingProperty& source) {
    if (&source == this) return;
    if (ownsDocument && source.ownsDocument) {
        std::swap(payload, source.payload);
        std::swap(document, source.document);
        std::swap(kind, source.kind);
        source.Clear();
        return;
    }
    if (!source.ownsDocument && source.document != nullptr && source.document == document) {
        // A member or element of the same tree (possibly of this very value): take its content
        // first, which leaves it cleared, then replace this value's content with it. Within one
        // document this equals copying and clearing, without the copy.
        BindingProperty taken(document);
        taken.TakeContent(source);
        Clear();
        TakeContent(taken);
        return;
    }
    CopyFrom(source);
    source.Clear();
}

// ------------------------------------------------------------------------------------------------
// Setters

void BindingProperty::SetBool(bool value) noexcept {
    if (kind != 0) Clear();
    payload.boolean = value;
    kind = 1;
}

void BindingProperty::SetSigned(int64_t value) noexcept {
    if (kind != 0) Clear();
    payload.signedValue = value;
    kind = 2;
}

void BindingProperty::SetUnsigned(uint64_t value) noexcept {
    if (kind != 0) Clear();
    payload.unsignedValue = value;
    kind = 3;
}

void BindingProperty::SetFloat(double value) noexcept {
    if (kind != 0) Clear();
    payload.floatValue = value;
    kind = 4;
}

void BindingProperty::SetString(const char* text) {
    // Interned before clearing: the text may be this value's own.
    const PooledString* entry = BindingDocument::InternString(*this, text);
    Clear();
    AssignInternedString(entry);
}

void BindingProperty::SetString(const std::string& text) {
    // The whole string is kept, bytes after an inner NUL included.
    SetStringBytes(text.data(), text.size());
}

void BindingProperty::SetString(std::string&& text) {
    const PooledString* entry = BindingDocument::InternString(*this, std::move(text));
    Clear();
    AssignInternedString(entry);
}

void BindingProperty::SetStringBytes(const char* bytes, size_t size) {
    const PooledString* entry = EmptyText();
    if (size != 0) entry = EnsureDocument()->InternBytes(bytes, size);
    if (kind != 0) Clear();
    AssignInternedString(entry);
}

void BindingProperty::SetString(const AString& text) {
    SetString(text.Data());
}

void BindingProperty::SetBlob(const Blob& bytes) {
    SetBlob(Blob(bytes));
}

void BindingProperty::SetBlob(Blob&& bytes) {
    if (kind == 6 && &bytes == payload.blob) return;
    BindingDocument* doc = EnsureDocument();
    Blob* stored = doc->NewBlob(std::move(bytes));
    Clear();
    payload.blob = stored;
    kind = 6;
}

void BindingProperty::SetEnum(const TypedEnumValue& value) {
    TypedEnumValue copied = value;
    BindingDocument* doc = EnsureDocument();
    void* block = doc->AllocateBlock(sizeof(TypedEnumValue));
    TypedEnumValue* stored = new (block) TypedEnumValue(copied);
    Clear();
    payload.enumValue = stored;
    kind = 7;
}

void BindingProperty::MakeStructure() {
    if (kind == 9) return;
    BindingDocument* doc = EnsureDocument();
    void* block = doc->AllocateBlock(sizeof(StructureBlock));
    StructureBlock* structure = new (block) StructureBlock(doc);
    if (kind != 0) Clear();
    payload.structure = structure;
    kind = 9;
}

void BindingProperty::MakeCollection() {
    if (kind == 8) return;
    BindingDocument* doc = EnsureDocument();
    void* block = doc->AllocateBlock(sizeof(ElementArray));
    ElementArray* elements = new (block) ElementArray();
    if (kind != 0) Clear();
    payload.elements = elements;
    kind = 8;
}

// ------------------------------------------------------------------------------------------------
// Members and elements

const BindingProperty::MemberMap* BindingProperty::Members() const noexcept {
    return kind == 9 ? &payload.structure->members : nullptr;
}

const BindingProperty* BindingProperty::FindMember(const char* name) const noexcept {
    if (kind != 9) return nullptr;
    const MemberMap& members = payload.structure->members;
    auto found = members.find(name != nullptr ? name : "");
    return found == members.end() ? nullptr : &found->second;
}

BindingProperty& BindingProperty::InsertMember(const PooledString* internedName) {
    MemberMap& members = payload.structure->members;
    auto position = members.lower_bound(internedName);
    if (position != members.end() && !members.key_comp()(internedName, position->first)) {
        document->Release(internedName);
        return position->second;
    }
    auto inserted = members.emplace_hint(position, std::piecewise_construct,
                                         std::forward_as_tuple(internedName), std::forward_as_tuple(document));
    return inserted->second;
}

BindingProperty& BindingProperty::operator[](const char* name) {
    if (name == nullptr) name = "";
    if (kind != 9) {
        // The name may be this value's own text, which becoming a structure releases: intern first.
        const PooledString* entry = BindingDocument::InternString(*this, name);
        try {
            MakeStructure();
        } catch (...) {
            if (document != nullptr) document->Release(entry);
            throw;
        }
        return InsertMember(entry);
    }
    MemberMap& members = payload.structure->members;
    auto position = members.lower_bound(name);
    if (position != members.end() && std::strcmp(position->first->text.c_str(), name) == 0) {
        return position->second;
    }
    const PooledString* entry = BindingDocument::InternString(*this, name);
    auto inserted = members.emplace_hint(position, std::piecewise_construct, std::forward_as_tuple(entry),
                                         std::forward_as_tuple(document));
    return inserted->second;
}

BindingProperty& BindingProperty::MemberInOrder(const PooledString* internedName) {
    assert(kind == 9);
    MemberMap& members = payload.structure->members;
    // Hinted at the end, a name behind the last member goes in with one comparison; any other is
    // searched for. A name already there keeps its member, and the caller's reference is dropped.
    const size_t count = members.size();
    auto position = members.emplace_hint(members.end(), std::piecewise_construct, std::forward_as_tuple(internedName),
                                         std::forward_as_tuple(document));
    if (members.size() == count) document->Release(internedName);
    return position->second;
}

BindingProperty& BindingProperty::operator[](const std::string& name) {
    return (*this)[name.c_str()];
}

BindingProperty& BindingProperty::operator[](std::string&& name) {
    if (kind == 9) {
        if (BindingProperty* found = const_cast<BindingProperty*>(FindMember(name.c_str()))) return *found;
    }
    const PooledString* entry = BindingDocument::InternString(*this, std::move(name));
    try {
        MakeStructure();
    } catch (...) {
        if (document != nullptr) document->Release(entry);
        throw;
    }
    return InsertMember(entry);
}

BindingProperty& BindingProperty::operator[](const AString& name) {
    return (*this)[name.Data()];
}

BindingProperty& BindingProperty::Element(size_t index) {
    MakeCollection();
    ElementArray* elements = payload.elements;
    if (index >= elements->size) {
        if (index == SIZE_MAX) throw std::bad_alloc();
        elements->GrowFor(document, index + 1);
        while (elements->size <= index) {
            new (&elements->data[elements->size]) BindingProperty(document);
            ++elements->size;
        }
    }
    return elements->data[index];
}

const BindingProperty& BindingProperty::GetMember(const char* name) const noexcept {
    const BindingProperty* found = FindMember(name);
    return found != nullptr ? *found : EmptyValue();
}

const BindingProperty& BindingProperty::GetMember(const std::string& name) const noexcept {
    return GetMember(name.c_str());
}

const BindingProperty& BindingProperty::GetElement(size_t index) const noexcept {
    if (kind != 8 || index >= payload.elements->size) return EmptyValue();
    return payload.elements->data[index];
}

void BindingProperty::RemoveMember(const char* name) noexcept {
    if (kind != 9) return;
    MemberMap& members = payload.structure->members;
    auto found = members.find(name != nullptr ? name : "");
    if (found == members.end()) return;
    const PooledString* entry = found->first;
    found->second.Clear();
    members.erase(found);
    document->Release(entry);
}

void BindingProperty::RemoveMember(const std::string& name) noexcept {
    RemoveMember(name.c_str());
}

BindingProperty::MemberIterator BindingProperty::MembersBegin() const noexcept {
    return kind == 9 ? MemberIterator(payload.structure->members.begin()) : MemberIterator();
}

BindingProperty::MemberIterator BindingProperty::MembersEnd() const noexcept {
    return kind == 9 ? MemberIterator(payload.structure->members.end()) : MemberIterator();
}

void BindingProperty::ReserveCollection(size_t count) {
    if (kind == 8) payload.elements->Reserve(document, count);
}

BindingProperty& BindingProperty::AppendElement() {
    // Any value other than a collection becomes an empty collection first.
    size_t index = kind == 8 ? payload.elements->size : 0;
    return Element(index);
}

// ------------------------------------------------------------------------------------------------
// Equality

bool BindingProperty::operator==(const BindingProperty& other) const noexcept {
    if (kind != other.kind || kind > 9) return false;
    if (kind < 8) {
        switch (kind) {
            case 0:
                return true;
            case 1:
                return payload.boolean == other.payload.boolean;
            case 2:
            case 3:
                return payload.bits == other.payload.bits;
            case 4:
                // NaN equals NaN so that a value always equals its own copy.
                return payload.floatValue == other.payload.floatValue ||
                       (std::isnan(payload.floatValue) && std::isnan(other.payload.floatValue));
            case 5:
                return SameText(payload.string, other.payload.string);
            case 6:
                return *payload.blob == *other.payload.blob;
            case 7:
                return payload.enumValue->value == other.payload.enumValue->value &&
                       SameStaticType(payload.enumValue->type, other.payload.enumValue->type);
            default:
                return false;
        }
    }

    struct ComparePair {
        const BindingProperty* a;
        const BindingProperty* b;
    };
    // Only the spill of a very wide or deep comparison allocates; running out of memory there
    // ends the process (this operator cannot fail).
    WorkStack<ComparePair, 32> pairs;
    {
        pairs.Push(ComparePair{this, &other});
        while (!pairs.Empty()) {
            ComparePair pair = pairs.Pop();
            auto compareChildren = [&pairs](const BindingProperty& a, const BindingProperty& b) {
                if (a.kind != b.kind || a.kind > 9) return false;
                if (a.kind < 8) return a == b;
                pairs.Push(ComparePair{&a, &b});
                return true;
            };
            if (pair.a->kind == 8) {
                const ElementArray* left = pair.a->payload.elements;
                const ElementArray* right = pair.b->payload.elements;
                if (left->size != right->size) return false;
                for (size_t i = 0; i < left->size; ++i) {
                    if (!compareChildren(left->data[i], right->data[i])) return false;
                }
            } else {
                const MemberMap& left = pair.a->payload.structure->members;
                const MemberMap& right = pair.b->payload.structure->members;
                if (left.size() != right.size()) return false;
                auto r = right.begin();
                for (auto l = left.begin(); l != left.end(); ++l, ++r) {
                    if (!SameText(l->first, r->first)) return false;
                    if (!compareChildren(l->second, r->second)) return false;
                }
            }
        }
    }
    return true;
}

}  // namespace Vesk
