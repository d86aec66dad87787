// Help documents in the native and the epytext format, and the declarations of the native help
// records.
#include "foundation/conversion/remoting_help_provider.h"

#include <algorithm>

#include "foundation/binding/binding_manager.h"
#include "foundation/conversion/binding_conversion.h"
#include "foundation/conversion/field_converters.h"

namespace Vesk {

namespace {

const std::vector<std::string> kHelpTags = {"$builtin", "help"};
const char kLineEnd[] = "\r\n";
const char kParagraphEnd[] = "\r\n\r\n";

std::string JoinTags(const std::vector<std::string>& tags) { return JoinStringsQuoted(tags, ",", ""); }

// Stores the native record through its declaration in the item's manager; the element stays empty
// when the manager has no such declaration.
template <typename Record>
void AppendNativeRecord(BindingProperty& member, const Record& record, const BindingManager* manager) {
    BindingProperty& element = member.AppendElement();
    const BindingType* declaration = manager != nullptr ? manager->FindType(StaticType::Id<Record>()) : nullptr;
    if (declaration == nullptr) {
        return;
    }
    BindingResult converted;
    ConvertStructToBindingPropertyImpl(manager, converted, &record, declaration);
    if (converted.ok) {
        element.MoveFrom(converted.value);
    }
}

void StoreEpytext(BindingProperty& member, const std::string& name, std::string&& text) {
    member.MakeStructure();
    member[name].SetString(std::move(text));
}

template <typename Item, typename NameOf>
std::vector<const Item*> SortedByName(const std::vector<const Item*>& items, NameOf nameOf) {
    std::vector<const Item*> sorted;
    sorted.reserve(items.size());
    for (const Item* item : items) {
        if (item != nullptr) {
            sorted.push_back(item);
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&nameOf](const Item* a, const Item* b) { return nameOf(*a) < nameOf(*b); });
    return sorted;
}

}  // namespace

// ---- Type identifiers and epytext helpers.

BindingFullTypeIdentifier BindingTypeRefToFullTypeIdentifier(const BindingTypeRef& reference) {
    BindingFullTypeIdentifier identifier;
    switch (reference.kind) {
    case BindingTypeKind::Vector:
    case BindingTypeKind::Map:
        identifier.type = reference.kind == BindingTypeKind::Vector ? "vector" : "map";
        identifier.elementType = BindingTypeRefToFullTypeIdentifier(ElementTypeRef(reference)).type;
        break;
    case BindingTypeKind::Enum:
        identifier.type = reference.declaration != nullptr ? reference.declaration->name : "enum";
        break;
    case BindingTypeKind::Struct:
        identifier.type = reference.declaration != nullptr ? reference.declaration->name : "struct";
        break;
    default:
        identifier.type = BindingTypeKindName(reference.kind);
        break;
    }
    return identifier;
}

std::string EpytextTypeName(const BindingTypeRef& reference) {
    const int32_t kind = static_cast<int32_t>(reference.kind);
    if (kind >= 1 && kind <= 13) {
        return BindingTypeKindName(kind);
    }
    switch (reference.kind) {
    case BindingTypeKind::Blob:
        return "bytearray";
    case BindingTypeKind::Vector:
        return "list[" + EpytextTypeName(ElementTypeRef(reference)) + "]";
    case BindingTypeKind::Map:
        return "dict[" + EpytextTypeName(ElementTypeRef(reference)) + "]";
    case BindingTypeKind::Enum:
    case BindingTypeKind::Struct:
        if (reference.declaration == nullptr) {
            return reference.kind == BindingTypeKind::Enum ? "enum" : "struct";
        }
        return "L{" + reference.declaration->name + "}";
    case BindingTypeKind::Callback:
        return "callback";
    default:
        return std::string();
    }
}

std::string EpytextEscape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0 && c == '-') {
            escaped += "E{-}";
        } else if (c == '{') {
            escaped += "E{lb}";
        } else if (c == '}') {
            escaped += "E{rb}";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string JoinStringsQuoted(const std::vector<std::string>& items, const std::string& separator,
                              const std::string& quote) {
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            joined += separator;
        }
        joined += quote;
        joined += items[i];
        joined += quote;
    }
    return joined;
}

