// The shop client of a plug-in against the services library's real shop, which lives in a
// services-api plug-in (its update timer on that plug-in's queue) and talks to a stand-in of the
// store service on 127.0.0.1. Operations return at once; the mirrors follow in jobs of the owning
// plug-in; refused operations change nothing, and a refused purchase or refund is answered.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Ecosystem/ServicesAPI/Contracts/shop_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"
#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "Ecosystem/ServicesAPI/Session/testing/session_testing.h"
#include "Ecosystem/ServicesAPI/Store/smogworx_shoppe.h"
#include "plugin-framework/testing/direct_plugins_test.h"
#include "plugin-framework/direct/shoppe_client.h"

namespace Vesk::Client {
namespace {

using namespace std::chrono_literals;
using Testing::MakeTestPlugin;
using Testing::TestPluginContext;
namespace SA = ServicesAPI;

constexpr char kDigestsPath[] = "/catalog/v1/products/PR/store-digests";
constexpr char kStorePath[] = "/catalog/v1/products/PR/stores/S1/recipient/P1";
constexpr char kStoresPath[] = "/catalog/v1/products/PR/stores";
constexpr char kPurchasePath[] = "/catalog/v1/products/PR/purchases";

std::string Text(const AString& text)
{
    return std::string(text.View());
}

// The services library's part that the shop needs, as the services-api plug-in holds it. Built
// before the plug-ins start; afterwards used only on the services-api plug-in's queue.
struct ServicesGraph {
    ServicesGraph()
    {
        SA::ApplyBearerHeaders(client, std::string("session-token"));
        edge.Answer(kDigestsPath, 200, "{\"data\":{\"digests\":[{\"id\":\"S1\"}]}}");
        edge.Answer(kStorePath, 200,
                    "{\"data\":{\"id\":\"S1\",\"name\":\"Main\",\"catalogEntries\":[{\"id\":\"C1\",\"name\":\"Item\","
                    "\"displayMetadata\":{\"color\":\"red\"}}]}}");
        edge.Answer(kStoresPath, 200, "{\"data\":[{\"id\":\"S1\",\"name\":\"Main\"},{\"id\":\"S2\",\"name\":\"Side\"}]}");
        edge.Answer(kPurchasePath, 200, "{\"data\":{\"id\":\"PU1\",\"idempotencyId\":\"I1\",\"purchaseState\":\"PENDING\"}}");
    }
    ~ServicesGraph() { context.CancelAll(); }
    void Initialize()
    {
        tokens.Initialize();
        tokens.SetAccessToken(SA::Testing::MakeJwt("{\"sub\":\"P1\"}"));
        shoppe.Initialize();
    }
    void Update()
    {
        client.ProcessCompletions();
        context.Process(true);
        shoppe.Update();
    }

    SA::Testing::ManualClock clock;
    SA::PromiseRegistry registry;
    SA::PromiseContext context;
    SA::Testing::RecordingService edge;
    SA::ServicesHttpClientImpl client{SA::Testing::RecordingService::Trust()};
    SA::EdgeUrlValue edgeUrl{SA::Optional<AString>(AString(edge.BaseUrl().c_str()))};
    SA::MetricsRegistry metrics{false, false};
    SA::SummonerContractImpl summoner{&client, &edgeUrl, &metrics};
    SA::SmogworxShoppeContractImpl shop{&client, &edgeUrl, &metrics};
    SA::TokenStore tokens{context};
    SA::GameSessionTokenSource gameSession{context};
    SA::MessagingNotificationSource topics;
    SA::ClientConfigProvider config;
    SA::SummonerTokenSource summonerSource{
        std::make_unique<SA::SummonerTokenHandler>(context, clock.Clocks(), summoner, tokens, topics, config)};
    SA::TokenProviderFacade facade{tokens, gameSession, summonerSource};
    SA::SmogworxShoppe shoppe{shop, topics, facade, metrics, context, clock.Clocks()};
};

class SmogworxShoppeClientTest : public Testing::DirectPluginsTest {
protected:
    void SetUp() override
    {
        DirectPluginsTest::SetUp();
        services = MakeTestPlugin("services-api");
        banner = MakeTestPlugin("test-banner");
        loner = MakeTestPlugin("test-loner");
        servicesContext = &Add(services, {});
        bannerContext = &Add(banner, {"vqx-be-services-api"});
        lonerContext = &Add(loner, {});
        Start();
        On(*servicesContext, [this] {
            graph.Initialize();
            services->CreateTimer("services-api.update", 0.05, [this] { graph.Update(); });
        });
        On(*bannerContext, [this] { shop = std::make_unique<SmogworxShoppeClient>(*banner, Handle()); });
        ownObservers = LibraryObservers();  // the library's own (its purchase part's)
    }
    void TearDown() override
    {
        dispatcher->unavailable = false;
        On(*bannerContext, [this] { shop.reset(); });
        On(*lonerContext, [this] { lonerShop.reset(); });
        DirectPluginsTest::TearDown();
    }

