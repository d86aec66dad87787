// The in-memory model of AMF0 and AMF3 values: items with shared payloads, AMF0 objects, AMF3
// arrays, class definitions (traits), objects, vectors and dictionaries, the process-wide class
// registry, and the translation of an AMF3 value into AMF0 form.
//
// Items are values whose payloads are shared: copying an item shares its text, object, array or
// vector, so a change through one copy is seen through the other. A payload lives as long as an
// item holds it strongly. The reader links a value that refers back to a container still being
// read (an ancestor) weakly, so self-referencing messages are freed with their last outside share.
//
// Class definitions are immutable once registered; the registry is bounded and guarded, and may be
// used from any thread. Items and payloads carry no locks: one tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vesk::AMF {

using SharedText = std::shared_ptr<std::string>;

// A strong or weak reference to one payload; the weak form only comes from the reader's links
// back to an enclosing container.
class PayloadRef {
public:
    PayloadRef() = default;
    explicit PayloadRef(std::shared_ptr<void> payload)
        : strong(std::move(payload)), address(strong.get())
    {
    }
    static PayloadRef Weak(const std::shared_ptr<void>& payload);

    // The payload; null when there is none or a weak link has outlived it.
    std::shared_ptr<void> Get() const { return strong ? strong : weak.lock(); }
    // The identity of the payload, stable for the life of the reference (also once a weak link
    // has expired), so that ordered containers keyed by items stay consistent.
    const void* Address() const { return address; }
    bool IsWeak() const { return !strong && address != nullptr; }
    void Reset()
    {
        strong.reset();
        weak.reset();
        address = nullptr;
    }

private:
    std::shared_ptr<void> strong;
    std::weak_ptr<void> weak;
    const void* address = nullptr;
};

namespace Amf0Marker {
enum : uint8_t {
    Number = 0x00,
    Boolean = 0x01,
    String = 0x02,
    Object = 0x03,
    MovieClip = 0x04,
    Null = 0x05,
    Undefined = 0x06,
    Reference = 0x07,
    EcmaArray = 0x08,
    ObjectEnd = 0x09,
    StrictArray = 0x0A,
    Date = 0x0B,
    LongString = 0x0C,
    Unsupported = 0x0D,
    RecordSet = 0x0E,
    XmlDocument = 0x0F,
    TypedObject = 0x10,
    SwitchToAmf3 = 0x11,
};
}

namespace Amf3Type {
enum : uint8_t {
    Undefined = 0x00,
    Null = 0x01,
    False = 0x02,
    True = 0x03,
    Integer = 0x04,
    Double = 0x05,
    String = 0x06,
    XmlDocument = 0x07,
    Date = 0x08,
    Array = 0x09,
    Object = 0x0A,
    Xml = 0x0B,
    ByteArray = 0x0C,
    VectorInt = 0x0D,
    VectorUInt = 0x0E,
    VectorDouble = 0x0F,
    VectorObject = 0x10,
    Dictionary = 0x11,
};
}

enum class ObjectEncoding : int32_t { Amf0 = 0, Amf3 = 1 };

// The flex collection class, whose member "source" holds its elements.
inline constexpr const char* kArrayCollectionClassName = "flex.messaging.io.ArrayCollection";

// The AMF3 integer range.
constexpr int32_t kAmf3IntegerMin = -268435456;
constexpr int32_t kAmf3IntegerMax = 268435455;

class Amf0Object;
class Amf3Array;
class Amf3Object;
class Amf3Dictionary;
struct Amf3Traits;
struct AmfValue;
class Amf0Item;

using Amf0EcmaArray = std::map<std::string, Amf0Item>;
using Amf0StrictArray = std::vector<Amf0Item>;

class Amf0Item {
public:
    Amf0Item() = default;
    explicit Amf0Item(uint8_t marker) : marker(marker) {}
    static Amf0Item Number(double value);
    static Amf0Item Boolean(bool value);
    static Amf0Item Date(uint64_t milliseconds);
    static Amf0Item FromPayload(uint8_t marker, PayloadRef payload);

