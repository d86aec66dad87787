// Argument binding for JSON-RPC, WAMP, console command lines and HTTP keyed values.
#include "remoting/bindings/argument_binding.h"

#include <vector>

#include "foundation/logging/format.h"
#include "remoting/bindings/command_syntax.h"

namespace Vesk {

namespace {

bool IsComplexKind(BindingTypeKind kind) {
    return kind == BindingTypeKind::Object || kind == BindingTypeKind::Vector || kind == BindingTypeKind::Struct ||
           kind == BindingTypeKind::Map;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

void Fail(BindingResult& result, const std::string& message) {
    result.Fail(message);
}

void BindPathParameters(BoundArgumentList& bound, const ArgumentIndexMap& indices,
                        const RemotingStringMap* pathParameters) {
    if (pathParameters == nullptr) {
        return;
    }
    for (const auto& [name, text] : *pathParameters) {
        auto position = indices.find(name);
        if (position != indices.end()) {
            bound[position->second].SetString(text);
        }
    }
}

void RequireInDeclarationOrder(BindingResult& result, const BoundArgumentList& bound, const BindingFunction& function,
                               const std::vector<size_t>& which) {
    for (size_t index : which) {
        if (!result.ok) {
            return;
        }
        const BindingFunctionArgument& argument = function.arguments[index];
        if (bound[index].IsEmpty() && !argument.optional) {
            Fail(result, FormatStdString("Argument '%1' for '%2' is required.", argument.name, function.name));
        }
    }
}

void BindPositionalValues(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                          const RemotingFunctionInfo* info, BindingProperty* values, size_t first, size_t count,
                          const RemotingStringMap* pathParameters) {
    if (!result.ok) {
        return;
    }
    const size_t declared = function.arguments.size();
    bound.clear();
    bound.resize(declared);
    size_t pathArguments = 0;
    if (info != nullptr) {
        for (size_t index = 0; index < declared; ++index) {
            if (info->ArgumentLocation(index) != kArgumentLocationPath) {
                continue;
            }
            ++pathArguments;
            if (pathParameters != nullptr) {
                auto position = pathParameters->find(function.arguments[index].name);
                if (position != pathParameters->end()) {
                    bound[index].SetString(position->second);
                }
            }
        }
    }
    if (declared - pathArguments < count) {
        Fail(result, FormatStdString("Too many parameters specified for '%1'.", function.name));
        return;
    }
    for (size_t k = 0; k < count; ++k) {
        bound[pathArguments + k] = std::move((*values)[first + k]);
    }
    std::vector<size_t> all(declared);
    for (size_t index = 0; index < declared; ++index) {
        all[index] = index;
    }
    RequireInDeclarationOrder(result, bound, function, all);
}

// The text a scalar token stands for: the inside of quotes, else the token itself.
std::string ScalarText(const CommandLine& line, const CommandToken& token) {
    std::string_view text = token.Text(line.source);
    if ((token.kind == kCommandTokenString && !text.empty() && text.front() == '"') ||
        token.kind == kCommandTokenBlob) {
        return text.size() >= 2 ? std::string(text.substr(1, text.size() - 2)) : std::string();
    }
    return std::string(text);
}

}  // namespace

ArgumentIndexMap MakeArgumentIndexMap(const BindingFunction& function) {
    ArgumentIndexMap indices;
    for (size_t index = 0; index < function.arguments.size(); ++index) {
        indices[function.arguments[index].name] = index;
    }
    return indices;
}

void BindJsonRpcNamedParams(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                            const BindingProperty& params, const RemotingStringMap* pathParameters) {
    if (!result.ok) {
        return;
    }
    bound.clear();
    bound.resize(function.arguments.size());
    const ArgumentIndexMap indices = MakeArgumentIndexMap(function);
    BindPathParameters(bound, indices, pathParameters);
    if (params.IsStructure()) {
        for (auto it = params.MembersBegin(); it != params.MembersEnd(); ++it) {
            auto position = indices.find(it.Name());
            if (position == indices.end()) {
                Fail(result, FormatStdString("Unknown argument '%1' for '%2'.", it.Name(), function.name));
                return;
            }
            if (!it.Value().IsEmpty()) {
                bound[position->second] = it.Value();
            }
        }
    }
    for (const auto& [name, index] : indices) {
        if (bound[index].IsEmpty() && !function.arguments[index].optional) {
            Fail(result, FormatStdString("Argument '%1' for '%2' is required.", name, function.name));
            return;
        }
    }
}

void BindJsonRpcPositionalParams(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                                 const RemotingFunctionInfo* info, BindingProperty& params,
                                 const RemotingStringMap* pathParameters) {
    const size_t count = params.IsCollection() ? params.GetSize() : 0;
    BindPositionalValues(result, bound, function, info, &params, 0, count, pathParameters);
}

void BindWampCallArguments(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                           const RemotingFunctionInfo* info, BindingProperty& message,
                           const RemotingStringMap* pathParameters) {
    const size_t size = message.IsCollection() ? message.GetSize() : 0;
    const size_t count = size > 3 ? size - 3 : 0;
    BindPositionalValues(result, bound, function, info, &message, 3, count, pathParameters);
}

void BindCommandArguments(BindingResult& result, BoundArgumentList& bound, const BindingFunction& function,
                          const CommandLine& line) {
    if (!result.ok || line.root == nullptr) {
        return;
    }
    const size_t declared = function.arguments.size();
    bound.clear();
    bound.resize(declared);
    std::map<std::string, size_t> flags;
    std::vector<size_t> positionals;
    for (size_t index = 0; index < declared; ++index) {
        const BindingFunctionArgument& argument = function.arguments[index];
        if (argument.type.kind == BindingTypeKind::Bool) {
            flags[LowerAscii(argument.name)] = index;
            if (!argument.optional) {
                bound[index].SetBool(false);
            }
        } else {
            positionals.push_back(index);
        }
    }
    const auto& values = line.root->arguments;
    size_t next = 0;
    while (next < values.size() && values[next]->kind == kCommandNodeScalar) {
        const auto& scalar = static_cast<const CommandScalarNode&>(*values[next]);
        auto position = flags.find(LowerAscii(line.TokenText(scalar.token)));
        if (position == flags.end()) {
            break;
        }
        bound[position->second].SetBool(true);
        ++next;
    }
    for (size_t i = 0; i < positionals.size() && next < values.size() && result.ok; ++i, ++next) {
        const BindingFunctionArgument& argument = function.arguments[positionals[i]];
        ConvertCommandValue(result, bound[positionals[i]], line, *values[next], argument.type.kind,
                            argument.type.declaration);
    }
    if (!result.ok) {
        return;
    }
    if (next < values.size()) {
        Fail(result, FormatStdString("Too many parameters specified for '%1'.", function.name));
        return;
    }
    RequireInDeclarationOrder(result, bound, function, positionals);
}

void ConvertCommandValue(BindingResult& result, BindingProperty& target, const CommandLine& line,
                         const CommandNode& node, BindingTypeKind kind, const BindingType* declaration) {
    if (!result.ok) {
        return;
    }
    switch (node.kind) {
        case kCommandNodeScalar: {
            const CommandToken& token = line.Token(static_cast<const CommandScalarNode&>(node).token);
            if (token.kind == kCommandTokenUnderscore) {
                target.Clear();
                return;
            }
            if (IsComplexKind(kind)) {
                Fail(result, "Scalar value passed to an argument that is of a complex type.");
                return;
            }
            target.SetString(ScalarText(line, token));
            return;
        }
        case kCommandNodeTuple: {
            const auto& tuple = static_cast<const CommandSequenceNode&>(node);
            if (declaration == nullptr) {
                Fail(result, "Tuple value passed to an argument that is not of a user-defined type.");
                return;
            }
            if (tuple.elements.size() > declaration->fields.size()) {
                Fail(result, FormatStdString("Too many tuple elements specified for type '%1'.", declaration->name));
                return;
            }
            target.MakeStructure();
            for (size_t k = 0; k < tuple.elements.size() && result.ok; ++k) {
                const BindingFieldDescriptor& field = declaration->fields[k];
                BindingProperty& member = target[field.name];
                ConvertCommandValue(result, member, line, *tuple.elements[k], field.type.kind, field.type.declaration);
            }
            return;
        }
        case kCommandNodeList: {
            const auto& list = static_cast<const CommandSequenceNode&>(node);
            target.MakeCollection();
            for (size_t k = 0; k < list.elements.size() && result.ok; ++k) {
                BindingProperty& element = target.AppendElement();
                ConvertCommandValue(result, element, line, *list.elements[k], BindingTypeKind::None, declaration);
            }
            return;
        }
        case kCommandNodeStructure: {
            const auto& structure = static_cast<const CommandStructureNode&>(node);
            target.MakeStructure();
            for (const auto& member : structure.members) {
                if (!result.ok) {
                    return;
                }
                const CommandToken& key = line.Token(member->key);
                const std::string keyText(key.Text(line.source));
                if (key.kind != kCommandTokenIdentifier && key.kind != kCommandTokenString) {
                    Fail(result, FormatStdString("Invalid structure key '%1'. Structure keys must be strings.", keyText));
                    return;
                }
                BindingTypeKind fieldKind = BindingTypeKind::None;
                const BindingType* fieldDeclaration = nullptr;
                if (declaration != nullptr) {
                    const BindingFieldDescriptor* found = nullptr;
                    for (const BindingFieldDescriptor& field : declaration->fields) {
                        if (EqualsNoCase(field.name, keyText)) {
                            found = &field;
                            break;
                        }
                    }
                    if (found == nullptr) {
                        Fail(result, FormatStdString("Type '%1' doesn't have a field named '%2'.", declaration->name,
                                                     keyText));
                        return;
                    }
                    fieldKind = found->type.kind;
                    fieldDeclaration = found->type.declaration;
                }
                if (member->value != nullptr) {
                    ConvertCommandValue(result, target[keyText], line, *member->value, fieldKind, fieldDeclaration);
                }
            }
            return;
        }
        default:
            // A missing value converts to nothing; the syntax check has failed the call already.
            return;
    }
}

void BindKeyedArgument(BindingResult& result, BoundArgumentList& bound, const ArgumentIndexMap& indices,
                       const BindingFunction& function, const RemotingFunctionInfo* info, std::string_view key,
                       std::string_view valueText, std::string_view contentType, int32_t sourceLocation,
                       TypedTextAssigner assign) {
    if (!result.ok) {
        return;
    }
    const size_t dot = key.find('.');
    const std::string_view name = key.substr(0, dot);
    auto position = indices.find(name);
    if (position == indices.end() || position->second >= function.arguments.size()) {
        Fail(result, FormatStdString("Unknown argument '%1' for '%2'.", std::string(name), function.name));
        return;
    }
    const size_t index = position->second;
    if (bound.size() < function.arguments.size()) {
        bound.resize(function.arguments.size());
    }
    if (info != nullptr) {
        const int32_t location = info->ArgumentLocation(index);
        if (location != kArgumentLocationAny && location != sourceLocation) {
            Fail(result, FormatStdString("Argument '%1' for '%2' was specified in an invalid location.",
                                         std::string(name), function.name));
            return;
        }
    }
    const BindingFunctionArgument& argument = function.arguments[index];
    if (dot != std::string_view::npos) {
        AssignArgumentPath(result, bound[index], function, key.substr(dot + 1), valueText, contentType, assign);
        return;
    }
    const BindingTypeKind kind = argument.type.kind;
    if (!valueText.empty()) {
        const bool complex =
            kind == BindingTypeKind::Object || kind == BindingTypeKind::Vector || kind == BindingTypeKind::Struct;
        if (assign != nullptr) {
            assign(result, bound[index], valueText, contentType, complex);
        } else {
            bound[index].SetString(std::string(valueText));
        }
        return;
    }
    switch (kind) {
        case BindingTypeKind::Bool:
            bound[index].SetBool(true);
            break;
        case BindingTypeKind::Object:
        case BindingTypeKind::Struct:
            bound[index] = BindingProperty::NewStructure();
            break;
        case BindingTypeKind::Vector:
            bound[index] = BindingProperty::NewCollection();
            break;
        default:
            if (!argument.optional) {
                Fail(result, FormatStdString("Expected value for argument '%1'.", argument.name));
            }
            break;
    }
}

void AssignArgumentPath(BindingResult& result, BindingProperty& target, const BindingFunction&,
                        std::string_view path, std::string_view valueText, std::string_view contentType,
                        TypedTextAssigner assign) {
    BindingProperty* current = &target;
    for (;;) {
        if (!result.ok) {
            return;
        }
        const size_t dot = path.find('.');
        const std::string_view segment = path.substr(0, dot);
        if (!segment.empty() && segment.front() >= '0' && segment.front() <= '9') {
            // Decimal only, no leading zeros, and capped: a key must not make the server allocate
            // an arbitrary number of elements.
            uint64_t index = 0;
            bool wellFormed = !(segment.size() > 1 && segment.front() == '0');
            bool tooLarge = false;
            for (char c : segment) {
                if (c < '0' || c > '9') {
                    wellFormed = false;
                    break;
                }
                if (!tooLarge) {
                    index = index * 10 + static_cast<uint64_t>(c - '0');
                    tooLarge = index > kMaxArgumentPathIndex;
                }
            }
            const std::string segmentText(segment);
            if (!wellFormed) {
                result.Fail(FormatStdString("Index %1 is in an incorrect format", segmentText));
                return;
            }
            if (tooLarge) {
                result.Fail(FormatStdString("Index %1 is out of range", segmentText));
                return;
            }
            current->MakeCollection();
            current = &current->Element(static_cast<size_t>(index));
        } else {
            current->MakeStructure();
            current = &(*current)[std::string(segment)];
        }
        if (dot == std::string_view::npos) {
            break;
        }
        path.remove_prefix(dot + 1);
    }
    if (assign != nullptr) {
        assign(result, *current, valueText, contentType, false);
    } else {
        current->SetString(std::string(valueText));
    }
}

}  // namespace Vesk
