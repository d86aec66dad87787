// MessagePackWriter: turns a BindingProperty into MessagePack bytes, using the shortest standard
// form for every number, length and count. Enum values are written by their declared names when
// asked to; the names come from the binding registry through an EnumValueNameLookup, so this
// library does not depend on the registry (the registry's GetEnumValueName has that signature).
//
// MessagePack cannot express a text or blob longer than 4294967295 bytes, nor a container with
// more entries: such a value is refused (the writer fails) rather than written with a cut length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/binding_property_visitor.h"

namespace Vesk {

class BindingManager;
class BindingProperty;
struct StaticType;

// The declared name of an enum value in `manager`, or null when it has none.
using EnumValueNameLookup = const char* (*)(const StaticType* type, int32_t number,
                                            const BindingManager* manager);

class MessagePackWriter final : public BindingPropertyVisitor {
public:
    // Enum values are written by name only when `writeEnumNames` is set and `lookup` finds a name.
    explicit MessagePackWriter(const BindingManager* manager = nullptr, bool writeEnumNames = false,
                               EnumValueNameLookup lookup = nullptr);

    void OnEmpty() override;
    void OnBool(bool value) override;
    void OnSigned(int64_t value) override;
    void OnUnsigned(uint64_t value) override;
    void OnFloat(double value) override;
    void OnString(const std::string& text) override;
    void OnBlob(const std::vector<uint8_t>& bytes) override;
    void OnEnum(const TypedEnumValue& value) override;
    void OnBeginCollection(uint64_t count) override;
    void OnBeginElement(uint64_t) override {}
    void OnEndElement(uint64_t) override {}
    void OnEndCollection(uint64_t) override {}
    void OnBeginStructure(uint64_t count) override;
    void OnMemberName(const std::string& name) override;
    void OnEndMember(const std::string&) override {}
    void OnEndStructure() override {}

    // False once a length or count above 4294967295 was refused; later visits write nothing.
    bool IsOk() const noexcept { return ok; }
    size_t GetSize() const noexcept { return used; }
    // Moves the bytes written so far into `target`, replacing its content, and empties the writer.
    void TakeOutput(std::vector<uint8_t>& target);

private:
    // Room for `count` more bytes at the end of the output; the bytes count as written.
    uint8_t* Append(size_t count) {
        if (output.size() - used < count) Grow(count);
        uint8_t* at = output.data() + used;
        used += count;
        return at;
    }
    void Grow(size_t count);
    void WriteText(const char* text, size_t length);
    void WriteLengthHeader(uint64_t length, uint8_t fix, size_t fixLimit, uint8_t type8, uint8_t type16,
                           uint8_t type32);

    std::vector<uint8_t> output;  // room grown ahead; the first `used` bytes are written
    size_t used = 0;
    const BindingManager* manager;
    bool writeEnumNames;
    EnumValueNameLookup lookup;
    bool ok = true;
};

// Replaces `target` with the encoding of `value`. An empty value encodes as zero bytes (inside a
// container it is nil). Returns false, leaving `target` empty, when the value holds a text, blob,
// collection or structure too large for MessagePack.
bool EncodeMessagePack(std::vector<uint8_t>& target, const BindingProperty& value,
                       const BindingManager* manager, bool writeEnumNames,
                       EnumValueNameLookup lookup = nullptr);

}  // namespace Vesk
