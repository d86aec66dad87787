// The "Brief" and "Console" help documents, the list and target answers of "Help", and console
// command resolution.
#include "remoting/docs/remoting_help.h"

#include <algorithm>
#include <utility>

#include "foundation/logging/format.h"
#include "foundation/system/string_utils.h"
#include "remoting/bindings/remoting_function_info.h"
#include "remoting/bindings/remoting_names.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

constexpr int32_t kFormatBrief = static_cast<int32_t>(RemotingHelpFormat::Brief);
constexpr int32_t kFormatConsole = static_cast<int32_t>(RemotingHelpFormat::Console);

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

namespace {

template <typename T>
const T* FindByName(const std::vector<const T*>& items, std::string_view name, bool exactNames) {
    for (const T* item : items) {
        if (exactNames ? item->name == name : EqualsIgnoringAsciiCase(item->name, name)) {
            return item;
        }
    }
    return nullptr;
}

template <typename Map>
auto TableValues(const Map& map) {
    std::vector<const std::remove_pointer_t<typename Map::mapped_type>*> values;
    values.reserve(map.size());
    for (const auto& [name, item] : map) {
        values.push_back(item);
    }
    return values;
}

// Enum values in ascending order of their numbers (equal numbers keep the table's name order).
std::vector<const BindingEnumerator*> ValuesByNumber(const BindingType& type) {
    std::vector<const BindingEnumerator*> values;
    values.reserve(type.values.size());
    for (const auto& [name, value] : type.values) {
        values.push_back(&value);
    }
    std::stable_sort(values.begin(), values.end(),
                     [](const BindingEnumerator* a, const BindingEnumerator* b) { return a->number < b->number; });
    return values;
}

void WriteTypeDescription(BindingProperty& target, const BindingTypeRef& reference,
                          std::vector<const BindingType*>& path);

void WriteEnumDescription(BindingProperty& entry, const BindingType& type) {
    entry.MakeStructure();
    if (!type.description.empty()) {
        entry["description"].SetString(type.description);
    }
    BindingProperty& values = entry["values"];
    values.MakeCollection();
    for (const BindingEnumerator* value : ValuesByNumber(type)) {
        BindingProperty& element = values.AppendElement();
        element["name"].SetString(value->name);
        element["value"].SetSigned(value->number);
        if (!value->description.empty()) {
            element["description"].SetString(value->description);
        }
    }
}

void WriteStructDescription(BindingProperty& entry, const BindingType& type, std::vector<const BindingType*>& path) {
    entry.MakeStructure();
    if (!type.description.empty()) {
        entry["description"].SetString(type.description);
    }
    BindingProperty& fields = entry["fields"];
    fields.MakeCollection();
    for (const BindingFieldDescriptor& field : type.fields) {
        BindingProperty& described = fields.AppendElement()[field.name];
        described["description"].SetString(field.description);
        described["offset"].SetUnsigned(static_cast<uint32_t>(field.offset));
        described["optional"].SetBool(field.optional);
        WriteTypeDescription(described["type"], EffectiveTypeRef(field.type, field.altType), path);
    }
}

void WriteTypeDescription(BindingProperty& target, const BindingTypeRef& reference,
                          std::vector<const BindingType*>& path) {
    const bool isDeclared = (reference.kind == BindingTypeKind::Enum || reference.kind == BindingTypeKind::Struct) &&
                            reference.declaration != nullptr;
    if (!isDeclared || std::find(path.begin(), path.end(), reference.declaration) != path.end()) {
        target.SetString(HelpTypeText(reference));
        return;
    }
    const BindingType& type = *reference.declaration;
    BindingProperty& entry = target[type.name];
    if (reference.kind == BindingTypeKind::Enum) {
        WriteEnumDescription(entry, type);
        return;
    }
    path.push_back(&type);
    WriteStructDescription(entry, type, path);
    path.pop_back();
}

BindingTypeRef DeclarationReference(const BindingType* declaration) {
    BindingTypeRef reference;
    reference.kind = declaration != nullptr && declaration->isEnum ? BindingTypeKind::Enum : BindingTypeKind::Struct;
    reference.declaration = declaration;
    return reference;
}

}  // namespace

// ---- Catalog

RemotingHelpCatalog RemotingHelpCatalog::FromManager(const BindingManager& manager) {
    RemotingHelpCatalog catalog;
    catalog.functions = TableValues(manager.SnapshotFunctions());
    catalog.types = TableValues(manager.SnapshotTypes());
    catalog.events = TableValues(manager.SnapshotEvents());
    return catalog;
}

RemotingHelpCatalog RemotingHelpCatalog::FromServer(const RemotingServer& server) {
    RemotingHelpCatalog catalog = FromManager(server);
    for (const BindingFunction* function : catalog.functions) {
        if (const RemotingFunctionInfo* info = server.FindFunctionInfo(function)) {
            catalog.infos.emplace(function, info);
        }
    }
    return catalog;
}

