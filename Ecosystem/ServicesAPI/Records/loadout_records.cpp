#include "Ecosystem/ServicesAPI/Records/loadout_records.h"

#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Vesk::ServicesAPI {

void DeclareLoadoutsTypes(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(LoadoutItem), "LoadoutItem", StaticType::Id<LoadoutItem>(), false);
        AddServicesField(builder, "itemId", &LoadoutItem::itemId);
        AddServicesField(builder, "contentId", &LoadoutItem::contentId);
        AddServicesField(builder, "inventoryType", &LoadoutItem::inventoryType);
        AddServicesField(builder, "data", &LoadoutItem::data);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(GetLoadoutsRequest), "GetLoadoutsRequest", StaticType::Id<GetLoadoutsRequest>(), false);
        AddServicesField(builder, "serviceToJwtsMap", &GetLoadoutsRequest::serviceToJwtsMap);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(LoadoutValidationError), "LoadoutValidationError", StaticType::Id<LoadoutValidationError>(), false);
        AddServicesField(builder, "code", &LoadoutValidationError::code);
        AddServicesField(builder, "message", &LoadoutValidationError::message);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CreateLoadoutDTO), "CreateLoadoutDTO", StaticType::Id<CreateLoadoutDTO>(), false);
        AddServicesField(builder, "scope", &CreateLoadoutDTO::scope);
        AddServicesField(builder, "itemId", &CreateLoadoutDTO::itemId);
        AddServicesField(builder, "name", &CreateLoadoutDTO::name);
        AddServicesField(builder, "loadout", &CreateLoadoutDTO::loadout);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SignGCORequestDTO), "SignGCORequestDTO", StaticType::Id<SignGCORequestDTO>(), false);
        AddServicesField(builder, "loadout", &SignGCORequestDTO::loadout);
        AddServicesField(builder, "serviceToJwtsMap", &SignGCORequestDTO::serviceToJwtsMap);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(UpdateLoadoutDTO), "UpdateLoadoutDTO", StaticType::Id<UpdateLoadoutDTO>(), false);
        AddServicesField(builder, "name", &UpdateLoadoutDTO::name);
        AddServicesField(builder, "loadout", &UpdateLoadoutDTO::loadout);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(LoadoutDTO), "LoadoutDTO", StaticType::Id<LoadoutDTO>(), false);
        AddServicesField(builder, "id", &LoadoutDTO::id);
        AddServicesField(builder, "scope", &LoadoutDTO::scope);
        AddServicesField(builder, "itemId", &LoadoutDTO::itemId);
        AddServicesField(builder, "name", &LoadoutDTO::name);
        AddServicesField(builder, "playerId", &LoadoutDTO::playerId);
        AddServicesField(builder, "loadout", &LoadoutDTO::loadout);
        AddServicesField(builder, "validationErrors", &LoadoutDTO::validationErrors);
        AddServicesField(builder, "refreshTime", &LoadoutDTO::refreshTime);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(CreateLoadoutRequestDTO), "CreateLoadoutRequestDTO", StaticType::Id<CreateLoadoutRequestDTO>(), false);
        AddServicesField(builder, "loadout", &CreateLoadoutRequestDTO::loadout);
        AddServicesField(builder, "serviceToJwtsMap", &CreateLoadoutRequestDTO::serviceToJwtsMap);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(UpdateLoadoutRequestDTO), "UpdateLoadoutRequestDTO", StaticType::Id<UpdateLoadoutRequestDTO>(), false);
        AddServicesField(builder, "loadout", &UpdateLoadoutRequestDTO::loadout);
        AddServicesField(builder, "serviceToJwtsMap", &UpdateLoadoutRequestDTO::serviceToJwtsMap);
    }
}

}  // namespace Vesk::ServicesAPI
