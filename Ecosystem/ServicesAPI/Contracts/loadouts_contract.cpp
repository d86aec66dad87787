#include "Ecosystem/ServicesAPI/Contracts/loadouts_contract.h"

#include "Ecosystem/ServicesAPI/Contracts/contract_call.h"

namespace Vesk::ServicesAPI {
namespace {

enum Method : size_t {
    k_createLoadout,
    k_deleteLoadout,
    k_getLoadoutByIdWithValidation,
    k_getLoadouts,
    k_getLoadoutsWithValidation,
    k_setGameCustomization,
    k_updateLoadout,
};

const std::vector<const char*>& MethodNames()
{
    static const std::vector<const char*> names = {
        "createLoadout",
        "deleteLoadout",
        "getLoadoutByIdWithValidation",
        "getLoadouts",
        "getLoadoutsWithValidation",
        "setGameCustomization",
        "updateLoadout",
    };
    return names;
}

}  // namespace

LoadoutsContractImpl::LoadoutsContractImpl(ServicesHttpClient* client, EdgeUrlValue* edgeUrl, MetricsRegistry* metrics)
    : ServiceContractBase(client, edgeUrl, metrics, "Loadouts", MethodNames(), &DeclareLoadoutsTypes)
{
}

LoadoutsContractImpl::~LoadoutsContractImpl() = default;

Promise<LoadoutDTO>& LoadoutsContractImpl::createLoadout(PromiseContext& context, const Optional<AString>& playerId, const CreateLoadoutRequestDTO& body)
{
    RequestUrl url(*this, "/gsm/v1/loadouts/v4/loadouts", {});
    url.Query("playerId", playerId);
    return SendCallWithBody<LoadoutDTO>(*this, context, k_createLoadout, "POST", url, AnswerKind::Decoded, body);
}

Promise<void>& LoadoutsContractImpl::deleteLoadout(PromiseContext& context, const Optional<AString>& playerId, const AString& path1)
{
    RequestUrl url(*this, "/gsm/v1/loadouts/v4/loadouts/%s", {PathText(path1)});
    url.Query("playerId", playerId);
    return SendCall<void>(*this, context, k_deleteLoadout, "DELETE", url, AnswerKind::None);
}

Promise<LoadoutDTO>& LoadoutsContractImpl::getLoadoutByIdWithValidation(PromiseContext& context, const Optional<AString>& playerId, const AString& path1, const GetLoadoutsRequest& body)
{
    RequestUrl url(*this, "/gsm/v1/loadouts/v4/loadouts/id/%s/get", {PathText(path1)});
    url.Query("playerId", playerId);
    return SendCallWithBody<LoadoutDTO>(*this, context, k_getLoadoutByIdWithValidation, "POST", url, AnswerKind::Decoded, body);
}

Promise<Array<LoadoutDTO>>& LoadoutsContractImpl::getLoadouts(PromiseContext& context, const AString& path1, const Optional<AString>& scope, const Optional<AString>& scopeItemId)
{
    RequestUrl url(*this, "/gsm/v1/loadouts/v4/players/%s/loadouts", {PathText(path1)});
    url.Query("scope", scope);
    url.Query("scopeItemId", scopeItemId);
    return SendCall<Array<LoadoutDTO>>(*this, context, k_getLoadouts, "GET", url, AnswerKind::Decoded);
}

Promise<Array<LoadoutDTO>>& LoadoutsContractImpl::getLoadoutsWithValidation(PromiseContext& context, const Optional<AString>& playerId, const AString& path1, const Optional<AString>& scopeItemId, const GetLoadoutsRequest& body)
{
    RequestUrl url(*this, "/gsm/v1/loadouts/v4/loadouts/scope/%s/get", {PathText(path1)});
    url.Query("playerId", playerId);
    url.Query("scopeItemId", scopeItemId);
    return SendCallWithBody<Array<LoadoutDTO>>(*this, context, k_getLoadoutsWithValidation, "POST", url, AnswerKind::Decoded, body);
}

Promise<void>& LoadoutsContractImpl::setGameCustomization(PromiseContext& context, const Optional<AString>& puuid, const Optional<int64_t>& accountId, const SignGCORequestDTO& body, const Optional<AString>& location)
{
    RequestUrl url(*this, "/gsm/v1/loadouts/v4/setGameCustomization", {});
    url.Query("puuid", puuid);
    url.Query("accountId", accountId);
    url.Query("location", location);
    return SendCallWithBody<void>(*this, context, k_setGameCustomization, "POST", url, AnswerKind::None, body);
}

Promise<LoadoutDTO>& LoadoutsContractImpl::updateLoadout(PromiseContext& context, const Optional<AString>& playerId, const AString& path1, const UpdateLoadoutRequestDTO& body)
{
    RequestUrl url(*this, "/gsm/v1/loadouts/v4/loadouts/%s", {PathText(path1)});
    url.Query("playerId", playerId);
    return SendCallWithBody<LoadoutDTO>(*this, context, k_updateLoadout, "PUT", url, AnswerKind::Decoded, body);
}

std::unique_ptr<LoadoutsContractImpl> CreateLoadoutsContract(ServicesHttpClient* client, EdgeUrlValue* edgeUrl,
                                                            MetricsRegistry* metrics)
{
    return std::make_unique<LoadoutsContractImpl>(client, edgeUrl, metrics);
}

}  // namespace Vesk::ServicesAPI
