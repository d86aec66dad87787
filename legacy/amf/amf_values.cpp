// AMF items, payload accessors, object member rules, item equality and order, the translation of
// AMF3 values into AMF0 form, and the class registry.
#include "legacy/amf/amf_values.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "foundation/log_message.h"
#include "legacy/amf/amf_limits.h"

namespace Vesk::AMF {

namespace {

constexpr uint64_t kAmfLogCategories = 0x41;

template <typename T>
std::shared_ptr<T> PayloadAs(const PayloadRef& payload)
{
    return std::static_pointer_cast<T>(payload.Get());
}

}  // namespace

PayloadRef PayloadRef::Weak(const std::shared_ptr<void>& payload)
{
    PayloadRef ref;
    ref.weak = payload;
    ref.address = payload.get();
    return ref;
}

// --- Amf0Item --------------------------------------------------------------------------------

Amf0Item Amf0Item::Number(double value)
{
    Amf0Item item(Amf0Marker::Number);
    item.scalar.number = value;
    return item;
}

Amf0Item Amf0Item::Boolean(bool value)
{
    Amf0Item item(Amf0Marker::Boolean);
    item.scalar.boolean = value;
    return item;
}

Amf0Item Amf0Item::Date(uint64_t milliseconds)
{
    Amf0Item item(Amf0Marker::Date);
    item.scalar.date = milliseconds;
    return item;
}

Amf0Item Amf0Item::FromPayload(uint8_t marker, PayloadRef payload)
{
    Amf0Item item(marker);
    item.payload = std::move(payload);
    return item;
}

void Amf0Item::Assign(const Amf0Item& source)
{
    if (this == &source)
        return;
    payload.Reset();
    *this = source;
}

SharedText Amf0Item::AsString() const
{
    return marker == Amf0Marker::String ? PayloadAs<std::string>(payload) : nullptr;
}

std::shared_ptr<Amf0Object> Amf0Item::AsObject() const
{
    return marker == Amf0Marker::Object ? PayloadAs<Amf0Object>(payload) : nullptr;
}

std::shared_ptr<Amf0EcmaArray> Amf0Item::AsEcmaArray() const
{
    return marker == Amf0Marker::EcmaArray ? PayloadAs<Amf0EcmaArray>(payload) : nullptr;
}

std::shared_ptr<Amf0StrictArray> Amf0Item::AsStrictArray() const
{
    return marker == Amf0Marker::StrictArray ? PayloadAs<Amf0StrictArray>(payload) : nullptr;
}

// --- Amf3Item --------------------------------------------------------------------------------

Amf3Item Amf3Item::Integer(int32_t value)
{
    Amf3Item item(Amf3Type::Integer);
    item.scalar.integer = value;
    return item;
}

Amf3Item Amf3Item::Double(double value)
{
    Amf3Item item(Amf3Type::Double);
    item.scalar.number = value;
    return item;
}

Amf3Item Amf3Item::Date(uint64_t milliseconds)
{
    Amf3Item item(Amf3Type::Date);
    item.scalar.date = milliseconds;
    return item;
}

Amf3Item Amf3Item::FromPayload(uint8_t type, PayloadRef payload)
{
    Amf3Item item(type);
    item.payload = std::move(payload);
    return item;
}

bool Amf3Item::HasPayload(uint8_t type)
{
    switch (type) {
    case Amf3Type::String:
    case Amf3Type::Array:
    case Amf3Type::Object:
    case Amf3Type::ByteArray:
    case Amf3Type::VectorInt:
    case Amf3Type::VectorUInt:
    case Amf3Type::VectorDouble:
    case Amf3Type::VectorObject:
    case Amf3Type::Dictionary:
        return true;
    default:
        return false;
    }
}

void Amf3Item::Assign(const Amf3Item& source)
{
    if (this == &source)
        return;
    payload.Reset();
    *this = source;
}

bool Amf3Item::AsBool() const
{
    if (type == Amf3Type::True)
        return true;
    if (type != Amf3Type::False)
        LogMessage(kLogLevelError, kAmfLogCategories,
                   "AMF: AMF3 item (type: %i) was incorrectly cast to a Amf3Boolean.", int(type));
    return false;
}

SharedText Amf3Item::AsString() const
{
    return type == Amf3Type::String ? PayloadAs<std::string>(payload) : nullptr;
}

std::shared_ptr<Amf3Array> Amf3Item::AsArray() const
{
    return type == Amf3Type::Array ? PayloadAs<Amf3Array>(payload) : nullptr;
}

std::shared_ptr<Amf3Object> Amf3Item::AsObject(const SharedTraits& ofClass) const
{
    if (type != Amf3Type::Object)
        return nullptr;
    auto object = PayloadAs<Amf3Object>(payload);
    if (object && ofClass && object->GetClass() != ofClass)
        return nullptr;
    return object;
}

std::shared_ptr<std::vector<uint8_t>> Amf3Item::AsByteArray() const
{
    return type == Amf3Type::ByteArray ? PayloadAs<std::vector<uint8_t>>(payload) : nullptr;
}

std::shared_ptr<std::vector<int32_t>> Amf3Item::AsVectorInt() const
{
    return type == Amf3Type::VectorInt ? PayloadAs<std::vector<int32_t>>(payload) : nullptr;
}

std::shared_ptr<std::vector<uint32_t>> Amf3Item::AsVectorUInt() const
{
    return type == Amf3Type::VectorUInt ? PayloadAs<std::vector<uint32_t>>(payload) : nullptr;
}

std::shared_ptr<std::vector<double>> Amf3Item::AsVectorDouble() const
{
    return type == Amf3Type::VectorDouble ? PayloadAs<std::vector<double>>(payload) : nullptr;
}

std::shared_ptr<std::vector<Amf3Item>> Amf3Item::AsVectorObject() const
{
    return type == Amf3Type::VectorObject ? PayloadAs<std::vector<Amf3Item>>(payload) : nullptr;
}

std::shared_ptr<Amf3Dictionary> Amf3Item::AsDictionary() const
{
    return type == Amf3Type::Dictionary ? PayloadAs<Amf3Dictionary>(payload) : nullptr;
}

bool Amf3Item::operator==(const Amf3Item& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case Amf3Type::Integer:
        return scalar.integer == other.scalar.integer;
    case Amf3Type::Double:
        if (std::isnan(scalar.number) || std::isnan(other.scalar.number))
            return true;
        return scalar.number == other.scalar.number;
    case Amf3Type::Date:
        return scalar.date == other.scalar.date;
    default:
        if (HasPayload(type))
            return payload.Address() == other.payload.Address();
        return true;
    }
}