const RemotingFunctionInfo* RemotingHelpCatalog::FindInfo(const BindingFunction* function) const {
    const auto found = infos.find(function);
    return found != infos.end() ? found->second : nullptr;
}

const BindingFunction* RemotingHelpCatalog::FindFunction(std::string_view name, bool exactNames) const {
    return FindByName(functions, name, exactNames);
}

const BindingType* RemotingHelpCatalog::FindType(std::string_view name, bool exactNames) const {
    return FindByName(types, name, exactNames);
}

const BindingEvent* RemotingHelpCatalog::FindEvent(std::string_view name, bool exactNames) const {
    return FindByName(events, name, exactNames);
}

std::vector<const BindingFunction*> VisibleFunctionList(const BindingManager& manager) {
    return TableValues(manager.SnapshotFunctions());
}

// ---- Descriptions

const BindingTypeRef& EffectiveTypeRef(const BindingTypeRef& declared, const BindingTypeRef& overriding) noexcept {
    return overriding.kind != BindingTypeKind::None ? overriding : declared;
}

std::string HelpTypeText(const BindingTypeRef& reference) {
    switch (reference.kind) {
    case BindingTypeKind::Vector:
        return "vector of " + HelpTypeText(ElementTypeRef(reference));
    case BindingTypeKind::Map:
        return "map of " + HelpTypeText(ElementTypeRef(reference));
    case BindingTypeKind::Enum:
        return reference.declaration != nullptr ? reference.declaration->name : std::string("enum");
    case BindingTypeKind::Struct:
        return reference.declaration != nullptr ? reference.declaration->name : std::string("struct");
    default:
        return BindingTypeKindName(reference.kind);
    }
}

void WriteHelpTypeDescription(BindingProperty& target, const BindingTypeRef& reference) {
    std::vector<const BindingType*> path;
    WriteTypeDescription(target, reference, path);
}

void WriteHelpFunctionDescription(BindingProperty& target, const BindingFunction& function,
                                  const RemotingFunctionInfo* info) {
    target.MakeStructure();
    if (!function.description.empty()) {
        target["description"].SetString(function.description);
    }
    BindingProperty& arguments = target["arguments"];
    arguments.MakeCollection();
    for (const BindingFunctionArgument& argument : function.arguments) {
        BindingProperty& described = arguments.AppendElement()[argument.name];
        described.MakeStructure();
        if (!argument.description.empty()) {
            described["description"].SetString(argument.description);
        }
        if (argument.optional) {
            described["optional"].SetBool(true);
        }
        WriteHelpTypeDescription(described["type"], EffectiveTypeRef(argument.type, argument.altType));
    }
    const BindingTypeRef& result = EffectiveTypeRef(function.result, function.altResult);
    if (result.kind != BindingTypeKind::None) {
        WriteHelpTypeDescription(target["returns"], result);
    }
    if (!function.help.empty()) {
        target["help"].SetString(function.help);
    }
    if (function.async) {
        BindingProperty& async = target["async"];
        WriteHelpTypeDescription(async["type"], DeclarationReference(result.declaration));
        const AsyncEventNameSet names = AsyncEventNames(function.name);
        async["success"].SetString(names.success);
        async["failure"].SetString(names.failure);
        async["cancel"].SetString(names.cancel);
    }
    if (info == nullptr) {
        return;
    }
    if (!info->path.empty()) {
        target["url"].SetString(info->path);
    }
    if (info->httpMethod == kHttpMethodOther) {
        target["http_method"].SetString(info->customMethod);
    } else if (info->httpMethod != kHttpMethodNone) {
        target["http_method"].SetString(HttpMethodName(info->httpMethod));
    }
    if (info->requiredPrivilege != 0) {
        target["privilege"].SetUnsigned(info->requiredPrivilege);
    }
    if (!info->authorisation.empty()) {
        BindingProperty& auth = target["auth"];
        auth.MakeCollection();
        for (const std::vector<std::string>& entry : info->authorisation) {
            BindingProperty& scopes = auth.AppendElement();
            scopes.MakeCollection();
            for (const std::string& scope : entry) {
                scopes.AppendElement().SetString(scope);
            }
        }
    }
}

void WriteHelpEventDescription(BindingProperty& target, const BindingEvent& event) {
    target.MakeStructure();
    if (!event.description.empty()) {
        target["description"].SetString(event.description);
    }
    WriteHelpTypeDescription(target["type"], DeclarationReference(event.payloadType));
}

std::string HelpUsageLine(const BindingFunction& function) {
    std::string line = function.name;
    for (const BindingFunctionArgument& argument : function.arguments) {
        if (argument.type.kind == BindingTypeKind::Bool) {
            line += " [" + argument.name + "]";
        }
    }
    for (const BindingFunctionArgument& argument : function.arguments) {
        if (argument.type.kind != BindingTypeKind::Bool) {
            line += argument.optional ? " [<" + argument.name + ">]" : " <" + argument.name + ">";
        }
    }
    return line;
}

// ---- Documents

