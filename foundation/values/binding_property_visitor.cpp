// BindingProperty::Accept: the walk that drives every serialiser. Containers are walked with an
// explicit stack of open containers, so a deeply nested value (built from outside input) cannot
// exhaust the thread's stack.
#include "foundation/values/binding_property_visitor.h"

#include <vector>

#include "foundation/values/binding_property.h"
#include "foundation/values/binding_property_internal.h"

namespace Vesk {

namespace {

// One open container of the walk: the next child to visit and whether the previous child still
// awaits its end call.
struct WalkFrame {
    const BindingProperty* container;
    BindingProperty::MemberIterator member;  // structures: the current member
    BindingProperty::MemberIterator membersEnd;
    uint64_t index;                          // collections: the current element
    uint64_t count;
    bool isStructure;
    bool childOpen;
};

}  // namespace

void BindingProperty::Accept(BindingPropertyVisitor& visitor) const {
    // Visits a scalar, or begins a container and returns true when it has children to walk.
    auto visitOne = [&visitor](const BindingProperty& value) -> bool {
        switch (value.kind) {
            case 0: visitor.OnEmpty(); return false;
            case 1: visitor.OnBool(value.payload.boolean); return false;
            case 2: visitor.OnSigned(value.payload.signedValue); return false;
            case 3: visitor.OnUnsigned(value.payload.unsignedValue); return false;
            case 4: visitor.OnFloat(value.payload.floatValue); return false;
            case 5: visitor.OnString(value.payload.string->text); return false;
            case 6: visitor.OnBlob(*value.payload.blob); return false;
            case 7: visitor.OnEnum(*value.payload.enumValue); return false;
            case 8: {
                uint64_t count = value.payload.elements->size;
                visitor.OnBeginCollection(count);
                if (count != 0) return true;
                visitor.OnEndCollection(0);
                return false;
            }
            case 9: {
                uint64_t count = value.payload.structure->members.size();
                visitor.OnBeginStructure(count);
                if (count != 0) return true;
                visitor.OnEndStructure();
                return false;
            }
            default: return false;
        }
    };

    if (!visitOne(*this)) return;

    std::vector<WalkFrame> stack;
    auto push = [&stack](const BindingProperty& container) {
        WalkFrame frame{&container, {}, {}, 0, container.GetSize(), container.kind == 9, false};
        if (frame.isStructure) {
            frame.member = container.MembersBegin();
            frame.membersEnd = container.MembersEnd();
        }
        stack.push_back(frame);
    };
    push(*this);

    while (!stack.empty()) {
        WalkFrame& frame = stack.back();
        if (frame.isStructure) {
            if (frame.childOpen) {
                visitor.OnEndMember(frame.member.Name());
                frame.childOpen = false;
                ++frame.member;
            }
            if (frame.member == frame.membersEnd) {
                visitor.OnEndStructure();
                stack.pop_back();
                continue;
            }
            visitor.OnMemberName(frame.member.Name());
            frame.childOpen = true;
            const BindingProperty& child = frame.member.Value();
            if (visitOne(child)) push(child);  // may move `frame`; it is not used again
        } else {
            if (frame.childOpen) {
                visitor.OnEndElement(frame.index);
                frame.childOpen = false;
                ++frame.index;
            }
            if (frame.index == frame.count) {
                visitor.OnEndCollection(frame.count);
                stack.pop_back();
                continue;
            }
            visitor.OnBeginElement(frame.index);
            frame.childOpen = true;
            const BindingProperty& child = frame.container->payload.elements->data[frame.index];
            if (visitOne(child)) push(child);
        }
    }
}

}  // namespace Vesk