    ShoppeServicesHandle Handle()
    {
        return [this]() -> SA::SmogworxShoppe* { return shoppeGone ? nullptr : &graph.shoppe; };
    }
    // Reads on the banner plug-in's queue.
    template <typename Read>
    auto OnBanner(Read read)
    {
        decltype(read()) value{};
        On(*bannerContext, [&] { value = read(); });
        return value;
    }
    bool BannerSees(const std::function<bool()>& condition)
    {
        return Vesk::Testing::WaitFor([&] { return OnBanner(condition); }, 20s);
    }
    // Observers of the library's values, counted on the services-api plug-in's queue, beyond the
    // library's own.
    size_t LibraryObservers()
    {
        size_t count = 0;
        On(*servicesContext, [&] {
            count = graph.shoppe.GetActiveStores().ObserverCount() + graph.shoppe.GetStoreDigests().ObserverCount() +
                    graph.shoppe.GetStore().ObserverCount() + graph.shoppe.GetCatalogEntries().ObserverCount() +
                    graph.shoppe.GetCurrentCatalogItem().ObserverCount() +
                    graph.shoppe.GetCurrentCatalogItemMetadata().ObserverCount() +
                    graph.shoppe.GetPurchaseResult().ObserverCount() + graph.shoppe.GetRefundResult().ObserverCount();
        });
        return count - ownObservers;
    }
    static std::string FailureText(const Failure& failure)
    {
        return std::to_string(failure.GetCode()) + " " + (failure.HasMessage() ? failure.GetMessage() : "");
    }

