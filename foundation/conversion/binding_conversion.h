// Conversion between native records and BindingProperty values, driven by the records' type
// declarations (foundation/binding): the record walks in both directions and the typed readers
// that check kinds, ranges and formats and produce the validation messages.
//
// Every operation reports into a BindingResult. A reader does its work only while the status is
// ok; a failure clears the status value, sets ok to false and stores the message under "error".
// Typed field converters and AddField<T> are in "foundation/conversion/field_converters.h".
#pragma once

#include <cstdint>
#include <string>

#include "foundation/binding/binding_type.h"
#include "foundation/values/binding_result.h"

namespace Vesk {

class BindingManager;

// ---- Native record to value.

// Converts the record at `record` described by `declaration` into `result` (pass a fresh result).
// A null declaration fails with the unregistered-structure message.
void ConvertStructToBindingProperty(BindingResult& result, const void* record, const BindingType* declaration,
                                    const BindingManager* manager);
void ConvertStructToBindingPropertyImpl(const BindingManager* manager, BindingResult& result, const void* record,
                                        const BindingType* declaration);

// Whether a converted value counts as empty for the omit-when-empty field flag.
bool IsEmptyForOmission(const BindingProperty& value) noexcept;

// ---- Value to native record.

// Fills the record at `record` from `input`. An empty input fails with the required message even
// when the status had already failed. `flags` is handed unchanged to nested records and containers.
void AssignStructFromBindingProperty(BindingResult& status, void* record, const BindingProperty& input,
                                     const char* name, const BindingType* declaration, const BindingManager* manager,
                                     uint32_t flags);
void AssignStructFieldsFromBindingProperty(const BindingManager* manager, BindingResult& status, void* record,
                                           const BindingProperty& input, const char* name,
                                           const BindingType* declaration, uint32_t flags);

// Typed readers: each returns the value read, or zero (false, the empty text) when it did not
// read. `name` is the name shown in messages; `typeName` the target type shown in range and
// format messages ("int8" ... "double").
bool AssignBoolFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name);
int64_t AssignSignedFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                        int64_t minimum, int64_t maximum, const char* typeName);
uint64_t AssignUnsignedFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                           uint64_t maximum, const char* typeName);
double AssignDoubleFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                       double minimum, double maximum, const char* typeName);
// Texts, and enum values as their declared names (looked up in `manager`).
std::string AssignStringFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                            const BindingManager* manager);
// The string reader moved into `element` (the per-element step of string containers).
void AssignStringElement(BindingResult& status, std::string& element, const BindingProperty& input, const char* name,
                         const BindingManager* manager);
// A declared value of the enum by number, by name or by number in text.
int32_t AssignEnumFromBindingProperty(BindingResult& status, const BindingProperty& input, const char* name,
                                      const BindingType* enumDeclaration);
// Clears `field`, then copies the input into it while the status is ok; never asks for a value.
void AssignValueFromBindingProperty(BindingResult& status, BindingProperty& field, const BindingProperty& input,
                                    const char* name);

}  // namespace Vesk