bool Amf3Item::operator<(const Amf3Item& other) const
{
    if (type != other.type)
        return type < other.type;
    switch (type) {
    case Amf3Type::Integer:
        return scalar.integer < other.scalar.integer;
    case Amf3Type::Double: {
        const bool leftNan = std::isnan(scalar.number);
        const bool rightNan = std::isnan(other.scalar.number);
        if (leftNan || rightNan)
            return !leftNan && rightNan;  // every number before NaN; NaNs equivalent
        return scalar.number < other.scalar.number;
    }
    case Amf3Type::Date:
        return scalar.date < other.scalar.date;
    default:
        if (HasPayload(type))
            return std::less<const void*>()(payload.Address(), other.payload.Address());
        return false;
    }
}

// --- AmfValue --------------------------------------------------------------------------------

bool AmfValue::AsBool() const
{
    if (kind == 0)
        return amf0.GetBoolean();
    if (kind == 1)
        return amf3.AsBool();
    return false;
}

const std::string& AmfValue::AsString() const
{
    SharedText text;
    if (kind == 0)
        text = amf0.AsString();
    else if (kind == 1)
        text = amf3.AsString();
    // The payload outlives this call: the value itself holds it (or the link is weak, and then the
    // enclosing container holds it).
    return text ? *text : EmptyText();
}

SharedText AmfValue::AsSharedString() const
{
    if (kind == 0)
        return amf0.AsString();
    if (kind == 1)
        return amf3.AsString();
    return nullptr;
}

std::shared_ptr<Amf0Object> AmfValue::AsAmf0Object() const
{
    if (kind == 0)
        return amf0.AsObject();
    if (kind == 1)
        return ToAmf0().AsObject();
    return nullptr;
}

