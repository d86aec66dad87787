// The summoner contract: summoner accounts by region, names, profile keys, privacy and the profile icon.
// Every method sends one request and returns at once the promise of its typed result.
#pragma once

#include "Ecosystem/ServicesAPI/Contracts/service_contract.h"
#include "Ecosystem/ServicesAPI/Records/summoner_records.h"

namespace Vesk::ServicesAPI {

class SummonerContractImpl : public ServiceContractBase {
public:
    SummonerContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics);
    ~SummonerContractImpl() override;

    virtual Promise<bool>& changeSummonerName(PromiseContext& context, const AString& path1, const AString& path2, const SummonerNameRequest& body);
    virtual Promise<bool>& checkSummonerName(PromiseContext& context, const AString& path1, const Optional<AString>& summonerName);
    virtual Promise<SummonerDto>& createSummoner(PromiseContext& context, const AString& path1, const AString& path2, const SummonerNameRequest& body);
    virtual Promise<Array<SummonerDto>>& getByPUUIDs(PromiseContext& context, const AString& path1, const Array<AString>& body);
    virtual Promise<Array<SummonerDto>>& getBySummonerIds(PromiseContext& context, const AString& path1, const Array<int64_t>& body);
    virtual Promise<SummonerProfileRawJson>& getProfile(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<SummonerDto>& getSummonerByAccountId(PromiseContext& context, const AString& path1, int64_t path2);
    virtual Promise<SummonerDto>& getSummonerByName(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<SummonerDto>& getSummonerByPUUID(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<AString>& getSummonerJWTByPUUID(PromiseContext& context, const AString& path1, const AString& path2);
    virtual Promise<Array<SummonerDto>>& getSummonersByNames(PromiseContext& context, const AString& path1, const Array<AString>& body);
    virtual Promise<SummonerProfileRawJson>& setProfileKey(PromiseContext& context, const AString& path1, const AString& path2, const AString& path3, const AString& body);
    virtual Promise<void>& setSummonerPrivacy(PromiseContext& context, const AString& path1, const AString& path2, const AString& body);
    virtual Promise<void>& updateProfileIconId(PromiseContext& context, const AString& path1, const AString& path2, const SummonerProfileIconRequest& body);
    virtual Promise<Array<AString>>& validateSummonerName(PromiseContext& context, const AString& path1, const Optional<AString>& summonerName);
};

}  // namespace Vesk::ServicesAPI
