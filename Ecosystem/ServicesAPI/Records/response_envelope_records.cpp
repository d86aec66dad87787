#include "Ecosystem/ServicesAPI/Records/response_envelope_records.h"

#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Vesk::ServicesAPI {

void DeclareInventoryEdgeTypes(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(NotesDTO), "NotesDTO", StaticType::Id<NotesDTO>(), false);
        AddServicesField(builder, "messages", &NotesDTO::messages);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(PagingDTO), "PagingDTO", StaticType::Id<PagingDTO>(), false);
        AddServicesField(builder, "count", &PagingDTO::count);
        AddServicesField(builder, "offset", &PagingDTO::offset);
        AddServicesField(builder, "total", &PagingDTO::total);
        AddServicesField(builder, "maxLimit", &PagingDTO::maxLimit);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(StatsDTO), "StatsDTO", StaticType::Id<StatsDTO>(), false);
        AddServicesField(builder, "durationMillis", &StatsDTO::durationMillis);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(WarningDTO), "WarningDTO", StaticType::Id<WarningDTO>(), false);
        AddServicesField(builder, "type", &WarningDTO::type);
        AddServicesField(builder, "message", &WarningDTO::message);
        AddServicesField(builder, "data", &WarningDTO::data);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(ResponseMetaDTO), "ResponseMetaDTO", StaticType::Id<ResponseMetaDTO>(), false);
        AddServicesField(builder, "stats", &ResponseMetaDTO::stats);
        AddServicesField(builder, "notes", &ResponseMetaDTO::notes);
        AddServicesField(builder, "paging", &ResponseMetaDTO::paging);
        AddServicesField(builder, "warnings", &ResponseMetaDTO::warnings);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(ResponseDTO), "ResponseDTO", StaticType::Id<ResponseDTO>(), false);
        AddServicesField(builder, "data", &ResponseDTO::data);
        AddServicesField(builder, "meta", &ResponseDTO::meta);
    }
}

}  // namespace Vesk::ServicesAPI
