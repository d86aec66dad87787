// The field converter classes: one per scalar, text, value, enum and record family, and one per
// container family (vectors, string-keyed maps, optionals) driven by per-type operation tables.
#include "foundation/conversion/field_converters.h"

#include <cstring>
#include <limits>

#include "foundation/conversion/binding_conversion.h"
#include "foundation/logging/format.h"

namespace Vesk {
namespace BindingConversionDetail {

namespace {

// Reads and writes integers of 1, 2, 4 or 8 bytes at an address.
int64_t LoadSigned(const void* field, size_t width) {
    switch (width) {
    case 1: { int8_t v; std::memcpy(&v, field, 1); return v; }
    case 2: { int16_t v; std::memcpy(&v, field, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, field, 4); return v; }
    default: { int64_t v; std::memcpy(&v, field, 8); return v; }
    }
}

uint64_t LoadUnsigned(const void* field, size_t width) {
    switch (width) {
    case 1: { uint8_t v; std::memcpy(&v, field, 1); return v; }
    case 2: { uint16_t v; std::memcpy(&v, field, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, field, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, field, 8); return v; }
    }
}

// Stores the low `width` bytes (little-endian host).
void StoreInteger(void* field, uint64_t bits, size_t width) {
    std::memcpy(field, &bits, width);
}

void FailWithMessageOf(BindingResult& output, const BindingResult& local) {
    const std::string message = local.GetErrorMessage();
    output.Fail(message);
}

class BoolConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override {
        *static_cast<bool*>(field) = AssignBoolFromBindingProperty(status, input, name);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        output.value.SetBool(*static_cast<const bool*>(field));
    }
};

class SignedConverter final : public BindingFieldConverter {
public:
    SignedConverter(size_t width, BindingTypeKind kind) : width(width), typeName(BindingTypeKindName(kind)) {
        const unsigned bits = static_cast<unsigned>(width * 8);
        maximum = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
        minimum = -maximum - 1;
    }
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override {
        const int64_t value = AssignSignedFromBindingProperty(status, input, name, minimum, maximum, typeName);
        StoreInteger(field, static_cast<uint64_t>(value), width);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        output.value.SetSigned(LoadSigned(field, width));
    }

private:
    size_t width;
    const char* typeName;
    int64_t minimum;
    int64_t maximum;
};

class UnsignedConverter final : public BindingFieldConverter {
public:
    UnsignedConverter(size_t width, BindingTypeKind kind) : width(width), typeName(BindingTypeKindName(kind)) {
        const unsigned bits = static_cast<unsigned>(width * 8);
        maximum = bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
    }
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override {
        StoreInteger(field, AssignUnsignedFromBindingProperty(status, input, name, maximum, typeName), width);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        output.value.SetUnsigned(LoadUnsigned(field, width));
    }

private:
    size_t width;
    const char* typeName;
    uint64_t maximum;
};

class FloatConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override {
        constexpr double kLargest = std::numeric_limits<float>::max();
        *static_cast<float*>(field) =
            static_cast<float>(AssignDoubleFromBindingProperty(status, input, name, -kLargest, kLargest, "float"));
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        output.value.SetFloat(static_cast<double>(*static_cast<const float*>(field)));
    }
};

class DoubleConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override {
        constexpr double kLargest = std::numeric_limits<double>::max();
        *static_cast<double*>(field) = AssignDoubleFromBindingProperty(status, input, name, -kLargest, kLargest, "double");
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        output.value.SetFloat(*static_cast<const double*>(field));
    }
};

class StdStringConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager* manager, uint32_t) const override {
        AssignStringElement(status, *static_cast<std::string*>(field), input, name, manager);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        // Up to the first NUL; an empty text gives an empty string, not an empty value.
        output.value.SetString(static_cast<const std::string*>(field)->c_str());
    }
};

class AStringConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager* manager, uint32_t) const override {
        const std::string text = AssignStringFromBindingProperty(status, input, name, manager);
        static_cast<AString*>(field)->Assign(text.data(), text.data() + text.size());
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        output.value.SetString(static_cast<const AString*>(field)->Data());
    }
};

class PropertyConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType*, const BindingManager*, uint32_t) const override {
        AssignValueFromBindingProperty(status, *static_cast<BindingProperty*>(field), input, name);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        output.value.CopyFrom(*static_cast<const BindingProperty*>(field));
    }
};

// A BindingResult field (handler results passed on): the flag and a copy of the value.
class ResultConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char*,
                                   const BindingType*, const BindingManager*, uint32_t) const override {
        BindingResult& target = *static_cast<BindingResult*>(field);
        target.Reset();
        if (status.ok) {
            target.SetValue(input);
        }
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        const BindingResult& source = *static_cast<const BindingResult*>(field);
        if (&source == &output) {
            return;
        }
        output.ok = source.ok;
        output.value.CopyFrom(source.value);
    }
};

class EnumConverter final : public BindingFieldConverter {
public:
    EnumConverter(const StaticType* enumType, size_t width, bool isSigned)
        : enumType(enumType), width(width), isSigned(isSigned) {}
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType* declaration, const BindingManager*, uint32_t) const override {
        const int32_t number = AssignEnumFromBindingProperty(status, input, name, declaration);
        StoreInteger(field, static_cast<uint64_t>(static_cast<int64_t>(number)), width);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType*,
                                  const BindingManager*) const override {
        output.Reset();
        const int64_t number = isSigned ? LoadSigned(field, width) : static_cast<int64_t>(LoadUnsigned(field, width));
        output.value.SetEnum(TypedEnumValue{static_cast<int32_t>(number), enumType});
    }

private:
    const StaticType* enumType;
    size_t width;
    bool isSigned;
};

class RecordConverter final : public BindingFieldConverter {
public:
    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType* declaration, const BindingManager* manager,
                                   uint32_t flags) const override {
        AssignStructFromBindingProperty(status, field, input, name, declaration, manager, flags);
    }
    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType* declaration,
                                  const BindingManager* manager) const override {
        ConvertStructToBindingPropertyImpl(manager, output, field, declaration);
    }
};

class VectorConverter final : public BindingFieldConverter {
public:
    VectorConverter(const VectorOps* ops, ConverterPtr element) : ops(ops), element(std::move(element)) {}

    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType* declaration, const BindingManager* manager,
                                   uint32_t flags) const override {
        ops->clear(field);
        if (!status.ok) {
            return;
        }
        if (!input.IsCollection()) {
            status.Fail(FormatStdString(
                "Couldn't assign value to '%1' of type vector because the input not a collection.",
                name != nullptr ? name : ""));
            return;
        }
        const size_t count = input.GetSize();
        ops->resize(field, count);
        for (size_t index = 0; index < count && status.ok; ++index) {
            const BindingProperty& item = input.GetElement(index);
            if (item.IsEmpty()) {
                continue;  // a null keeps the element's default
            }
            element->AssignFromBindingProperty(status, ops->at(field, index), item, name, declaration, manager, flags);
        }
    }

    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType* declaration,
                                  const BindingManager* manager) const override {
        output.value.MakeCollection();
        const size_t count = ops->size(field);
        if (output.value.GetSize() < count) {
            output.value.ReserveCollection(count);
        }
        for (size_t index = 0; index < count && output.ok; ++index) {
            BindingResult local;
            element->ConvertToBindingProperty(local, ops->atConst(field, index), declaration, manager);
            if (!local.ok) {
                FailWithMessageOf(output, local);
                return;
            }
            output.value.Element(index).CopyFrom(local.value);
        }
    }

private:
    const VectorOps* ops;
    ConverterPtr element;
};