void WriteHelpList(BindingProperty& document, const RemotingHelpCatalog& catalog, int32_t format) {
    if (format < kFormatBrief) {
        RemotingHelpProvider::WriteApiHelp(document, catalog.functions, catalog.types, catalog.events,
                                           static_cast<RemotingHelpFormat>(format));
        return;
    }
    BindingProperty& functions = document["functions"];
    BindingProperty& types = document["types"];
    BindingProperty& events = document["events"];
    functions.MakeStructure();
    types.MakeStructure();
    events.MakeStructure();
    if (format == kFormatBrief) {
        for (const BindingFunction* function : catalog.functions) {
            functions[function->name].SetString(function->description);
        }
        for (const BindingType* type : catalog.types) {
            types[type->name].SetString(type->description);
        }
        for (const BindingEvent* event : catalog.events) {
            events[event->name].SetString(event->description);
        }
    } else if (format == kFormatConsole) {
        for (const BindingFunction* function : catalog.functions) {
            BindingProperty& described = functions[function->name];
            WriteHelpFunctionDescription(described, *function, catalog.FindInfo(function));
            described["usage"].SetString(HelpUsageLine(*function));
        }
        for (const BindingType* type : catalog.types) {
            WriteHelpTypeDescription(types, MakeDeclarationTypeRef(type));
        }
        for (const BindingEvent* event : catalog.events) {
            WriteHelpEventDescription(events[event->name], *event);
        }
    }
}

void WriteHelpTarget(BindingResult& result, const RemotingHelpCatalog& catalog, const std::string& target,
                     int32_t format, bool exactNames) {
    BindingProperty& document = result.value;
    if (const BindingFunction* function = catalog.FindFunction(target, exactNames)) {
        if (format < kFormatBrief) {
            RemotingHelpProvider::WriteFunctionHelp(document, *function, static_cast<RemotingHelpFormat>(format));
        } else if (format == kFormatBrief) {
            document[function->name].SetString(function->description);
        } else if (format == kFormatConsole) {
            BindingProperty& described = document[function->name];
            WriteHelpFunctionDescription(described, *function, catalog.FindInfo(function));
            described["usage"].SetString(HelpUsageLine(*function));
        }
        return;
    }
    if (const BindingType* type = catalog.FindType(target, exactNames)) {
        if (format < kFormatBrief) {
            RemotingHelpProvider::WriteTypeHelp(document, *type, static_cast<RemotingHelpFormat>(format));
        } else if (format == kFormatBrief) {
            document[type->name].SetString(type->description);
        } else if (format == kFormatConsole) {
            WriteHelpTypeDescription(document, MakeDeclarationTypeRef(type));
        }
        return;
    }
    if (const BindingEvent* event = catalog.FindEvent(target, exactNames)) {
        if (format < kFormatBrief) {
            RemotingHelpProvider::WriteEventHelp(document, *event, static_cast<RemotingHelpFormat>(format));
        } else if (format == kFormatBrief) {
            document[event->name].SetString(event->description);
        } else if (format == kFormatConsole) {
            WriteHelpEventDescription(document[event->name], *event);
        }
        return;
    }
    result.Fail(FormatStdString(kUnknownHelpTargetMessage, target));
}

BindingResult AnswerHelp(const RemotingHelpCatalog& catalog, const std::string* target, const int32_t* format,
                         bool exactNames) {
    BindingResult result;
    if (target == nullptr || target->empty()) {
        WriteHelpList(result.value, catalog, format != nullptr ? *format : kFormatBrief);
    } else {
        WriteHelpTarget(result, catalog, *target, format != nullptr ? *format : kFormatConsole, exactNames);
    }
    return result;
}

const BindingFunction* ResolveConsoleCommandName(BindingResult& failure, std::string_view commandName,
                                                 const std::vector<const BindingFunction*>& visibleFunctions) {
    for (const BindingFunction* function : visibleFunctions) {
        if (EqualsIgnoringAsciiCase(function->name, commandName)) {
            return function;
        }
    }
    const std::string message = FormatStdString(kUnknownCommandMessage, std::string(commandName));
    std::vector<const BindingFunction*> suggestions;
    if (commandName.size() >= kMinConsoleSuggestionLength) {
        const std::string typed = ToLowerCopy(commandName);
        for (const BindingFunction* function : visibleFunctions) {
            if (ToLowerCopy(function->name).find(typed) != std::string::npos) {
                suggestions.push_back(function);
            }
        }
    }
    if (suggestions.empty()) {
        failure.Fail(message);
        return nullptr;
    }
    BindingProperty error = BindingProperty::NewStructure();
    error["message"].SetString(message);
    BindingProperty& names = error["suggestions"];
    names.MakeCollection();
    for (size_t i = 0; i < suggestions.size() && i < kMaxConsoleSuggestions; ++i) {
        names.AppendElement().SetString(suggestions[i]->name);
    }
    failure.Fail(error);
    return nullptr;
}

}  // namespace Vesk
