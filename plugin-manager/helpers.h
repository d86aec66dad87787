// Small generic helpers shared by many plug-ins: JSON texts to values ("Failed to deserialize")
// and a list of texts read from a value. The file body stream of route results is
// remoting/bindings/file_body_stream.h.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/failures/failure.h"
#include "foundation/failures/maybe_type.h"
#include "foundation/values/binding_property.h"

namespace Vesk {
class BindingManager;
}

namespace Vesk::Client {

// Parses each text as JSON into the member of its name. An empty map gives the empty value; any
// text that does not parse fails the whole conversion with "Failed to deserialize" (code 0).
MaybeType<Failure, BindingProperty> DeserializeJsonMembers(const std::unordered_map<std::string, std::string>& members);
// One JSON text; "Failed to deserialize" (code 0) when it does not parse (also when empty).
MaybeType<Failure, BindingProperty> DeserializeJsonText(const std::string& text);

// Reads a list of texts from `value` (named "<value>" in messages). On failure `failure` gets a
// code 0 failure with the conversion's message and the result is false.
bool AssignStringListOrFail(const BindingManager* manager, std::vector<std::string>& list,
                            const BindingProperty& value, Failure& failure);

}  // namespace Vesk::Client
