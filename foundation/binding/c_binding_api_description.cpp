// Building the C description of a binding registry from snapshots of its tables.
#include "foundation/binding/c_binding_api_description.h"

#include <cstring>
#include <memory>

namespace Vesk {

namespace {

const char kEmptyText[] = "";

const BindingTypeRef& Effective(const BindingTypeRef& alternative, const BindingTypeRef& type) noexcept {
    return alternative.kind != BindingTypeKind::None ? alternative : type;
}

// Pointers to the tag texts, in order; the returned pointer is null when there are none.
const char* const* FillTags(std::vector<const char*>& storage, const std::vector<std::string>& tags) {
    storage.clear();
    for (const std::string& tag : tags) {
        storage.push_back(tag.c_str());
    }
    return storage.empty() ? nullptr : storage.data();
}

// Zeroes every record, then links each to its successor.
template <typename Record>
Record* ZeroAndLink(std::vector<Record>& records, size_t count) {
    records.resize(count);
    if (count == 0) {
        return nullptr;
    }
    std::memset(static_cast<void*>(records.data()), 0, count * sizeof(Record));
    for (size_t i = 0; i + 1 < count; ++i) {
        records[i].next.Set(&records[i + 1]);
    }
    return records.data();
}

}  // namespace

CBindingTypeRef ToCBindingTypeRef(const BindingTypeRef& reference) noexcept {
    const BindingTypeKind kind = ToBindingTypeKind(static_cast<int32_t>(reference.kind));
    const BindingTypeKind elementKind = ToBindingTypeKind(static_cast<int32_t>(reference.elementKind));
    const bool named = kind == BindingTypeKind::Vector || kind == BindingTypeKind::Enum ||
                       kind == BindingTypeKind::Struct || kind == BindingTypeKind::Map;
    CBindingTypeRef result;
    result.kind.Set(static_cast<uint32_t>(kind));
    result.elementKind.Set(static_cast<uint32_t>(elementKind));
    result.name.Set(named && reference.declaration != nullptr ? reference.declaration->name.c_str() : kEmptyText);
    return result;
}

BindingTypeRef BindingTypeRefFromC(const CBindingTypeRef& reference, const BindingTypeMap& types) {
    BindingTypeRef result;
    result.kind = ToBindingTypeKind(static_cast<int32_t>(reference.kind.Get()));
    result.elementKind = ToBindingTypeKind(static_cast<int32_t>(reference.elementKind.Get()));
    const char* name = reference.name.Get();
    if (name != nullptr) {
        auto position = types.find(std::string_view(name));
        if (position != types.end()) {
            result.declaration = position->second;
        }
    }
    return result;
}

CBindingApiDescription CBindingApiStorage::Build(const BindingFunctionMap& functionSnapshot,
                                                 const BindingTypeMap& typeSnapshot,
                                                 const BindingEventMap& eventSnapshot) {
    CBindingApiDescription header;
    std::memset(static_cast<void*>(&header), 0, sizeof(header));

    // Functions.
    header.functions.Set(ZeroAndLink(functions, functionSnapshot.size()));
    header.functionCount.Set(static_cast<uint32_t>(functionSnapshot.size()));
    arguments.resize(functionSnapshot.size());
    functionTags.resize(functionSnapshot.size());
    size_t index = 0;
    for (const auto& [key, function] : functionSnapshot) {
        CBindingFunctionInfo& info = functions[index];
        std::vector<CBindingArgumentInfo>& argumentInfos = arguments[index];
        info.name.Set(function->name.c_str());
        info.nameSpace.Set(function->nameSpace.c_str());
        info.arguments.Set(ZeroAndLink(argumentInfos, function->arguments.size()));
        info.argumentCount.Set(static_cast<uint32_t>(function->arguments.size()));
        for (size_t i = 0; i < function->arguments.size(); ++i) {
            const BindingFunctionArgument& argument = function->arguments[i];
            argumentInfos[i].name.Set(argument.name.c_str());
            argumentInfos[i].description.Set(argument.description.c_str());
            argumentInfos[i].type = ToCBindingTypeRef(Effective(argument.altType, argument.type));
            argumentInfos[i].optional = argument.optional ? 1 : 0;
        }
        info.result = ToCBindingTypeRef(Effective(function->altResult, function->result));
        info.description.Set(function->description.c_str());
        info.help.Set(function->help.c_str());
        info.threadSafe = function->threadSafe ? 1 : 0;
        info.async.Set(function->async && function->result.declaration != nullptr
                           ? function->result.declaration->name.c_str()
                           : kEmptyText);
        info.tags.Set(FillTags(functionTags[index], function->tags));
        info.tagCount.Set(static_cast<uint32_t>(function->tags.size()));
        ++index;
    }

    // Types.
    header.types.Set(ZeroAndLink(types, typeSnapshot.size()));
    header.typeCount.Set(static_cast<uint32_t>(typeSnapshot.size()));
    fields.resize(typeSnapshot.size());
    values.resize(typeSnapshot.size());
    typeTags.resize(typeSnapshot.size());
    index = 0;
    for (const auto& [key, type] : typeSnapshot) {
        CBindingTypeInfo& info = types[index];
        info.name.Set(type->name.c_str());
        info.nameSpace.Set(type->nameSpace.c_str());
        info.size.Set(static_cast<uint32_t>(type->size));
        info.description.Set(type->description.c_str());
        info.tags.Set(FillTags(typeTags[index], type->tags));
        info.tagCount.Set(static_cast<uint32_t>(type->tags.size()));
        if (!type->fields.empty()) {
            std::vector<CBindingFieldInfo>& fieldInfos = fields[index];
            values[index].clear();
            info.fields.Set(ZeroAndLink(fieldInfos, type->fields.size()));
            info.memberCount.Set(static_cast<uint32_t>(type->fields.size()));
            for (size_t i = 0; i < type->fields.size(); ++i) {
                const BindingFieldDescriptor& field = type->fields[i];
                fieldInfos[i].name.Set(field.name.c_str());
                fieldInfos[i].description.Set(field.description.c_str());
                fieldInfos[i].offset.Set(static_cast<uint32_t>(field.offset));
                fieldInfos[i].type = ToCBindingTypeRef(Effective(field.altType, field.type));
                fieldInfos[i].optional = field.optional ? 1 : 0;
            }
        } else {
            std::vector<CBindingEnumeratorInfo>& valueInfos = values[index];
            fields[index].clear();
            info.values.Set(ZeroAndLink(valueInfos, type->values.size()));
            info.memberCount.Set(static_cast<uint32_t>(type->values.size()));
            size_t i = 0;
            for (const auto& [name, value] : type->values) {
                valueInfos[i].name.Set(value.name.c_str());
                valueInfos[i].description.Set(value.description.c_str());
                valueInfos[i].number.Set(value.number);
                ++i;
            }
        }
        ++index;
    }

    // Events.
    header.events.Set(ZeroAndLink(events, eventSnapshot.size()));
    header.eventCount.Set(static_cast<uint32_t>(eventSnapshot.size()));
    eventTags.resize(eventSnapshot.size());
    index = 0;
    for (const auto& [key, event] : eventSnapshot) {
        CBindingEventInfo& info = events[index];
        info.name.Set(event->name.c_str());
        info.nameSpace.Set(event->nameSpace.c_str());
        info.payloadType.Set(event->payloadType != nullptr ? event->payloadType->name.c_str() : kEmptyText);
        info.description.Set(event->description.c_str());
        info.tags.Set(FillTags(eventTags[index], event->tags));
        info.tagCount.Set(static_cast<uint32_t>(event->tags.size()));
        ++index;
    }
    return header;
}

CBindingApiDescription BindingManager::BuildCApiDescription() {
    if (cApiStorage == nullptr) {
        cApiStorage = std::make_shared<CBindingApiStorage>();
    }
    return cApiStorage->Build(SnapshotFunctions(), SnapshotTypes(), SnapshotEvents());
}

}  // namespace Vesk
