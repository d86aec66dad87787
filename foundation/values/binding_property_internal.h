// Storage blocks of BindingProperty containers, shared by the value's implementation files only.
#pragma once

#include <cstdint>
#include <cstdlib>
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

// A collection's elements, stored by value. The array grows with realloc: a BindingProperty has no
// self-references, and elements never own a document, so moving the bytes relocates them intact
// (the public move would deep-copy them into new documents).
struct ElementArray {
    BindingProperty* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    void Reserve(size_t wanted) {
        if (wanted <= capacity) return;
        if (wanted > SIZE_MAX / sizeof(BindingProperty)) throw std::bad_alloc();
        void* grown = std::realloc(static_cast<void*>(data), wanted * sizeof(BindingProperty));
        if (grown == nullptr) throw std::bad_alloc();
        data = static_cast<BindingProperty*>(grown);
        capacity = wanted;
    }

    void GrowFor(size_t wanted) {
        if (wanted <= capacity) return;
        size_t doubled = capacity > SIZE_MAX / 2 ? SIZE_MAX : capacity * 2;
        Reserve(wanted > doubled ? wanted : (doubled < 4 ? 4 : doubled));
    }
};

}  // namespace Vesk::BindingDetail