bool AmfValue::IsObject() const
{
    return (kind == 0 && amf0.GetMarker() == Amf0Marker::Object) ||
           (kind == 1 && amf3.GetType() == Amf3Type::Object);
}

bool AmfValue::IsDefined() const
{
    if (kind == 0)
        return amf0.GetMarker() != Amf0Marker::Null && amf0.GetMarker() != Amf0Marker::Undefined;
    if (kind == 1)
        return amf3.GetType() != Amf3Type::Undefined && amf3.GetType() != Amf3Type::Null;
    return false;
}

namespace {

// Translates an AMF3 tree into AMF0 form. References can make a cyclic graph: a link back to an
// enclosing container (the reader's weak links, and any container met again below itself) becomes
// undefined, the depth is capped and the number of translated items is bounded.
class Amf0Translator {
public:
    Amf0Item Translate(const Amf3Item& item, int depth)
    {
        if (++budget > kMaxTranslatedItems || depth > kMaxNestingDepth || item.Payload().IsWeak())
            return Amf0Item();
        switch (item.GetType()) {
        case Amf3Type::Null:
            return Amf0Item(Amf0Marker::Null);
        case Amf3Type::False:
        case Amf3Type::True:
            return Amf0Item::Boolean(item.GetType() == Amf3Type::True);
        case Amf3Type::Integer:
            return Amf0Item::Number(item.GetInteger());
        case Amf3Type::Double:
            return Amf0Item::Number(item.GetDouble());
        case Amf3Type::String: {
            auto text = item.AsString();
            return MakeAmf0String(text ? *text : std::string());
        }
        case Amf3Type::Date:
            return Amf0Item::Date(item.GetDate());
        case Amf3Type::Array:
            return TranslateArray(item, depth);
        case Amf3Type::Object:
            return TranslateObject(item, depth);
        case Amf3Type::ByteArray: {
            auto bytes = item.AsByteArray();
            const size_t count = bytes ? bytes->size() : 0;
            budget += count;
            Amf0Item result = MakeAmf0StrictArray(count);
            auto elements = result.AsStrictArray();
            for (size_t i = 0; i < count; ++i)
                (*elements)[i] = Amf0Item::Number(static_cast<int8_t>((*bytes)[i]));
            return result;
        }
        default:
            return Amf0Item();
        }
    }

private:
    bool Enter(const void* payload)
    {
        for (const void* open : ancestors)
            if (open == payload)
                return false;
        ancestors.push_back(payload);
        return true;
    }

    Amf0Item TranslateArray(const Amf3Item& item, int depth)
    {
        auto array = item.AsArray();
        if (!array || !Enter(array.get()))
            return Amf0Item();
        Amf0Item result = MakeAmf0EcmaArray();
        auto entries = result.AsEcmaArray();
        for (size_t i = 0; i < array->dense.size(); ++i)
            (*entries)[std::to_string(i)] = Translate(array->dense[i], depth + 1);
        for (const auto& [name, value] : array->associative)
            (*entries)[name] = Translate(value, depth + 1);
        ancestors.pop_back();
        return result;
    }

    Amf0Item TranslateObject(const Amf3Item& item, int depth)
    {
        auto object = item.AsObject();
        if (!object || !Enter(object.get()))
            return Amf0Item();
        Amf0Item result = MakeAmf0Object();
        auto target = result.AsObject();
        const auto& traits = object->GetClass();
        for (const auto& name : traits->sealedNames)
            target->SetMember(name, Translate(object->GetMember(name), depth + 1));
        ancestors.pop_back();
        return result;
    }

    std::vector<const void*> ancestors;
    size_t budget = 0;
};

}  // namespace

Amf0Item AmfValue::ToAmf0() const
{
    if (kind == 0)
        return amf0;
    if (kind == 1) {
        Amf0Translator translator;
        return translator.Translate(amf3, 0);
    }
    return Amf0Item();
}

// --- Objects ---------------------------------------------------------------------------------

void Amf0Object::SetMember(const std::string& name, const Amf0Item& item)
{
    SetMember(name, AmfValue(item));
}

bool Amf0Object::SetMember(const std::string& name, const AmfValue& value)
{
    auto [position, inserted] = members.try_emplace(name, value);
    if (!inserted)
        position->second = value;
    return inserted;
}