class MapConverter final : public BindingFieldConverter {
public:
    MapConverter(const MapOps* ops, ConverterPtr element) : ops(ops), element(std::move(element)) {}

    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType* declaration, const BindingManager* manager,
                                   uint32_t flags) const override {
        ops->clear(field);
        if (!status.ok) {
            return;
        }
        if (!input.IsStructure()) {
            status.Fail(FormatStdString("Couldn't assign value to '%1' of type map because the input not a structure.",
                                        name != nullptr ? name : ""));
            return;
        }
        ops->reserve(field, input.GetSize());
        for (auto member = input.MembersBegin(); member != input.MembersEnd(); ++member) {
            const BindingProperty& item = member.Value();
            if (item.IsEmpty()) {
                continue;  // a null adds no key
            }
            element->AssignFromBindingProperty(status, ops->findOrInsert(field, member.Name()), item, name,
                                               declaration, manager, flags);
            if (!status.ok) {
                break;
            }
        }
    }

    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType* declaration,
                                  const BindingManager* manager) const override {
        output.value.MakeStructure();
        struct Walk {
            const MapConverter* self;
            BindingResult* output;
            const BindingType* declaration;
            const BindingManager* manager;
        } walk{this, &output, declaration, manager};
        ops->forEach(field, &walk, [](void* context, const std::string& key, const void* value) {
            Walk& w = *static_cast<Walk*>(context);
            BindingResult local;
            w.self->element->ConvertToBindingProperty(local, value, w.declaration, w.manager);
            if (!local.ok) {
                FailWithMessageOf(*w.output, local);
                return false;
            }
            (*w.output).value[key.c_str()].CopyFrom(local.value);
            return true;
        });
    }

private:
    const MapOps* ops;
    ConverterPtr element;
};

class OptionalConverter final : public BindingFieldConverter {
public:
    OptionalConverter(const OptionalOps* ops, ConverterPtr element) : ops(ops), element(std::move(element)) {}

    void AssignFromBindingProperty(BindingResult& status, void* field, const BindingProperty& input, const char* name,
                                   const BindingType* declaration, const BindingManager* manager,
                                   uint32_t flags) const override {
        if (!status.ok || input.IsEmpty()) {
            return;  // an empty input leaves the optional as it was
        }
        struct Temporary {
            const OptionalOps* ops;
            void* value;
            ~Temporary() { ops->deleteTemporary(value); }
        } temporary{ops, ops->newTemporary()};
        element->AssignFromBindingProperty(status, temporary.value, input, name, declaration, manager, flags);
        if (status.ok) {
            ops->engage(field, temporary.value);
        }
    }

    void ConvertToBindingProperty(BindingResult& output, const void* field, const BindingType* declaration,
                                  const BindingManager* manager) const override {
        if (!ops->hasValue(field)) {
            output.Reset();
            return;
        }
        element->ConvertToBindingProperty(output, ops->value(field), declaration, manager);
    }

private:
    const OptionalOps* ops;
    ConverterPtr element;
};

}  // namespace

ConverterPtr MakeBoolConverter() { return std::make_unique<BoolConverter>(); }
ConverterPtr MakeSignedConverter(size_t width, BindingTypeKind kind) {
    return std::make_unique<SignedConverter>(width, kind);
}
ConverterPtr MakeUnsignedConverter(size_t width, BindingTypeKind kind) {
    return std::make_unique<UnsignedConverter>(width, kind);
}
ConverterPtr MakeFloatConverter() { return std::make_unique<FloatConverter>(); }
ConverterPtr MakeDoubleConverter() { return std::make_unique<DoubleConverter>(); }
ConverterPtr MakeStdStringConverter() { return std::make_unique<StdStringConverter>(); }
ConverterPtr MakeAStringConverter() { return std::make_unique<AStringConverter>(); }
ConverterPtr MakePropertyConverter() { return std::make_unique<PropertyConverter>(); }
ConverterPtr MakeResultConverter() { return std::make_unique<ResultConverter>(); }
ConverterPtr MakeEnumConverter(const StaticType* enumType, size_t width, bool isSigned) {
    return std::make_unique<EnumConverter>(enumType, width, isSigned);
}
ConverterPtr MakeRecordConverter() { return std::make_unique<RecordConverter>(); }
ConverterPtr MakeVectorConverter(const VectorOps* ops, ConverterPtr element) {
    return std::make_unique<VectorConverter>(ops, std::move(element));
}
ConverterPtr MakeMapConverter(const MapOps* ops, ConverterPtr element) {
    return std::make_unique<MapConverter>(ops, std::move(element));
}
ConverterPtr MakeOptionalConverter(const OptionalOps* ops, ConverterPtr element) {
    return std::make_unique<OptionalConverter>(ops, std::move(element));
}

}  // namespace BindingConversionDetail
}  // namespace Vesk