    uint8_t GetMarker() const { return marker; }
    double GetNumber() const { return marker == Amf0Marker::Number ? scalar.number : 0.0; }
    bool GetBoolean() const { return marker == Amf0Marker::Boolean && scalar.boolean; }
    uint64_t GetDate() const { return marker == Amf0Marker::Date ? scalar.date : 0; }
    const PayloadRef& Payload() const { return payload; }

    // Releases the current payload, then takes the source's marker and shares its payload.
    void Assign(const Amf0Item& source);

    SharedText AsString() const;
    std::shared_ptr<Amf0Object> AsObject() const;
    std::shared_ptr<Amf0EcmaArray> AsEcmaArray() const;
    std::shared_ptr<Amf0StrictArray> AsStrictArray() const;

private:
    uint8_t marker = Amf0Marker::Undefined;
    union {
        double number;
        bool boolean;
        uint64_t date;
    } scalar{};
    PayloadRef payload;
};

class Amf3Item {
public:
    Amf3Item() = default;
    explicit Amf3Item(uint8_t type) : type(type) {}
    static Amf3Item Integer(int32_t value);
    static Amf3Item Double(double value);
    static Amf3Item Boolean(bool value) { return Amf3Item(value ? Amf3Type::True : Amf3Type::False); }
    static Amf3Item Date(uint64_t milliseconds);
    static Amf3Item FromPayload(uint8_t type, PayloadRef payload);

    uint8_t GetType() const { return type; }
    int32_t GetInteger() const { return type == Amf3Type::Integer ? scalar.integer : 0; }
    double GetDouble() const { return type == Amf3Type::Double ? scalar.number : 0.0; }
    uint64_t GetDate() const { return type == Amf3Type::Date ? scalar.date : 0; }
    const PayloadRef& Payload() const { return payload; }
    // True for the types whose payload is shared.
    static bool HasPayload(uint8_t type);

    void Assign(const Amf3Item& source);

    // true for true, false for false; any other type logs the cast message and gives false.
    bool AsBool() const;
    SharedText AsString() const;
    std::shared_ptr<Amf3Array> AsArray() const;
    // With a class: empty unless the object's class is that very definition.
    std::shared_ptr<Amf3Object> AsObject(const std::shared_ptr<const Amf3Traits>& ofClass = nullptr) const;
    std::shared_ptr<std::vector<uint8_t>> AsByteArray() const;
    std::shared_ptr<std::vector<int32_t>> AsVectorInt() const;
    std::shared_ptr<std::vector<uint32_t>> AsVectorUInt() const;
    std::shared_ptr<std::vector<double>> AsVectorDouble() const;
    std::shared_ptr<std::vector<Amf3Item>> AsVectorObject() const;
    std::shared_ptr<Amf3Dictionary> AsDictionary() const;

    // Equality as the writer's object table uses it: scalars by value (a NaN double equals any
    // double), payloads by identity, the valueless types by type alone.
    bool operator==(const Amf3Item& other) const;
    // A total order for dictionary keys: type first, then value (NaN doubles after every number and
    // equivalent to each other), then payload address; the valueless types are equivalent.
    bool operator<(const Amf3Item& other) const;

private:
    uint8_t type = Amf3Type::Undefined;
    union {
        int32_t integer;
        double number;
        uint64_t date;
    } scalar{};
    PayloadRef payload;
};

struct AmfValue {
    int32_t kind = 0;  // 0: amf0 is the value; 1: amf3 is the value
    Amf0Item amf0;
    Amf3Item amf3;

    AmfValue() = default;
    explicit AmfValue(Amf0Item item) : kind(0), amf0(std::move(item)) {}
    explicit AmfValue(Amf3Item item) : kind(1), amf3(std::move(item)) {}

    bool AsBool() const;
    const std::string& AsString() const;
    SharedText AsSharedString() const;
    std::shared_ptr<Amf0Object> AsAmf0Object() const;
    bool IsObject() const;
    bool IsDefined() const;
    Amf0Item ToAmf0() const;
};

