// BindingProperty: the system's one dynamic, JSON-like value (empty, bool, signed, unsigned,
// float, string, blob, enum, collection, structure). Every value of a tree shares the root's
// BindingDocument, where texts are interned; the root owns the document.
//
// Structures keep their members in a name-ordered node map, so a reference to a member stays valid
// until that member is removed. Collections keep their elements by value in one array that grows by
// relocating the elements bitwise (nothing is copied or re-interned), so element references are
// invalidated by growth. Copying, comparing and destroying walk a tree with an explicit stack, so
// depth is bounded by memory, not by the thread's stack.
//
// Values carry no lock: one tree (root, members, elements, document) is used by one thread at a time.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/values/binding_document.h"
#include "foundation/values/static_type.h"

namespace Vesk {

class AString;
class BindingPropertyVisitor;

// The kind numbers stored in a value and returned by GetKind.
enum class BindingPropertyKind : uint8_t {
    Empty = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    String = 5,
    Blob = 6,
    Enum = 7,
    Collection = 8,
    Structure = 9,
};

// An enum value: its number and the type id of its enum type.
struct TypedEnumValue {
    int32_t value = 0;
    const StaticType* type = nullptr;
};

namespace BindingDetail {

void* AllocateDocumentBlock(BindingDocument* document, size_t size);
void FreeDocumentBlock(BindingDocument* document, void* block, size_t size) noexcept;

// Allocates map nodes from the tree's document.
template <typename T>
struct DocumentAllocator {
    using value_type = T;
    BindingDocument* document = nullptr;

    DocumentAllocator() noexcept = default;
    explicit DocumentAllocator(BindingDocument* doc) noexcept : document(doc) {}
    template <typename U>
    DocumentAllocator(const DocumentAllocator<U>& other) noexcept : document(other.document) {}