// ---- Epytext texts.

std::string RemotingHelpProvider::EpytextFunctionText(const BindingFunction& function) {
    std::string text;
    if (!function.description.empty()) {
        text += EpytextEscape(function.description) + kParagraphEnd;
    }
    if (!function.help.empty()) {
        text += EpytextEscape(function.help) + kParagraphEnd;
    }
    for (const BindingFunctionArgument& argument : function.arguments) {
        if (!argument.description.empty()) {
            text += "@param " + argument.name + ": ";
            if (argument.optional) {
                text += "(optional) ";
            }
            text += EpytextEscape(argument.description) + kLineEnd;
        }
        text += "@type " + argument.name + ": " + EpytextTypeName(argument.type) + kLineEnd;
    }
    if (function.result.kind != BindingTypeKind::None) {
        text += "@rtype: " + EpytextTypeName(function.result) + kLineEnd;
    }
    if (!function.tags.empty()) {
        text += "@tags: " + JoinTags(function.tags) + kLineEnd;
    }
    if (function.threadSafe) {
        text += "@threadsafe: true\r\n";
    }
    if (function.async) {
        text += "@async: " + EpytextTypeName(function.result) + kLineEnd;
    }
    return text;
}

std::string RemotingHelpProvider::EpytextTypeText(const BindingType& type) {
    std::string text;
    if (!type.description.empty()) {
        text += EpytextEscape(type.description) + kParagraphEnd;
    }
    if (!type.isEnum) {
        for (const BindingFieldDescriptor& field : type.fields) {
            text += "@ivar " + field.name + ": " + field.description + kLineEnd;
            text += "@type " + field.name + ": " + EpytextTypeName(field.type) + kLineEnd;
        }
        if (!type.tags.empty()) {
            text += "@tags: " + JoinTags(type.tags) + kLineEnd;
        }
        return text;
    }
    std::vector<const BindingEnumerator*> byNumber;
    byNumber.reserve(type.values.size());
    for (const auto& [name, value] : type.values) {
        byNumber.push_back(&value);
    }
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [](const BindingEnumerator* a, const BindingEnumerator* b) { return a->number < b->number; });
    for (const BindingEnumerator* value : byNumber) {
        text += "@cvar " + value->name + ": (" + std::to_string(value->number) + ")";
        if (!value->description.empty()) {
            text += " " + value->description;
        }
        text += kLineEnd;
    }
    if (!type.tags.empty()) {
        text += "@tags: " + JoinTags(type.tags) + kLineEnd;
    }
    text += "@size: " + std::to_string(type.size) + kLineEnd;
    return text;
}

std::string RemotingHelpProvider::EpytextEventText(const BindingEvent& event) {
    std::string text = EpytextEscape(event.description) + kParagraphEnd;
    if (!event.tags.empty()) {
        text += "@tags: " + JoinTags(event.tags) + kLineEnd;
    }
    return text;
}

// ---- Items.

void RemotingHelpProvider::WriteFunctionHelp(BindingProperty& member, const BindingFunction& function,
                                             HelpFormat format) {
    if (format == HelpFormat::Epytext) {
        StoreEpytext(member, function.name, EpytextFunctionText(function));
        return;
    }
    if (format != HelpFormat::Full) {
        return;
    }
    BindingFullFunctionHelp record;
    record.name = function.name;
    record.nameSpace = function.nameSpace;
    record.arguments.reserve(function.arguments.size());
    for (const BindingFunctionArgument& argument : function.arguments) {
        BindingFullArgumentHelp& help = record.arguments.emplace_back();
        help.name = argument.name;
        help.description = argument.description;
        help.type = BindingTypeRefToFullTypeIdentifier(argument.type);
        help.optional = argument.optional;
    }
    record.returns = BindingTypeRefToFullTypeIdentifier(function.result);
    record.description = function.description;
    record.help = function.help;
    record.threadSafe = function.threadSafe;
    if (function.async && function.result.declaration != nullptr) {
        record.async = function.result.declaration->name;
    }
    record.tags = function.tags;
    AppendNativeRecord(member, record, function.manager);
}

