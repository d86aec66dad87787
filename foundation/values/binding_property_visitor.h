// BindingPropertyVisitor: the interface through which every serialiser walks a BindingProperty.
// BindingProperty::Accept drives it: one call per scalar, and begin/end calls around collections,
// their elements, structures and their members (members in name order). The walk keeps its own
// stack, so values nested to any depth are walked without growing the thread's stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vesk {

struct TypedEnumValue;

class BindingPropertyVisitor {
public:
    virtual void OnEmpty() = 0;
    virtual void OnBool(bool value) = 0;
    virtual void OnSigned(int64_t value) = 0;
    virtual void OnUnsigned(uint64_t value) = 0;
    virtual void OnFloat(double value) = 0;
    // The whole text, NUL bytes included.
    virtual void OnString(const std::string& text) = 0;
    virtual void OnBlob(const std::vector<uint8_t>& bytes) = 0;
    virtual void OnEnum(const TypedEnumValue& value) = 0;
    virtual void OnBeginCollection(uint64_t count) = 0;
    virtual void OnBeginElement(uint64_t index) = 0;
    virtual void OnEndElement(uint64_t index) = 0;
    virtual void OnEndCollection(uint64_t count) = 0;
    virtual void OnBeginStructure(uint64_t count) = 0;
    virtual void OnMemberName(const std::string& name) = 0;
    virtual void OnEndMember(const std::string& name) = 0;
    virtual void OnEndStructure() = 0;
    virtual ~BindingPropertyVisitor() = default;
};

}  // namespace Vesk