    ServicesGraph graph;
    std::atomic<bool> shoppeGone{false};
    size_t ownObservers = 0;
    PluginAppModule* services = nullptr;
    PluginAppModule* banner = nullptr;
    PluginAppModule* loner = nullptr;
    TestPluginContext* servicesContext = nullptr;
    TestPluginContext* bannerContext = nullptr;
    TestPluginContext* lonerContext = nullptr;
    std::unique_ptr<SmogworxShoppeClient> shop;
    std::unique_ptr<SmogworxShoppeClient> lonerShop;
};

TEST_F(SmogworxShoppeClientTest, ANewClientHoldsEmptyFailuresAndMakesNoRequest)
{
    const int before = dispatcher->requests.load();
    On(*bannerContext, [this] {
        SmogworxShoppeInterface& api = *shop;
        const Failure* failures[] = {
            &api.GetStoreDigests().Get().GetFailure(),    &api.GetStore().Get().GetFailure(),
            &api.GetCatalogEntries().Get().GetFailure(),  &api.GetCurrentCatalogItem().Get().GetFailure(),
            &api.GetCurrentCatalogItemDisplayMetadata().Get().GetFailure(),
            &api.GetPurchaseResult().Get().GetFailure(),  &api.GetRefundResult().Get().GetFailure(),
            &api.GetStores().Get().GetFailure(),
        };
        for (const Failure* failure : failures) {
            EXPECT_EQ(failure->GetCode(), 0);
            EXPECT_FALSE(failure->HasMessage());
        }
        shop->UnsubscribeObservables();
        EXPECT_EQ(shop->SubscribedCount(), 0);
    });
    EXPECT_EQ(dispatcher->requests.load(), before);
}

TEST_F(SmogworxShoppeClientTest, OperationsReturnAtOnceAndTheMirrorsFollowInJobsOfThePlugin)
{
    EXPECT_TRUE(OnBanner([this] { return shop->SubscribeObservables(); }));
    EXPECT_TRUE(OnBanner([this] { return shop->SubscribeObservables(); }));  // nothing more
    EXPECT_EQ(LibraryObservers(), 8u);

    On(*bannerContext, [this] { shop->SetProductId(AString("PR")); });
    // The single digest loads store S1, whose single entry becomes the current item.
    ASSERT_TRUE(BannerSees([this] { return !shop->GetCurrentCatalogItemDisplayMetadata().Get().IsFailed(); }));
    On(*bannerContext, [this] {
        ASSERT_FALSE(shop->GetStoreDigests().Get().IsFailed());
        ASSERT_FALSE(shop->GetStore().Get().IsFailed());
        EXPECT_EQ(Text(shop->GetStore().Get()->data.id), "S1");
        ASSERT_FALSE(shop->GetCatalogEntries().Get().IsFailed());
        EXPECT_EQ(shop->GetCatalogEntries().Get()->size(), 1u);
        ASSERT_FALSE(shop->GetCurrentCatalogItem().Get().IsFailed());
        EXPECT_EQ(Text(shop->GetCurrentCatalogItem().Get()->id), "C1");
        std::string fallback = "none";
        EXPECT_EQ(shop->GetCurrentCatalogItemDisplayMetadata().Get()->GetMember("color").GetStringOr(fallback), "red");
    });
    const std::string notify = "ObserverNotify-vqx-be-services-api-to-" + banner->GetModuleNameData();
    EXPECT_GE(dispatcher->CountJobs(notify), 5u);
    EXPECT_GE(dispatcher->CountJobs("DirectRequestAsync-test-banner-to-services-api-direct-to-services-api"), 1u);

    // Selecting the entry again publishes it again.
    const uint64_t revision = OnBanner([this] { return shop->GetCurrentCatalogItem().GetRevision(); });
    On(*bannerContext, [this] { shop->SetCurrentCatalogItem(AString("C1")); });
    ASSERT_TRUE(BannerSees([&] { return shop->GetCurrentCatalogItem().GetRevision() > revision; }));

    On(*bannerContext, [this] {
        SA::Array<AString> ids;
        ids.push_back(AString("S1"));
        ids.push_back(AString("S2"));
        shop->LoadActiveStoresByIds(ids);
    });
    ASSERT_TRUE(BannerSees([this] { return !shop->GetStores().Get().IsFailed(); }));
    EXPECT_EQ(OnBanner([this] { return shop->GetStores().Get()->data.size(); }), 2u);

    On(*bannerContext, [this] {
        SA::PurchaseRequest request;
        request.storeId = "S1";
        request.catalogEntryId = "C1";
        request.idempotencyId = "I1";
        shop->MakePurchase(request);
    });
    ASSERT_TRUE(BannerSees([this] { return !shop->GetPurchaseResult().Get().IsFailed(); }));
    EXPECT_EQ(OnBanner([this] { return Text(shop->GetPurchaseResult().Get()->data.id); }), "PU1");
}

TEST_F(SmogworxShoppeClientTest, UnsubscribingAndSubscribingAgainLeavesOneObserverEach)
{
    EXPECT_TRUE(OnBanner([this] { return shop->SubscribeObservables(); }));
    On(*bannerContext, [this] { shop->UnsubscribeObservables(); });
    EXPECT_EQ(LibraryObservers(), 0u);
    EXPECT_EQ(OnBanner([this] { return shop->SubscribedCount(); }), 0);
    EXPECT_TRUE(OnBanner([this] { return shop->SubscribeObservables(); }));
    EXPECT_EQ(OnBanner([this] { return shop->SubscribedCount(); }), 8);
    EXPECT_EQ(LibraryObservers(), 8u);

    // Destroying a subscribed client removes its observers too.
    On(*bannerContext, [this] { shop.reset(); });
    EXPECT_EQ(LibraryObservers(), 0u);
}

TEST_F(SmogworxShoppeClientTest, RefusedOperationsChangeNothingButARefusedPurchaseOrRefundIsAnswered)
{
    // The loner has not declared the services-api plug-in.
    On(*lonerContext, [this] {
        lonerShop = std::make_unique<SmogworxShoppeClient>(*loner, Handle());
        EXPECT_FALSE(lonerShop->SubscribeObservables());
        EXPECT_EQ(lonerShop->SubscribedCount(), 0);
        lonerShop->SetProductId(AString("PR"));
        lonerShop->SetStoreId(AString("S1"));
        lonerShop->MakePurchase(SA::PurchaseRequest());
        lonerShop->MakeRefund(SA::RefundRequest());
        // The refusal comes back in the same job.
        EXPECT_EQ(FailureText(lonerShop->GetPurchaseResult().Get().GetFailure()),
                  std::string("0 ") + Testing::kNonDependentRequest);
        EXPECT_EQ(FailureText(lonerShop->GetRefundResult().Get().GetFailure()),
                  std::string("0 ") + Testing::kNonDependentRequest);
    });
    On(*servicesContext, [this] { EXPECT_EQ(graph.shoppe.StoreId(), ""); });
    EXPECT_EQ(graph.edge.RequestCount(), 0u);

    // A declared plug-in while the library has no shop: the purchase is answered later.
    shoppeGone = true;
    EXPECT_FALSE(OnBanner([this] { return shop->SubscribeObservables(); }));
    On(*bannerContext, [this] { shop->MakePurchase(SA::PurchaseRequest()); });
    ASSERT_TRUE(BannerSees([this] {
        const auto& result = shop->GetPurchaseResult().Get();
        return result.IsFailed() && result.GetFailure().HasMessage();
    }));
    EXPECT_EQ(OnBanner([this] { return FailureText(shop->GetPurchaseResult().Get().GetFailure()); }),
              std::string("0 ") + kShoppeNotAvailable);
    EXPECT_EQ(graph.edge.RequestCount(), 0u);
}

}  // namespace
}  // namespace Vesk::Client
