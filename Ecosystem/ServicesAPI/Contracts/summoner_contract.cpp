#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"

namespace Vesk::ServicesAPI {
namespace {

enum Method : size_t {
    k_changeSummonerName,
    k_checkSummonerName,
    k_createSummoner,
    k_getByPUUIDs,
    k_getBySummonerIds,
    k_getProfile,
    k_getSummonerByAccountId,
    k_getSummonerByName,
    k_getSummonerByPUUID,
    k_getSummonerJWTByPUUID,
    k_getSummonersByNames,
    k_setProfileKey,
    k_setSummonerPrivacy,
    k_updateProfileIconId,
    k_validateSummonerName,
};

const std::vector<const char*>& MethodNames()
{
    static const std::vector<const char*> names = {
        "changeSummonerName",
        "checkSummonerName",
        "createSummoner",
        "getByPUUIDs",
        "getBySummonerIds",
        "getProfile",
        "getSummonerByAccountId",
        "getSummonerByName",
        "getSummonerByPUUID",
        "getSummonerJWTByPUUID",
        "getSummonersByNames",
        "setProfileKey",
        "setSummonerPrivacy",
        "updateProfileIconId",
        "validateSummonerName",
    };
    return names;
}

}  // namespace

SummonerContractImpl::SummonerContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics)
    : ServiceContractBase(client, edgeUrl, metrics, "Summoner", MethodNames(), &DeclareSummonerTypes)
{
}

SummonerContractImpl::~SummonerContractImpl() = default;

Promise<bool>& SummonerContractImpl::changeSummonerName(PromiseContext& context, const AString& path1, const AString& path2, const SummonerNameRequest& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/puuid/%s/name", {PathText(path1), PathText(path2)});
    return SendCallWithBody<bool>(*this, context, k_changeSummonerName, "POST", url, AnswerKind::Decoded, body);
}

Promise<bool>& SummonerContractImpl::checkSummonerName(PromiseContext& context, const AString& path1, const Optional<AString>& summonerName)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/checkname", {PathText(path1)});
    url.Query("summonerName", summonerName);
    return SendCall<bool>(*this, context, k_checkSummonerName, "GET", url, AnswerKind::Decoded);
}

Promise<SummonerDto>& SummonerContractImpl::createSummoner(PromiseContext& context, const AString& path1, const AString& path2, const SummonerNameRequest& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/puuid/%s", {PathText(path1), PathText(path2)});
    return SendCallWithBody<SummonerDto>(*this, context, k_createSummoner, "POST", url, AnswerKind::Decoded, body);
}

Promise<Array<SummonerDto>>& SummonerContractImpl::getByPUUIDs(PromiseContext& context, const AString& path1, const Array<AString>& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/puuids", {PathText(path1)});
    return SendCallWithBody<Array<SummonerDto>>(*this, context, k_getByPUUIDs, "POST", url, AnswerKind::Decoded, body);
}

Promise<Array<SummonerDto>>& SummonerContractImpl::getBySummonerIds(PromiseContext& context, const AString& path1, const Array<int64_t>& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/summoner-ids", {PathText(path1)});
    return SendCallWithBody<Array<SummonerDto>>(*this, context, k_getBySummonerIds, "POST", url, AnswerKind::Decoded, body);
}

Promise<SummonerProfileRawJson>& SummonerContractImpl::getProfile(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summonerprofile/%s", {PathText(path1), PathText(path2)});
    return SendCall<SummonerProfileRawJson>(*this, context, k_getProfile, "GET", url, AnswerKind::Decoded);
}

Promise<SummonerDto>& SummonerContractImpl::getSummonerByAccountId(PromiseContext& context, const AString& path1, int64_t path2)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/account-id/%lli", {PathText(path1), PathNumber(path2)});
    return SendCall<SummonerDto>(*this, context, k_getSummonerByAccountId, "GET", url, AnswerKind::Decoded);
}

Promise<SummonerDto>& SummonerContractImpl::getSummonerByName(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/name/%s", {PathText(path1), PathText(path2)});
    return SendCall<SummonerDto>(*this, context, k_getSummonerByName, "GET", url, AnswerKind::Decoded);
}

Promise<SummonerDto>& SummonerContractImpl::getSummonerByPUUID(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/puuid/%s", {PathText(path1), PathText(path2)});
    return SendCall<SummonerDto>(*this, context, k_getSummonerByPUUID, "GET", url, AnswerKind::Decoded);
}

Promise<AString>& SummonerContractImpl::getSummonerJWTByPUUID(PromiseContext& context, const AString& path1, const AString& path2)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/puuid/%s/jwt", {PathText(path1), PathText(path2)});
    return SendCall<AString>(*this, context, k_getSummonerJWTByPUUID, "GET", url, AnswerKind::RawText);
}

Promise<Array<SummonerDto>>& SummonerContractImpl::getSummonersByNames(PromiseContext& context, const AString& path1, const Array<AString>& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/names", {PathText(path1)});
    return SendCallWithBody<Array<SummonerDto>>(*this, context, k_getSummonersByNames, "POST", url, AnswerKind::Decoded, body);
}

Promise<SummonerProfileRawJson>& SummonerContractImpl::setProfileKey(PromiseContext& context, const AString& path1, const AString& path2, const AString& path3, const AString& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summonerprofile/%s/%s", {PathText(path1), PathText(path2), PathText(path3)});
    return SendCallWithBody<SummonerProfileRawJson>(*this, context, k_setProfileKey, "PUT", url, AnswerKind::Decoded, body);
}

Promise<void>& SummonerContractImpl::setSummonerPrivacy(PromiseContext& context, const AString& path1, const AString& path2, const AString& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/puuid/%s/privacy", {PathText(path1), PathText(path2)});
    return SendCallWithBody<void>(*this, context, k_setSummonerPrivacy, "PUT", url, AnswerKind::None, body);
}

Promise<void>& SummonerContractImpl::updateProfileIconId(PromiseContext& context, const AString& path1, const AString& path2, const SummonerProfileIconRequest& body)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/summoners/puuid/%s/profileiconid", {PathText(path1), PathText(path2)});
    return SendCallWithBody<void>(*this, context, k_updateProfileIconId, "PUT", url, AnswerKind::None, body);
}

Promise<Array<AString>>& SummonerContractImpl::validateSummonerName(PromiseContext& context, const AString& path1, const Optional<AString>& summonerName)
{
    RequestUrl url(*this, "/summoner-oedge/v1/regions/%s/validatename", {PathText(path1)});
    url.Query("summonerName", summonerName);
    return SendCall<Array<AString>>(*this, context, k_validateSummonerName, "GET", url, AnswerKind::Decoded);
}

}  // namespace Vesk::ServicesAPI