    T* allocate(size_t n) { return static_cast<T*>(AllocateDocumentBlock(document, n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeDocumentBlock(document, p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const DocumentAllocator<U>& other) const noexcept {
        return document == other.document;
    }
};

// Member order: the texts compared as unsigned bytes up to the first NUL (strcmp order). Lookups
// take a C text and copy nothing.
struct MemberNameLess {
    using is_transparent = void;
    bool operator()(const PooledString* a, const PooledString* b) const noexcept;
    bool operator()(const PooledString* a, const char* b) const noexcept;
    bool operator()(const char* a, const PooledString* b) const noexcept;
};

struct StructureBlock;
struct ElementArray;

}  // namespace BindingDetail

class BindingProperty {
public:
    using Kind = BindingPropertyKind;
    using Blob = std::vector<uint8_t>;
    using MemberMap = std::map<const PooledString*, BindingProperty, BindingDetail::MemberNameLess,
                               BindingDetail::DocumentAllocator<
                                   std::pair<const PooledString* const, BindingProperty>>>;
    class MemberIterator;

    // An empty root: no document yet, owns the document it will create.
    BindingProperty() noexcept : document(nullptr), kind(0), ownsDocument(1) { payload.bits = 0; }
    // An empty value using `document` without owning it (the form of members and elements). With
    // no document it is a throw-away value; a document it must create later is then its own.
    explicit BindingProperty(BindingDocument* document) noexcept
        : document(document), kind(0), ownsDocument(0) {
        payload.bits = 0;
    }
    // A new root holding a deep copy.
    BindingProperty(const BindingProperty& other);
    // Takes an owning source's document whole; deep-copies a member or element (then clears it).
    BindingProperty(BindingProperty&& other);
    BindingProperty& operator=(const BindingProperty& other);
    BindingProperty& operator=(BindingProperty&& other);
    ~BindingProperty();

    static BindingProperty NewStructure();
    static BindingProperty NewCollection();

    // The shared empty value returned by read-only lookups that find nothing.
    static const BindingProperty& EmptyValue() noexcept;

    // --- Payload and kind -------------------------------------------------------------------

    // Releases the content; kind empty; the document stays.
    void Clear() noexcept;
    // The tree's document, created (and owned by this value when it owns its document) when absent.
    BindingDocument* GetDocument();
    // The document without creating one; null when there is none.
    BindingDocument* FindDocument() const noexcept { return document; }
    bool OwnsDocument() const noexcept { return ownsDocument != 0; }

    // Deep copy; this value keeps its document and place in its tree. The source may be this
    // value's own member or element (or an ancestor).
    void CopyFrom(const BindingProperty& source);
    // Exchanges content and documents when both own their documents, else copies; then clears the
    // source. The source may be this value's own member or element.
    void MoveFrom(BindingProperty& source);

    void SetBool(bool value) noexcept;
    void SetSigned(int64_t value) noexcept;
    void SetUnsigned(uint64_t value) noexcept;
    void SetFloat(double value) noexcept;
    // The text is interned in this value's document. It may be this value's own text.
    void SetString(const char* text);
    void SetString(const std::string& text);
    void SetString(std::string&& text);  // moved into the pool when new there
    void SetString(const AString& text);
    void SetBlob(const Blob& bytes);
    void SetBlob(Blob&& bytes);
    void SetEnum(const TypedEnumValue& value);

    // Makes this value an empty structure / collection unless it already is one.
    void MakeStructure();
    void MakeCollection();

    // --- Members and elements ---------------------------------------------------------------

    // The member of that name, inserted empty when absent; a value of another kind becomes a
    // structure first (losing its content). The reference stays valid until the member is removed.
    BindingProperty& operator[](const char* name);
    BindingProperty& operator[](const std::string& name);
    BindingProperty& operator[](std::string&& name);
    BindingProperty& operator[](const AString& name);
    // The element at the index, appending empty elements up to it; a value of another kind becomes
    // a collection first. The reference is invalidated when the collection grows.
    BindingProperty& operator[](size_t index) { return Element(index); }
    template <std::integral Index>
    BindingProperty& operator[](Index index) {
        return Element(static_cast<size_t>(index));
    }
    BindingProperty& Element(size_t index);

    // Read-only lookups: the member / element, or EmptyValue(). Never change the value.
    const BindingProperty& GetMember(const char* name) const noexcept;
    const BindingProperty& GetMember(const std::string& name) const noexcept;
    const BindingProperty& GetElement(size_t index) const noexcept;

    // Removes a member of a structure; nothing for another kind or an absent name.
    void RemoveMember(const char* name) noexcept;
    void RemoveMember(const std::string& name) noexcept;

    // Members in name order; for a value that is not a structure both are the same null iterator.
    MemberIterator MembersBegin() const noexcept;
    MemberIterator MembersEnd() const noexcept;

    // Content equality; the documents play no part; signed 1 differs from unsigned 1.
    bool operator==(const BindingProperty& other) const noexcept;

    // Walks the value through the visitor (binding_property_visitor.h): one call per scalar; begin,
    // per-element/member and end calls around containers; members in name order. Iterative, so any
    // depth is safe. Kind numbers above 9 produce no call.
    void Accept(BindingPropertyVisitor& visitor) const;

    // --- Kind tests and exact-kind getters ----------------------------------------------------

    Kind GetKind() const noexcept { return static_cast<Kind>(kind); }
    bool IsEmpty() const noexcept { return kind == 0; }
    bool IsBool() const noexcept { return kind == 1; }
    bool IsFloat() const noexcept { return kind == 4; }
    bool IsInteger() const noexcept { return kind == 2 || kind == 3; }
    bool IsString() const noexcept { return kind == 5; }
    bool IsCollection() const noexcept { return kind == 8; }
    bool IsStructure() const noexcept { return kind == 9; }
    bool IsUnsigned() const noexcept { return kind == 3; }
    bool IsNumber() const noexcept { return kind >= 2 && kind <= 4; }

    bool GetBoolOr(bool fallback) const noexcept { return kind == 1 ? payload.boolean : fallback; }
    int64_t GetSignedOr(int64_t fallback) const noexcept {
        return kind == 2 ? payload.signedValue : fallback;
    }
    uint64_t GetUnsignedOr(uint64_t fallback) const noexcept {
        return kind == 3 ? payload.unsignedValue : fallback;
    }
    // Signed or unsigned (reinterpreted) as int64; a float truncated toward zero.
    int64_t GetIntegerOr(int64_t fallback) const noexcept;
    double GetDoubleOr(double fallback) const noexcept { return kind == 4 ? payload.floatValue : fallback; }
    const Blob& GetBlobOr(const Blob& fallback) const noexcept {
        return kind == 6 ? *payload.blob : fallback;
    }
    // The reference-returning getters refuse temporaries as fallbacks: the result would dangle.
    const Blob& GetBlobOr(Blob&& fallback) const = delete;
    const TypedEnumValue& GetEnumOr(const TypedEnumValue& fallback) const noexcept {
        return kind == 7 ? *payload.enumValue : fallback;
    }
    const TypedEnumValue& GetEnumOr(TypedEnumValue&& fallback) const = delete;
    // Any number as a double.
    double GetNumberOr(double fallback) const noexcept;
    // The value's text (valid while the value keeps it) or the fallback.
    const std::string& GetStringOr(const std::string& fallback) const noexcept {
        return kind == 5 ? payload.string->text : fallback;
    }
    const std::string& GetStringOr(std::string&& fallback) const = delete;
    const std::string& GetStringOr(const char* fallback) const = delete;
    bool GetStringInto(std::string& out) const;
    bool GetAString(AString& out) const;
    bool GetBoolInto(bool& out) const noexcept;
    // 0 empty; text length; byte count; element count; member count; 1 for the other kinds.
    size_t GetSize() const noexcept;
    bool HasMember(const char* name) const noexcept;
    bool HasMember(const std::string& name) const noexcept;
    bool HasMember(const AString& name) const noexcept;
    // "empty", "bool", ..., "structure"; "" for any other number.
    static const char* KindName(uint32_t kind) noexcept;
    static const char* KindName(Kind kind) noexcept { return KindName(static_cast<uint32_t>(kind)); }

    // --- Converting getters -----------------------------------------------------------------

    bool ToBool() const noexcept;
    int64_t ToInt64Or(int64_t fallback) const noexcept;
    uint64_t ToUInt64Or(uint64_t fallback) const noexcept;
    double ToDoubleOr(double fallback) const noexcept;
    std::string ToString() const;
    AString ToAString() const;

    // --- Container operations and resets ----------------------------------------------------

    // Makes room for that many elements of a collection; nothing for another kind.
    void ReserveCollection(size_t count);
    // Appends an empty element (making an empty value a collection) and returns it.
    BindingProperty& AppendElement();
    // Keeps the kind and sets the content to the kind's zero.
    void ResetValue() noexcept;

private:
    friend class BindingDocument;
    friend class MessagePackReader;
    friend struct BindingDetail::ElementArray;

    union Payload {
        uint64_t bits;
        bool boolean;
        int64_t signedValue;
        uint64_t unsignedValue;
        double floatValue;
        const PooledString* string;
        Blob* blob;
        TypedEnumValue* enumValue;
        BindingDetail::ElementArray* elements;
        BindingDetail::StructureBlock* structure;
    };

    BindingDocument* EnsureDocument();
    const MemberMap* Members() const noexcept;
    const BindingProperty* FindMember(const char* name) const noexcept;
    BindingProperty& InsertMember(const PooledString* internedName);
    void AssignInternedString(const PooledString* entry) noexcept;
    // SetString(std::string(bytes, size)) without building the string when the text is pooled.
    void SetStringBytes(const char* bytes, size_t size);
    // InsertMember for a structure, with a fast path for names arriving in ascending order. Takes
    // over the caller's reference on the name.
    BindingProperty& MemberInOrder(const PooledString* internedName);
    void CopyScalarFrom(const BindingProperty& source);
    void DeepCopyFrom(const BindingProperty& source);
    void TakeContent(BindingProperty& source) noexcept;
    void ReleaseLeaf() noexcept;
    void ClearChildren() noexcept;

    Payload payload;
    BindingDocument* document;
    uint8_t kind;
    uint8_t ownsDocument;
};

// Iterates a structure's members in name order.
class BindingProperty::MemberIterator {
public:
    struct Member {
        const std::string& name;
        const BindingProperty& value;
    };

    MemberIterator() = default;
    explicit MemberIterator(MemberMap::const_iterator position) : position(position) {}

    Member operator*() const { return Member{position->first->text, position->second}; }
    const std::string& Name() const { return position->first->text; }
    const BindingProperty& Value() const { return position->second; }
    MemberIterator& operator++() {
        ++position;
        return *this;
    }
    bool operator==(const MemberIterator& other) const { return position == other.position; }
    bool operator!=(const MemberIterator& other) const { return position != other.position; }

private:
    MemberMap::const_iterator position;
};

// The text form of a scalar, as settings files give them: a string as it is, "true" or "false",
// an integer in decimal, a float with six decimals ("%f", however long); empty for an empty
// value, a blob, an enum and a container.
std::string ScalarText(const BindingProperty& value);

}  // namespace Vesk