class Amf0Object {
public:
    std::string className;
    std::map<std::string, AmfValue> members;

    void SetMember(const std::string& name, const Amf0Item& item);
    // Returns true when the name was new.
    bool SetMember(const std::string& name, const AmfValue& value);
    // The member, or the constant empty value.
    const AmfValue& FindMember(const std::string& name) const;
};

struct AmfTypeHint {
    int32_t kind = 0;
    const AmfTypeHint* element = nullptr;  // kind 8: the hint of the elements
    std::shared_ptr<const Amf3Traits> traits;  // kind 6: the class of the structure

    // The hint of kind 0, given to members added while reading or converting.
    static const AmfTypeHint& None();
};

// A class definition. Shared by every object of the class; immutable once registered.
struct Amf3Traits {
    std::string className;
    std::vector<std::string> sealedNames;
    std::vector<const AmfTypeHint*> hints;  // one per sealed name
    bool externalizable = false;
    bool dynamic = false;

    // Index of the sealed name, or -1.
    int FindSealed(const std::string& name) const;
    void AddSealed(const std::string& name, const AmfTypeHint* hint = &AmfTypeHint::None());
};

using SharedTraits = std::shared_ptr<const Amf3Traits>;

class Amf3Array {
public:
    std::vector<Amf3Item> dense;
    std::map<std::string, Amf3Item> associative;
};

class Amf3Object {
public:
    explicit Amf3Object(SharedTraits traits);

    const SharedTraits& GetClass() const { return traits; }
    // The sealed slot or (for a dynamic class) the dynamic member of that name; otherwise logs and
    // gives the constant undefined item.
    const Amf3Item& GetMember(const std::string& name) const;
    // Sets a sealed member by the slot's type rules; logs and changes nothing when refused.
    bool SetMember(const std::string& name, const Amf3Item& item);
    // The same for the sealed slot at index (an index of the class's sealed names).
    bool SetSealed(size_t index, const Amf3Item& item);

    std::vector<Amf3Item> sealed;
    std::map<std::string, Amf3Item> dynamicMembers;

private:
    SharedTraits traits;
};

class Amf3Dictionary {
public:
    bool weakKeys = false;
    std::map<Amf3Item, Amf3Item> entries;
};

// Constants returned by lookups that find nothing.
const Amf0Item& Amf0UndefinedItem();
const Amf0Item& Amf0NullItem();
const Amf3Item& Amf3UndefinedItem();
const Amf3Item& Amf3NullItem();
const AmfValue& EmptyAmfValue();
const std::string& EmptyText();

// Making items; each returns an item that alone holds a new payload.
Amf0Item MakeAmf0String(const std::string& text);
Amf0Item MakeAmf0Object();
Amf0Item MakeAmf0EcmaArray();
Amf0Item MakeAmf0StrictArray(size_t count);
Amf3Item MakeAmf3String(const std::string& text);
Amf3Item MakeAmf3String(SharedText text);
Amf3Item MakeAmf3Array(size_t count);
// With no class: a new anonymous dynamic class that is not registered.
Amf3Item MakeAmf3Object(const SharedTraits& traits = nullptr);
Amf3Item MakeAmf3ByteArray(size_t count);

// Class registry. FindClass gives the first registered definition of the name, or null for the
// empty name or a name never registered.
SharedTraits FindClass(const std::string& className);
// A new definition without sealed names, registered when the name is not empty (an earlier
// definition of the same name keeps winning lookups).
SharedTraits CreateClass(const std::string& className, bool externalizable, bool dynamic);
// Registers a fully built definition (immutable from now on); gives the definition registered
// under its name first, which is this one unless another was there before. An empty name, or a
// full registry, leaves the definition unregistered and gives it back.
SharedTraits RegisterClass(std::shared_ptr<Amf3Traits> traits);
// The most definitions the registry keeps.
constexpr size_t kMaxRegisteredClasses = 4096;
size_t RegisteredClassCount();

}  // namespace Vesk::AMF
