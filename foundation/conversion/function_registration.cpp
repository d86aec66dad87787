// The type-erased core of the call adapters: argument blocks and result conversion.
//
// A block holds one "read" byte per argument, then each argument's storage at its offset. Every
// argument is constructed when the block is made, so freeing it destroys all of them whatever
// the reading reached.
#include "foundation/conversion/function_registration.h"

#include <new>

namespace Vesk {
namespace BindingConversionDetail {

namespace {

// The block of handlers without arguments: fixed, never allocated or freed.
unsigned char gEmptyArgumentBlock[1];

size_t AlignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

BindingCallerCore::BindingCallerCore(BindingFunction* function, BindingManager* manager,
                                     const ArgumentStorageOps* const* slotTable, const bool* optional, size_t count,
                                     BindingTypeRef (*resultRef)(const BindingManager*),
                                     std::unique_ptr<BindingFieldConverter> resultConverter)
    : BindingCaller(function, manager), resultRef(resultRef), resultConverter(std::move(resultConverter)) {
    slots.assign(slotTable, slotTable + count);
    optionalFlags.assign(optional, optional + count);
    converters.reserve(count);
    offsets.reserve(count);
    size_t cursor = count;  // the read flags come first
    for (const ArgumentStorageOps* slot : slots) {
        converters.push_back(slot->makeConverter());
        if (slot->alignment > blockAlignment) {
            blockAlignment = slot->alignment;
        }
        cursor = AlignUp(cursor, slot->alignment);
        offsets.push_back(cursor);
        cursor += slot->size;
    }
    blockSize = AlignUp(cursor == 0 ? 1 : cursor, blockAlignment);
}

BindingCallerCore::~BindingCallerCore() = default;

void* BindingCallerCore::PrepareArguments(BindingResult& status, BindingArgumentValues arguments) {
    if (slots.empty()) {
        return gEmptyArgumentBlock;
    }
    auto* block = static_cast<unsigned char*>(::operator new(blockSize, std::align_val_t(blockAlignment)));
    for (size_t index = 0; index < slots.size(); ++index) {
        block[index] = 0;
        slots[index]->construct(block + offsets[index]);
    }
    for (size_t index = 0; index < slots.size() && status.ok; ++index) {
        const BindingProperty* value = index < arguments.size() ? arguments[index] : nullptr;
        const BindingProperty& input = value != nullptr ? *value : BindingProperty::EmptyValue();
        if (optionalFlags[index] && input.IsEmpty()) {
            continue;
        }
        const BindingType* declaration = nullptr;
        if (function != nullptr && index < function->arguments.size()) {
            declaration = function->arguments[index].type.declaration;
        } else {
            declaration = slots[index]->typeRef(manager).declaration;
        }
        converters[index]->AssignFromBindingProperty(status, block + offsets[index], input, GetArgumentName(index),
                                                     declaration, manager, 0);
        block[index] = 1;
    }
    return block;
}

void BindingCallerCore::FreeArguments(void* block) {
    if (block == nullptr || block == gEmptyArgumentBlock) {
        return;
    }
    auto* bytes = static_cast<unsigned char*>(block);
    for (size_t index = 0; index < slots.size(); ++index) {
        slots[index]->destroy(bytes + offsets[index]);
    }
    ::operator delete(block, std::align_val_t(blockAlignment));
}

void* BindingCallerCore::ArgumentStorage(void* block, size_t index) const noexcept {
    auto* bytes = static_cast<unsigned char*>(block);
    if (optionalFlags[index] && bytes[index] == 0) {
        return nullptr;
    }
    return bytes + offsets[index];
}

void BindingCallerCore::ConvertResult(BindingResult& result, const void* value) const {
    if (resultConverter == nullptr) {
        return;
    }
    const BindingType* declaration =
        function != nullptr ? function->result.declaration : resultRef(manager).declaration;
    resultConverter->ConvertToBindingProperty(result, value, declaration, manager);
}

}  // namespace BindingConversionDetail
}  // namespace Vesk