void RemotingHelpProvider::WriteTypeHelp(BindingProperty& member, const BindingType& type, HelpFormat format) {
    if (format == HelpFormat::Epytext) {
        StoreEpytext(member, type.name, EpytextTypeText(type));
        return;
    }
    if (format != HelpFormat::Full) {
        return;
    }
    BindingFullTypeHelp record;
    record.name = type.name;
    record.nameSpace = type.nameSpace;
    record.size = static_cast<uint32_t>(type.size);
    record.description = type.description;
    record.tags = type.tags;
    if (!type.isEnum) {
        record.fields.reserve(type.fields.size());
        for (const BindingFieldDescriptor& field : type.fields) {
            BindingFullFieldHelp& help = record.fields.emplace_back();
            help.name = field.name;
            help.description = field.description;
            help.offset = static_cast<uint32_t>(field.offset);
            help.type = BindingTypeRefToFullTypeIdentifier(field.type);
            help.optional = field.optional;
        }
    } else {
        record.values.reserve(type.values.size());
        for (const auto& [name, value] : type.values) {
            BindingFullEnumValueHelp& help = record.values.emplace_back();
            help.name = value.name;
            help.description = value.description;
            help.value = value.number;
        }
    }
    AppendNativeRecord(member, record, type.manager);
}

void RemotingHelpProvider::WriteEventHelp(BindingProperty& member, const BindingEvent& event, HelpFormat format) {
    if (format == HelpFormat::Epytext) {
        StoreEpytext(member, event.name, EpytextEventText(event));
        return;
    }
    if (format != HelpFormat::Full) {
        return;
    }
    BindingFullEventHelp record;
    record.name = event.name;
    record.nameSpace = event.nameSpace;
    BindingTypeRef payload;
    payload.kind = event.payloadType != nullptr && event.payloadType->isEnum ? BindingTypeKind::Enum
                                                                             : BindingTypeKind::Struct;
    payload.declaration = event.payloadType;
    record.type = BindingTypeRefToFullTypeIdentifier(payload);
    record.description = event.description;
    record.tags = event.tags;
    AppendNativeRecord(member, record, event.payloadType != nullptr ? event.payloadType->manager : nullptr);
}

void RemotingHelpProvider::WriteApiHelp(BindingProperty& document, const std::vector<const BindingFunction*>& functions,
                                        const std::vector<const BindingType*>& types,
                                        const std::vector<const BindingEvent*>& events, HelpFormat format) {
    const auto sortedFunctions = SortedByName(functions, [](const BindingFunction& f) -> const std::string& { return f.name; });
    const auto sortedTypes = SortedByName(types, [](const BindingType& t) -> const std::string& { return t.name; });
    const auto sortedEvents = SortedByName(events, [](const BindingEvent& e) -> const std::string& { return e.name; });

    BindingProperty& functionMember = document["functions"];
    for (const BindingFunction* function : sortedFunctions) {
        WriteFunctionHelp(functionMember, *function, format);
    }
    BindingProperty& typeMember = document["types"];
    for (const BindingType* type : sortedTypes) {
        WriteTypeHelp(typeMember, *type, format);
    }
    BindingProperty& eventMember = document["events"];
    for (const BindingEvent* event : sortedEvents) {
        WriteEventHelp(eventMember, *event, format);
    }
}

// ---- Declarations of the native records.

