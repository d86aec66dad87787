// Test helper: a services HTTP client that records what the contracts hand it and answers
// nothing (the returned promises stay pending), and the seven contracts built on it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Ecosystem/ServicesAPI/Contracts/game_session_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/inventory_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/loadouts_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/parties_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/shop_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/team_builder_contract.h"

namespace Vesk::ServicesAPI {

struct SentRequest {
    std::string url;
    std::string method;
    std::optional<std::string> body;
};

class RecordingClient final : public ServicesHttpClient {
public:
    Promise<std::string>& MakeRequest(PromiseContext& context, const std::string& url, const char* method,
                                      const std::optional<std::string>& body, const HeaderList&) override
    {
        sent.push_back({url, method, body});
        Promise<std::string>* promise = context.CreatePromise<std::string>();
        promises.push_back(promise);
        return *promise;
    }
    Promise<std::string>& MakeRequestDefaultHeaders(PromiseContext& context, const std::string& url,
                                                    const char* method, const std::optional<std::string>& body) override
    {
        return MakeRequest(context, url, method, body, {});
    }
    HeaderList GetDefaultHeaders() const override { return {}; }
    void SetDefaultHeaders(const HeaderList& headers) override { defaultHeaders.Set(headers); }
    void ProcessCompletions() override {}
    ObservableValue<std::optional<HeaderList>>& GetDefaultHeadersObservable() override { return defaultHeaders; }
    void SetConnectTimeoutMs(int32_t) override {}
    int32_t GetConnectTimeoutMs() const override { return 0; }

    std::vector<SentRequest> sent;
    std::vector<Promise<std::string>*> promises;
    ObservableValue<std::optional<HeaderList>> defaultHeaders;
};

inline Optional<AString> EdgeUrl(const char* url)
{
    return Optional<AString>(AString(url));
}

struct Contracts {
    RecordingClient client;
    EdgeUrlValue edge{EdgeUrl("https://edge.test")};
    MetricsRegistry metrics{false, false};
    SummonerContractImpl summoner{&client, &edge, &metrics};
    InventoryEdgeContractImpl inventory{&client, &edge, &metrics};
    PartiesEdgeContractImpl parties{&client, &edge, &metrics};
    GsmEdgeContractImpl gameSession{&client, &edge, &metrics};
    LoadoutsContractImpl loadouts{&client, &edge, &metrics};
    TeambuilderEdge::TeambuilderEdgeContractImpl teamBuilder{&client, &edge, &metrics};
    SmogworxShoppeContractImpl shop{&client, &edge, &metrics};
};

struct ContractRow {
    const char* what;
    std::function<void(Contracts&, PromiseContext&)> call;
    const char* verb;
    std::string url;
    std::optional<std::string> body;
};

}  // namespace Vesk::ServicesAPI
