// Declaring described records and enumerations in a BindingManager, for the local API and its
// documents: a record gets the declaration DeclareRecord<T> makes (its size, binding name, type id
// and the plug-in's tags) with the declared fields of its description, each with the framework's
// converter of its type (AddField<T>'s); an enumeration gets its values.
//
//   void LobbyPlugin::RegisterApi()
//   {
//       Records::DeclareRecords<Api::InvitationType, Api::LobbyInvitationDto, Api::LobbyDto>(*this);
//       RegisterRoutes();
//   }
//
// Types are declared in the order given; a record's nested records and enumerations must come
// before it (a debug build asserts it; otherwise the field is left without its type, as AddField
// leaves it). A name declared before keeps its declaration: nothing is added to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/binding/binding_type.h"
#include "plugin-framework/records/record.h"

namespace Vesk {
class BindingManager;
}  // namespace Vesk

namespace Vesk::Client {
class PluginAppModule;
}  // namespace Vesk::Client

namespace Vesk::Client::Records {

// Declares the type under `prefix` followed by its binding name, with the tags. The builder says
// whether the name was declared before.
BindingStructBuilder DeclareSchema(BindingManager& manager, const RecordSchema& schema, std::string_view prefix,
                                   const std::vector<std::string>& tags);
// In the plug-in's own manager, under its type-name prefix and with its tags.
BindingStructBuilder DeclareSchema(PluginAppModule& plugin, const RecordSchema& schema);

template <typename... Ts>
void DeclareRecords(PluginAppModule& plugin)
{
    (DeclareSchema(plugin, SchemaOf<Ts>()), ...);
}

// In any manager (the legacy records, for example: no prefix, no tags).
template <typename... Ts>
void DeclareRecords(BindingManager& manager, std::string_view prefix = {}, const std::vector<std::string>& tags = {})
{
    (DeclareSchema(manager, SchemaOf<Ts>(), prefix, tags), ...);
}

}  // namespace Vesk::Client::Records