void DeclareHelpRecordTypes(BindingManager& manager) {
    manager
        .DeclareType(sizeof(BindingFullTypeIdentifier), "BindingFullTypeIdentifier",
                     StaticType::Id<BindingFullTypeIdentifier>(), false)
        .AddField("type", &BindingFullTypeIdentifier::type)
        .AddField("elementType", &BindingFullTypeIdentifier::elementType)
        .SetDescription("Describes the type of a value.")
        .AddTags(kHelpTags);
    manager
        .DeclareType(sizeof(BindingFullArgumentHelp), "BindingFullArgumentHelp",
                     StaticType::Id<BindingFullArgumentHelp>(), false)
        .AddField("name", &BindingFullArgumentHelp::name)
        .AddField("description", &BindingFullArgumentHelp::description)
        .AddField("type", &BindingFullArgumentHelp::type)
        .AddField("optional", &BindingFullArgumentHelp::optional)
        .SetDescription("Describes a function parameter.")
        .AddTags(kHelpTags);
    manager
        .DeclareType(sizeof(BindingFullFunctionHelp), "BindingFullFunctionHelp",
                     StaticType::Id<BindingFullFunctionHelp>(), false)
        .AddField("name", &BindingFullFunctionHelp::name)
        .AddField("nameSpace", &BindingFullFunctionHelp::nameSpace)
        .AddField("arguments", &BindingFullFunctionHelp::arguments)
        .AddField("returns", &BindingFullFunctionHelp::returns)
        .AddField("description", &BindingFullFunctionHelp::description)
        .AddField("help", &BindingFullFunctionHelp::help)
        .AddField("threadSafe", &BindingFullFunctionHelp::threadSafe)
        .AddField("async", &BindingFullFunctionHelp::async)
        .AddField("tags", &BindingFullFunctionHelp::tags)
        .SetDescription("Describes a function.")
        .AddTags(kHelpTags);
    manager
        .DeclareType(sizeof(BindingFullEnumValueHelp), "BindingFullEnumValueHelp",
                     StaticType::Id<BindingFullEnumValueHelp>(), false)
        .AddField("name", &BindingFullEnumValueHelp::name)
        .AddField("description", &BindingFullEnumValueHelp::description)
        .AddField("value", &BindingFullEnumValueHelp::value)
        .SetDescription("Describes an enumerator.")
        .AddTags(kHelpTags);
    manager
        .DeclareType(sizeof(BindingFullFieldHelp), "BindingFullFieldHelp", StaticType::Id<BindingFullFieldHelp>(),
                     false)
        .AddField("name", &BindingFullFieldHelp::name)
        .AddField("description", &BindingFullFieldHelp::description)
        .AddField("offset", &BindingFullFieldHelp::offset)
        .AddField("type", &BindingFullFieldHelp::type)
        .AddField("optional", &BindingFullFieldHelp::optional)
        .SetDescription("Describes a member of a struct.")
        .AddTags(kHelpTags);
    manager
        .DeclareType(sizeof(BindingFullTypeHelp), "BindingFullTypeHelp", StaticType::Id<BindingFullTypeHelp>(), false)
        .AddField("name", &BindingFullTypeHelp::name)
        .AddField("nameSpace", &BindingFullTypeHelp::nameSpace)
        .AddField("size", &BindingFullTypeHelp::size)
        .AddField("description", &BindingFullTypeHelp::description)
        .AddField("tags", &BindingFullTypeHelp::tags)
        .AddField("fields", &BindingFullTypeHelp::fields)
        .AddField("values", &BindingFullTypeHelp::values)
        .SetDescription("Describes a struct or enum type.")
        .AddTags(kHelpTags);
    manager
        .DeclareType(sizeof(BindingFullEventHelp), "BindingFullEventHelp", StaticType::Id<BindingFullEventHelp>(),
                     false)
        .AddField("name", &BindingFullEventHelp::name)
        .AddField("nameSpace", &BindingFullEventHelp::nameSpace)
        .AddField("type", &BindingFullEventHelp::type)
        .AddField("description", &BindingFullEventHelp::description)
        .AddField("tags", &BindingFullEventHelp::tags)
        .SetDescription("Describes an event.")
        .AddTags(kHelpTags);
    manager
        .DeclareType(sizeof(BindingFullApiHelp), "BindingFullApiHelp", StaticType::Id<BindingFullApiHelp>(), false)
        .AddField("functions", &BindingFullApiHelp::functions)
        .AddField("types", &BindingFullApiHelp::types)
        .AddField("events", &BindingFullApiHelp::events)
        .SetDescription("Describes the exposed native API.")
        .AddTags(kHelpTags);
}

}  // namespace Vesk
