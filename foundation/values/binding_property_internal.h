// Storage blocks of BindingProperty containers, shared by the value's implementation files only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/values/binding_property.h"

namespace Vesk::BindingDetail {

// A structure's block: its document and its name-ordered members.
struct StructureBlock {
    explicit StructureBlock(BindingDocument* doc)
        : document(doc), members(MemberNameLess{}, BindingProperty::MemberMap::allocator_type(doc)) {}

    BindingDocument* document;
    BindingProperty::MemberMap members;
};

// A collection's elements, stored by value in a block of the document. The block grows by moving
// the bytes: a BindingProperty has no self-references, and elements never own a document, so the
// bytes relocate them intact (the public move would deep-copy them into new documents).
struct ElementArray {
    BindingProperty* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    void Reserve(BindingDocument* document, size_t wanted) {
        if (wanted <= capacity) return;
        if (wanted > SIZE_MAX / sizeof(BindingProperty)) throw std::bad_alloc();
        void* grown = document->AllocateBlock(wanted * sizeof(BindingProperty));
        if (size != 0) std::memcpy(grown, static_cast<void*>(data), size * sizeof(BindingProperty));
        Release(document);
        data = static_cast<BindingProperty*>(grown);
        capacity = wanted;
    }

    void GrowFor(BindingDocument* document, size_t wanted) {
        if (wanted <= capacity) return;
        size_t doubled = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
        Reserve(document, wanted > doubled ? wanted : (doubled < 4 ? 4 : doubled));
    }

    // Frees the storage (the elements in it must own nothing any more).
    void Release(BindingDocument* document) noexcept {
        if (data != nullptr) document->FreeBlock(static_cast<void*>(data), capacity * sizeof(BindingProperty));
        data = nullptr;
        capacity = 0;
    }
};

}  // namespace Vesk::BindingDetail
