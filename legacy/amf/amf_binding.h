// Conversion between BindingProperty values and AMF values: replies and pushes become
// BindingProperty values, call arguments become AMF3 items whose legacy class comes from their
// "__class" member through the class registry. No conversion fails; values without a counterpart
// become undefined or empty. Graphs that refer to themselves convert their inner back-links to
// empty values, and the depth and size of a conversion are bounded.
#pragma once

#include "foundation/values/binding_property.h"
#include "legacy/amf/amf_values.h"

namespace Vesk::AMF {

BindingProperty AmfValueToBindingProperty(const AmfValue& value);
BindingProperty Amf0ObjectToBindingProperty(const Amf0Object& object);
Amf3Item BindingPropertyToAmf3(const BindingProperty& value, const AmfTypeHint& hint = AmfTypeHint::None(),
                               bool strict = false);

}  // namespace Vesk::AMF
