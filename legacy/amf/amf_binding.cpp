// BindingProperty <-> AMF conversion.
#include "legacy/amf/amf_binding.h"

#include <cmath>

#include "legacy/amf/amf_limits.h"

namespace Vesk::AMF {

namespace {

// AMF -> BindingProperty. Writes into the target in place; a link back to an enclosing container
// (the reader's weak links, and any container met again below itself), too deep a nesting or too
// many items give empty values.
class ToBinding {
public:
    void Value(const AmfValue& value, BindingProperty& target, int depth)
    {
        if (value.kind == 0)
            Amf0(value.amf0, target, depth);
        else if (value.kind == 1)
            Amf3(value.amf3, target, depth);
    }

    void Amf0(const Amf0Item& item, BindingProperty& target, int depth)
    {
        if (!Budget(depth, item.Payload()))
            return;
        switch (item.GetMarker()) {
        case Amf0Marker::Number:
            target.SetFloat(item.GetNumber());
            break;
        case Amf0Marker::Boolean:
            target.SetBool(item.GetBoolean());
            break;
        case Amf0Marker::String: {
            const auto text = item.AsString();
            target.SetString(text ? *text : std::string());
            break;
        }
        case Amf0Marker::Object:
            if (auto object = item.AsObject())
                Object0(*object, target, depth);
            break;
        case Amf0Marker::StrictArray: {
            const auto elements = item.AsStrictArray();
            if (!elements || !Enter(elements.get()))
                break;
            target.MakeCollection();
            target.ReserveCollection(elements->size());
            for (const auto& element : *elements)
                Amf0(element, target.AppendElement(), depth + 1);
            ancestors.pop_back();
            break;
        }
        case Amf0Marker::Date:
            target.SetUnsigned(item.GetDate());
            break;
        default:
            break;
        }
    }

    void Object0(const Amf0Object& object, BindingProperty& target, int depth)
    {
        if (!Enter(&object))
            return;
        if (object.className == kArrayCollectionClassName) {
            Value(object.FindMember("source"), target, depth + 1);
        } else {
            target.MakeStructure();
            for (const auto& [name, member] : object.members)
                Value(member, target[name], depth + 1);
        }
        ancestors.pop_back();
    }

    void Amf3(const Amf3Item& item, BindingProperty& target, int depth)
    {
        if (!Budget(depth, item.Payload()))
            return;
        switch (item.GetType()) {
        case Amf3Type::False:
        case Amf3Type::True:
            target.SetBool(item.GetType() == Amf3Type::True);
            break;
        case Amf3Type::Integer:
            target.SetSigned(item.GetInteger());
            break;
        case Amf3Type::Double:
            target.SetFloat(item.GetDouble());
            break;
        case Amf3Type::String: {
            const auto text = item.AsString();
            target.SetString(text ? *text : std::string());
            break;
        }
        case Amf3Type::Date:
            target.SetUnsigned(item.GetDate());
            break;
        case Amf3Type::Array: {
            const auto array = item.AsArray();
            if (!array || !Enter(array.get()))
                break;
            target.MakeCollection();
            target.ReserveCollection(array->dense.size());
            for (const auto& element : array->dense)
                Amf3(element, target.AppendElement(), depth + 1);
            ancestors.pop_back();
            break;
        }
        case Amf3Type::Object: {
            const auto object = item.AsObject();
            if (!object || !Enter(object.get()))
                break;
            const auto& traits = object->GetClass();
            if (traits->className == kArrayCollectionClassName) {
                Amf3(object->GetMember("source"), target, depth + 1);
            } else {
                target.MakeStructure();
                for (const auto& name : traits->sealedNames)
                    Amf3(object->GetMember(name), target[name], depth + 1);
            }
            ancestors.pop_back();
            break;
        }
        case Amf3Type::ByteArray: {
            const auto bytes = item.AsByteArray();
            target.MakeCollection();
            if (!bytes || !Count(bytes->size()))
                break;
            target.ReserveCollection(bytes->size());
            for (uint8_t byte : *bytes)
                target.AppendElement().SetSigned(static_cast<int8_t>(byte));
            break;
        }
        case Amf3Type::VectorInt: {
            const auto values = item.AsVectorInt();
            target.MakeCollection();
            if (!values || !Count(values->size()))
                break;
            for (int32_t value : *values)
                target.AppendElement().SetSigned(value);
            break;
        }
        case Amf3Type::VectorUInt: {
            const auto values = item.AsVectorUInt();
            target.MakeCollection();
            if (!values || !Count(values->size()))
                break;
            for (uint32_t value : *values)
                target.AppendElement().SetUnsigned(value);
            break;
        }
        case Amf3Type::VectorDouble: {
            const auto values = item.AsVectorDouble();
            target.MakeCollection();
            if (!values || !Count(values->size()))
                break;
            for (double value : *values)
                target.AppendElement().SetFloat(value);
            break;
        }
        case Amf3Type::VectorObject: {
            const auto values = item.AsVectorObject();
            if (!values || !Enter(values.get()))
                break;
            target.MakeCollection();
            for (const auto& value : *values)
                Amf3(value, target.AppendElement(), depth + 1);
            ancestors.pop_back();
            break;
        }
        default:
            break;
        }
    }

private:
    bool Budget(int depth, const PayloadRef& payload)
    {
        return depth <= kMaxNestingDepth && ++items <= kMaxTranslatedItems && !payload.IsWeak();
    }
    bool Count(size_t count)
    {
        items += count;
        return items <= kMaxTranslatedItems;
    }
    bool Enter(const void* payload)
    {
        for (const void* open : ancestors)
            if (open == payload)
                return false;
        ancestors.push_back(payload);
        return true;
    }