const AmfValue& Amf0Object::FindMember(const std::string& name) const
{
    auto position = members.find(name);
    return position == members.end() ? EmptyAmfValue() : position->second;
}

const AmfTypeHint& AmfTypeHint::None()
{
    static const AmfTypeHint hint;
    return hint;
}

int Amf3Traits::FindSealed(const std::string& name) const
{
    for (size_t i = 0; i < sealedNames.size(); ++i)
        if (sealedNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

void Amf3Traits::AddSealed(const std::string& name, const AmfTypeHint* hint)
{
    sealedNames.push_back(name);
    hints.push_back(hint != nullptr ? hint : &AmfTypeHint::None());
}

Amf3Object::Amf3Object(SharedTraits traits) : traits(std::move(traits))
{
    if (!this->traits)
        this->traits = std::make_shared<Amf3Traits>(Amf3Traits{{}, {}, {}, false, true});
    sealed.resize(this->traits->sealedNames.size());
}

const Amf3Item& Amf3Object::GetMember(const std::string& name) const
{
    const int index = traits->FindSealed(name);
    // A slot beyond the object's own (a class that gained names after the object was made) reads
    // as not found.
    if (index >= 0 && static_cast<size_t>(index) < sealed.size())
        return sealed[static_cast<size_t>(index)];
    if (index < 0 && traits->dynamic) {
        auto position = dynamicMembers.find(name);
        if (position != dynamicMembers.end())
            return position->second;
    }
    LogMessage(kLogLevelError, kAmfLogCategories,
               "AMF: Failed to get AMF3 Object member. '%s' is not a valid member name for the AMF3 "
               "class '%s'.",
               name.c_str(), traits->className.c_str());
    return Amf3UndefinedItem();
}

bool Amf3Object::SetMember(const std::string& name, const Amf3Item& item)
{
    const int index = traits->FindSealed(name);
    if (index < 0 || static_cast<size_t>(index) >= sealed.size()) {
        LogMessage(kLogLevelError, kAmfLogCategories,
                   "AMF: Failed to set AMF3 Object member. '%s' is not a valid member name for the "
                   "AMF3 class '%s'.",
                   name.c_str(), traits->className.c_str());
        return false;
    }
    return SetSealed(static_cast<size_t>(index), item);
}

bool Amf3Object::SetSealed(size_t index, const Amf3Item& item)
{
    if (index >= sealed.size() || index >= traits->sealedNames.size())
        return false;
    const std::string& name = traits->sealedNames[index];
    Amf3Item& slot = sealed[index];
    const uint8_t held = slot.GetType();
    const uint8_t given = item.GetType();
    bool accepted = false;
    if (held == Amf3Type::Undefined) {
        accepted = true;
    } else if (given == Amf3Type::Undefined) {
        LogMessage(kLogLevelError, kAmfLogCategories,
                   "AMF: Failed to set AMF3 Object member. The member '%s' of the AMF3 class '%s' "
                   "already has a defined type. It cannot be undefined.",
                   name.c_str(), traits->className.c_str());
        return false;
    } else if (given == Amf3Type::Null) {
        accepted = true;
    } else if ((given == Amf3Type::False || given == Amf3Type::True) &&
               (held == Amf3Type::False || held == Amf3Type::True)) {
        accepted = true;
    } else {
        accepted = given == held;
    }
    if (!accepted) {
        LogMessage(kLogLevelError, kAmfLogCategories,
                   "AMF: Failed to set AMF3 Object member. Type mismatch for member '%s' of the AMF3 "
                   "class '%s'.",
                   name.c_str(), traits->className.c_str());
        return false;
    }
    slot.Assign(item);
    return true;
}

// --- Constants and makers --------------------------------------------------------------------

const Amf0Item& Amf0UndefinedItem()
{
    static const Amf0Item item;
    return item;
}

const Amf0Item& Amf0NullItem()
{
    static const Amf0Item item(Amf0Marker::Null);
    return item;
}

const Amf3Item& Amf3UndefinedItem()
{
    static const Amf3Item item;
    return item;
}

const Amf3Item& Amf3NullItem()
{
    static const Amf3Item item(Amf3Type::Null);
    return item;
}

const AmfValue& EmptyAmfValue()
{
    static const AmfValue value;
    return value;
}

const std::string& EmptyText()
{
    static const std::string text;
    return text;
}

Amf0Item MakeAmf0String(const std::string& text)
{
    return Amf0Item::FromPayload(Amf0Marker::String, PayloadRef(std::make_shared<std::string>(text)));
}

Amf0Item MakeAmf0Object()
{
    return Amf0Item::FromPayload(Amf0Marker::Object, PayloadRef(std::make_shared<Amf0Object>()));
}

Amf0Item MakeAmf0EcmaArray()
{
    return Amf0Item::FromPayload(Amf0Marker::EcmaArray, PayloadRef(std::make_shared<Amf0EcmaArray>()));
}

Amf0Item MakeAmf0StrictArray(size_t count)
{
    return Amf0Item::FromPayload(Amf0Marker::StrictArray,
                                 PayloadRef(std::make_shared<Amf0StrictArray>(count)));
}

Amf3Item MakeAmf3String(const std::string& text)
{
    return Amf3Item::FromPayload(Amf3Type::String, PayloadRef(std::make_shared<std::string>(text)));
}

Amf3Item MakeAmf3String(SharedText text)
{
    if (!text)
        text = std::make_shared<std::string>();
    return Amf3Item::FromPayload(Amf3Type::String, PayloadRef(std::move(text)));
}

Amf3Item MakeAmf3Array(size_t count)
{
    auto array = std::make_shared<Amf3Array>();
    array->dense.resize(count);
    return Amf3Item::FromPayload(Amf3Type::Array, PayloadRef(std::move(array)));
}

Amf3Item MakeAmf3Object(const SharedTraits& traits)
{
    return Amf3Item::FromPayload(Amf3Type::Object, PayloadRef(std::make_shared<Amf3Object>(traits)));
}

Amf3Item MakeAmf3ByteArray(size_t count)
{
    return Amf3Item::FromPayload(Amf3Type::ByteArray,
                                 PayloadRef(std::make_shared<std::vector<uint8_t>>(count)));
}

// --- Class registry --------------------------------------------------------------------------

namespace {

struct ClassRegistry {
    std::mutex lock;
    std::vector<SharedTraits> classes;
    bool fullReported = false;
};

ClassRegistry& Registry()
{
    static ClassRegistry* registry = new ClassRegistry();  // lives until the process ends
    return *registry;
}

SharedTraits FindLocked(ClassRegistry& registry, const std::string& className)
{
    for (const auto& traits : registry.classes)
        if (traits->className == className)
            return traits;
    return nullptr;
}

}  // namespace

SharedTraits FindClass(const std::string& className)
{
    if (className.empty())
        return nullptr;
    auto& registry = Registry();
    std::lock_guard guard(registry.lock);
    return FindLocked(registry, className);
}

SharedTraits CreateClass(const std::string& className, bool externalizable, bool dynamic)
{
    auto traits = std::make_shared<Amf3Traits>();
    traits->className = className;
    traits->externalizable = externalizable;
    traits->dynamic = dynamic;
    SharedTraits created = traits;
    if (!className.empty()) {
        auto& registry = Registry();
        std::lock_guard guard(registry.lock);
        if (registry.classes.size() < kMaxRegisteredClasses)
            registry.classes.push_back(created);
    }
    return created;
}

SharedTraits RegisterClass(std::shared_ptr<Amf3Traits> traits)
{
    SharedTraits definition = std::move(traits);
    if (!definition || definition->className.empty())
        return definition;
    auto& registry = Registry();
    bool full = false;
    {
        std::lock_guard guard(registry.lock);
        if (auto existing = FindLocked(registry, definition->className))
            return existing;
        if (registry.classes.size() < kMaxRegisteredClasses) {
            registry.classes.push_back(definition);
            return definition;
        }
        full = !registry.fullReported;
        registry.fullReported = true;
    }
    if (full)
        LogMessage(kLogLevelError, kAmfLogCategories,
                   "AMF: The class registry is full; further classes stay unregistered.");
    return definition;
}

size_t RegisteredClassCount()
{
    auto& registry = Registry();
    std::lock_guard guard(registry.lock);
    return registry.classes.size();
}

}  // namespace Vesk::AMF
