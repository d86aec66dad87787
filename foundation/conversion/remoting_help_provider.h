// Help documents of a binding scope: its functions, types and events described into a
// BindingProperty, either in the native format (each item a structured value of a built-in help
// record, converted through the declarations that DeclareBuiltins makes) or in the epytext markup
// (each item a text keyed by the item's name, lines ending in "\r\n").
//
// The provider reads the records it is given without a lock: pass lists taken from the manager's
// snapshots while the records stay registered. It writes only into the document it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/binding/binding_builtins.h"
#include "foundation/binding/binding_event.h"
#include "foundation/binding/binding_function.h"
#include "foundation/binding/binding_type.h"
#include "foundation/values/binding_property.h"

namespace Vesk {

// ---- Records of the native format (declared built in as "BindingFull...", tags "$builtin",
// "help"). Plain values: a new record has empty texts and vectors.

struct BindingFullTypeIdentifier {
    std::string type;
    std::string elementType;
};

struct BindingFullArgumentHelp {
    std::string name;
    std::string description;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullFunctionHelp {
    std::string name;
    std::string nameSpace;
    std::vector<BindingFullArgumentHelp> arguments;
    BindingFullTypeIdentifier returns;
    std::string description;
    std::string help;
    bool threadSafe = false;
    std::string async;
    std::vector<std::string> tags;
};

struct BindingFullEnumValueHelp {
    std::string name;
    std::string description;
    int32_t value = 0;
};

struct BindingFullFieldHelp {
    std::string name;
    std::string description;
    uint32_t offset = 0;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullTypeHelp {
    std::string name;
    std::string nameSpace;
    uint32_t size = 0;
    std::string description;
    std::vector<std::string> tags;
    std::vector<BindingFullFieldHelp> fields;
    std::vector<BindingFullEnumValueHelp> values;
};

struct BindingFullEventHelp {
    std::string name;
    std::string nameSpace;
    BindingFullTypeIdentifier type;
    std::string description;
    std::vector<std::string> tags;
};

struct BindingFullApiHelp {
    std::vector<BindingFullFunctionHelp> functions;
    std::vector<BindingFullTypeHelp> types;
    std::vector<BindingFullEventHelp> events;
};

class BindingManager;

// Declares the help records above to the manager (part of BindingManager::DeclareBuiltins).
void DeclareHelpRecordTypes(BindingManager& manager);

class RemotingHelpProvider {
public:
    // The formats of the local API's "Help" (declared by the server as "RemotingHelpFormat"); Full
    // and Epytext are those of BindingHelpFormat and the only ones written here.
    enum class HelpFormat : int32_t {
        Full = 1,
        Epytext = 2,
        Brief = 4,
        Console = 5,
    };

    // Writes the members "functions", "types" and "events" of `document` (each created, also for
    // an empty list), each list sorted by name. A format other than Full and Epytext writes no items.
    static void WriteApiHelp(BindingProperty& document, const std::vector<const BindingFunction*>& functions,
                             const std::vector<const BindingType*>& types,
                             const std::vector<const BindingEvent*>& events, HelpFormat format);

    // One item into the member "functions", "types" or "events". Full: appends an element holding
    // the native record (left empty when the item's manager lacks the help declarations).
    // Epytext: stores the item's text as the member named after the item.
    static void WriteFunctionHelp(BindingProperty& member, const BindingFunction& function, HelpFormat format);
    static void WriteTypeHelp(BindingProperty& member, const BindingType& type, HelpFormat format);
    static void WriteEventHelp(BindingProperty& member, const BindingEvent& event, HelpFormat format);

    // The epytext texts of one item.
    static std::string EpytextFunctionText(const BindingFunction& function);
    static std::string EpytextTypeText(const BindingType& type);
    static std::string EpytextEventText(const BindingEvent& event);
};

// {"type", "elementType"} of a type reference: "vector" and "map" with their element's type, the
// declared name of an enum or record ("enum" / "struct" without a declaration), else the kind name.
BindingFullTypeIdentifier BindingTypeRefToFullTypeIdentifier(const BindingTypeRef& reference);
// "int32", "bytearray", "list[...]", "L{Name}", "callback", "dict[...]"; "" for no kind. An enum or
// record reference without a declaration gives "enum" / "struct".
std::string EpytextTypeName(const BindingTypeRef& reference);
// A leading "-" becomes "E{-}", then "{" becomes "E{lb}" and "}" becomes "E{rb}".
std::string EpytextEscape(const std::string& text);
// Each item between two quotes, the separator between items.
std::string JoinStringsQuoted(const std::vector<std::string>& items, const std::string& separator,
                              const std::string& quote);

}  // namespace Vesk
