#include "Ecosystem/ServicesAPI/Records/summoner_records.h"

#include "Ecosystem/ServicesAPI/record_conversion.h"
#include "foundation/binding/binding_manager.h"

namespace Vesk::ServicesAPI {

void DeclareSummonerTypes(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SummonerDto), "SummonerDto", StaticType::Id<SummonerDto>(), false);
        AddServicesField(builder, "id", &SummonerDto::id);
        AddServicesField(builder, "puuid", &SummonerDto::puuid);
        AddServicesField(builder, "accountId", &SummonerDto::accountId);
        AddServicesField(builder, "partnerId", &SummonerDto::partnerId);
        AddServicesField(builder, "name", &SummonerDto::name);
        AddServicesField(builder, "internalName", &SummonerDto::internalName);
        AddServicesField(builder, "profileIconId", &SummonerDto::profileIconId);
        AddServicesField(builder, "level", &SummonerDto::level);
        AddServicesField(builder, "expPoints", &SummonerDto::expPoints);
        AddServicesField(builder, "levelAndXpVersion", &SummonerDto::levelAndXpVersion);
        AddServicesField(builder, "revisionId", &SummonerDto::revisionId);
        AddServicesField(builder, "revisionDate", &SummonerDto::revisionDate);
        AddServicesField(builder, "lastGameDate", &SummonerDto::lastGameDate);
        AddServicesField(builder, "nameChangeFlag", &SummonerDto::nameChangeFlag);
        AddServicesField(builder, "unnamed", &SummonerDto::unnamed);
        AddServicesField(builder, "privacy", &SummonerDto::privacy);
        AddServicesField(builder, "expToNextLevel", &SummonerDto::expToNextLevel);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SummonerNameRequest), "SummonerNameRequest", StaticType::Id<SummonerNameRequest>(), false);
        AddServicesField(builder, "summonerName", &SummonerNameRequest::summonerName);
        AddServicesField(builder, "summonerCustomizationSource", &SummonerNameRequest::summonerCustomizationSource);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SummonerProfileIconRequest), "SummonerProfileIconRequest", StaticType::Id<SummonerProfileIconRequest>(), false);
        AddServicesField(builder, "profileIconId", &SummonerProfileIconRequest::profileIconId);
        AddServicesField(builder, "inventoryToken", &SummonerProfileIconRequest::inventoryToken);
    }
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SummonerProfileRawJson), "SummonerProfileRawJson", StaticType::Id<SummonerProfileRawJson>(), false);
        AddServicesField(builder, "rawData", &SummonerProfileRawJson::rawData);
    }
}

void DeclareSummonerIdentificationType(BindingManager& manager)
{
    {
        BindingStructBuilder builder = manager.DeclareType(sizeof(SummonerIdentification), "SummonerIdentification", StaticType::Id<SummonerIdentification>(), false);
        AddServicesField(builder, "id", &SummonerIdentification::id, kBindingFieldOmitWhenEmpty, "this is the summoner ID");
        AddServicesField(builder, "sub", &SummonerIdentification::sub, kBindingFieldOmitWhenEmpty, "this is the summoners puuid");
        AddServicesField(builder, "accountId", &SummonerIdentification::accountId, kBindingFieldOmitWhenEmpty, "this is the vxj account id");
        AddServicesField(builder, "profileIconId", &SummonerIdentification::profileIconId, kBindingFieldOmitWhenEmpty, "this is the icon id of the summoner");
        AddServicesField(builder, "level", &SummonerIdentification::level, kBindingFieldOmitWhenEmpty, "the summoners level");
        AddServicesField(builder, "expPoints", &SummonerIdentification::expPoints, kBindingFieldOmitWhenEmpty, "the number of experience points the summoner has");
    }
}

}  // namespace Vesk::ServicesAPI