    std::vector<const void*> ancestors;
    size_t items = 0;
};

Amf3Item ToAmf3(const BindingProperty& value, const AmfTypeHint& hint, bool strict, int depth);

Amf3Item StructureToAmf3(const BindingProperty& value, SharedTraits traits, bool strict, int depth)
{
    const bool classGiven = traits != nullptr;
    if (!classGiven && value.HasMember("__class")) {
        const std::string className = value.GetMember("__class").GetStringOr(EmptyText());
        traits = FindClass(className);
        if (!traits) {
            auto created = std::make_shared<Amf3Traits>();
            created->className = className;
            for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it)
                if (it.Name() != "__class")
                    created->AddSealed(it.Name());
            // Registered whole; when another thread registered the name first, its definition wins.
            traits = RegisterClass(std::move(created));
        }
        // Members the registered class lacks would only reach the dynamic map of a sealed class and
        // be left off the wire: a copy of the class for this value carries them as sealed members.
        std::shared_ptr<Amf3Traits> extended;
        for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it) {
            if (it.Name() == "__class" || traits->FindSealed(it.Name()) >= 0 ||
                (extended && extended->FindSealed(it.Name()) >= 0))
                continue;
            if (traits->dynamic)
                break;
            if (!extended)
                extended = std::make_shared<Amf3Traits>(*traits);
            extended->AddSealed(it.Name());
        }
        if (extended)
            traits = extended;
    }
    if (traits) {
        Amf3Item item = MakeAmf3Object(traits);
        auto object = item.AsObject();
        for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it) {
            if (it.Name() == "__class")
                continue;
            const int index = traits->FindSealed(it.Name());
            if (index >= 0) {
                object->SetMember(it.Name(),
                                  ToAmf3(it.Value(), *traits->hints[static_cast<size_t>(index)], strict, depth + 1));
            } else if (!strict) {
                object->dynamicMembers[it.Name()] = ToAmf3(it.Value(), AmfTypeHint::None(), false, depth + 1);
            }
        }
        return item;
    }
    Amf3Item item = MakeAmf3Object();
    auto object = item.AsObject();
    for (auto it = value.MembersBegin(); it != value.MembersEnd(); ++it)
        object->dynamicMembers[it.Name()] = ToAmf3(it.Value(), AmfTypeHint::None(), strict, depth + 1);
    return item;
}

Amf3Item ToAmf3(const BindingProperty& value, const AmfTypeHint& hint, bool strict, int depth)
{
    if (depth > kMaxNestingDepth)
        return Amf3Item();
    switch (value.GetKind()) {
    case BindingPropertyKind::Empty:
        return Amf3Item(Amf3Type::Null);
    case BindingPropertyKind::Bool:
        return Amf3Item::Boolean(value.GetBoolOr(false));
    case BindingPropertyKind::Signed: {
        const int64_t number = value.GetSignedOr(0);
        if (number >= kAmf3IntegerMin && number <= kAmf3IntegerMax)
            return Amf3Item::Integer(static_cast<int32_t>(number));
        return Amf3Item::Double(static_cast<double>(number));
    }
    case BindingPropertyKind::Unsigned: {
        const uint64_t number = value.GetUnsignedOr(0);
        if (number <= static_cast<uint64_t>(kAmf3IntegerMax))
            return Amf3Item::Integer(static_cast<int32_t>(number));
        return Amf3Item::Double(static_cast<double>(number));
    }
    case BindingPropertyKind::Float: {
        const double number = value.GetDoubleOr(0.0);
        if (std::isfinite(number) && number == std::floor(number) && number >= double(kAmf3IntegerMin) &&
            number <= double(kAmf3IntegerMax))
            return Amf3Item::Integer(static_cast<int32_t>(number));
        return Amf3Item::Double(number);
    }
    case BindingPropertyKind::String:
        return MakeAmf3String(value.GetStringOr(EmptyText()));
    case BindingPropertyKind::Enum: {
        static const TypedEnumValue none;
        return Amf3Item::Integer(value.GetEnumOr(none).value);
    }
    case BindingPropertyKind::Collection: {
        const size_t count = value.GetSize();
        Amf3Item item = MakeAmf3Array(count);
        auto array = item.AsArray();
        const AmfTypeHint& elementHint =
            hint.kind == 8 && hint.element != nullptr ? *hint.element : AmfTypeHint::None();
        for (size_t i = 0; i < count; ++i)
            array->dense[i] = ToAmf3(value.GetElement(i), elementHint, strict, depth + 1);
        return item;
    }
    case BindingPropertyKind::Structure:
        if (hint.kind == 6)
            return StructureToAmf3(value, hint.traits, strict, depth);
        return StructureToAmf3(value, nullptr, false, depth);
    default:
        return Amf3Item();
    }
}

}  // namespace

BindingProperty AmfValueToBindingProperty(const AmfValue& value)
{
    BindingProperty result;
    ToBinding converter;
    converter.Value(value, result, 0);
    return result;
}

BindingProperty Amf0ObjectToBindingProperty(const Amf0Object& object)
{
    BindingProperty result;
    ToBinding converter;
    converter.Object0(object, result, 0);
    return result;
}

Amf3Item BindingPropertyToAmf3(const BindingProperty& value, const AmfTypeHint& hint, bool strict)
{
    return ToAmf3(value, hint, strict, 0);
}

}  // namespace Vesk::AMF
