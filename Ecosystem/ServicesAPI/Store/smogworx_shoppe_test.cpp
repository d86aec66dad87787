// The store and its purchase broker against a stand-in of the store service on 127.0.0.1, with
// the steady clock driven by the test.
#include <gtest/gtest.h>

#include <chrono>

#include "Ecosystem/ServicesAPI/Contracts/shop_contract.h"
#include "Ecosystem/ServicesAPI/Contracts/summoner_contract.h"
#include "Ecosystem/ServicesAPI/Metrics/testing/recording_service.h"
#include "Ecosystem/ServicesAPI/Session/testing/session_testing.h"
#include "Ecosystem/ServicesAPI/Store/smogworx_shoppe.h"
#include "test-support/wait.h"

namespace Vesk::ServicesAPI {
namespace {

using Testing::MakeJwt;
using Testing::RecordingService;

std::string S(const AString& text)
{
    return std::string(text.View());
}

constexpr char kDigestsPath[] = "/catalog/v1/products/PR/store-digests";
constexpr char kStorePath[] = "/catalog/v1/products/PR/stores/S1/recipient/P1";
constexpr char kPurchasePath[] = "/catalog/v1/products/PR/purchases";
constexpr char kPurchaseByIdPath[] = "/catalog/v1/products/PR/purchases/PU1";
constexpr char kRefundPath[] = "/catalog/v1/products/PR/refunds";

class ShoppeTest : public ::testing::Test {
protected:
    ShoppeTest()
    {
        ApplyBearerHeaders(client, std::string("session-token"));
        tokens.Initialize();
        tokens.SetAccessToken(MakeJwt("{\"sub\":\"P1\"}"));
        shoppe.Initialize();
        edge.Answer(kDigestsPath, 200, "{\"data\":{\"digests\":[{\"id\":\"S1\"}]}}");
        edge.Answer(kStorePath, 200,
                    "{\"data\":{\"id\":\"S1\",\"name\":\"Main\",\"catalogEntries\":[{\"id\":\"C1\",\"name\":\"Item\","
                    "\"displayMetadata\":{\"color\":\"red\"}}]}}");
        edge.Answer(kPurchasePath, 200, "{\"data\":{\"id\":\"PU1\",\"idempotencyId\":\"I1\",\"purchaseState\":\"PENDING\"}}");
        edge.Answer(kPurchaseByIdPath, 200,
                    "{\"data\":{\"id\":\"PU1\",\"idempotencyId\":\"I1\",\"purchaseState\":\"COMPLETED\"}}");
    }
    ~ShoppeTest() override { context.CancelAll(); }

    void Update()
    {
        client.ProcessCompletions();
        context.Process(true);
        shoppe.Update();
    }
    void DriveUntil(const std::function<bool()>& condition)
    {
        ASSERT_TRUE(Vesk::Testing::WaitFor(
            [&] {
                Update();
                return condition();
            },
            std::chrono::seconds(30)));
    }
    size_t CountRequests(const std::string& path)
    {
        size_t count = 0;
        for (const auto& request : edge.Requests())
            count += request.target == path ? 1 : 0;
        return count;
    }
    // Waits until the service has answered `count` requests of the path and the answers are in.
    void DriveUntilRequests(const std::string& path, size_t count)
    {
        DriveUntil([&] { return CountRequests(path) >= count && client.PendingCount() == 0; });
        for (int i = 0; i < 3; ++i)
            Update();
    }
    PurchaseRequest Request(const char* idempotency = "I1")
    {
        PurchaseRequest request;
        request.storeId = "S1";
        request.catalogEntryId = "C1";
        request.idempotencyId = idempotency;
        return request;
    }
    std::string ResultMessage()
    {
        const auto& result = shoppe.GetPurchaseResult().Get();
        return result.IsFailed() && result.GetFailure().HasMessage() ? result.GetFailure().GetMessage() : "";
    }

    Testing::ManualClock clock;
    PromiseRegistry registry;
    PromiseContext context;
    RecordingService edge;
    ServicesHttpClientImpl client{RecordingService::Trust()};
    EdgeUrlValue edgeUrl{Optional<AString>(AString(edge.BaseUrl().c_str()))};
    MetricsRegistry metrics{false, false};
    SummonerContractImpl summoner{&client, &edgeUrl, &metrics};
    SmogworxShoppeContractImpl shop{&client, &edgeUrl, &metrics};
    TokenStore tokens{context};
    GameSessionTokenSource gameSession{context};
    MessagingNotificationSource topics;
    ClientConfigProvider config;
    SummonerTokenSource summonerSource{
        std::make_unique<SummonerTokenHandler>(context, clock.Clocks(), summoner, tokens, topics, config)};
    TokenProviderFacade facade{tokens, gameSession, summonerSource};
    SmogworxShoppe shoppe{shop, topics, facade, metrics, context, clock.Clocks()};
};

TEST_F(ShoppeTest, ASingleDigestAndASingleEntryAreLoadedAndSelected)
{
    Testing::LogCapture logs;
    shoppe.SelectCurrentCatalogItem("C1");
    EXPECT_TRUE(logs.Contains("Attempted to SelectCurrentCatalogItem C1, but Shoppe hasn't been loaded"));

    shoppe.SetProductId("PR");
    DriveUntil([&] { return !shoppe.GetCurrentCatalogItem().Get().IsFailed(); });
    EXPECT_EQ(shoppe.StoreId(), "S1");
    EXPECT_EQ(CountRequests(kStorePath), 1u);  // the player is the recipient
    EXPECT_EQ(shoppe.GetStore().Get()->data.catalogDigest.size(), 1u);
    EXPECT_EQ(shoppe.GetCurrentCatalogItemMetadata().Get()->GetMember("color").GetStringOr(std::string("x") = "x"),
              "red");

    shoppe.SelectCurrentCatalogItem("C9");
    EXPECT_TRUE(logs.Contains("Unable to SelectCurrentCatalogItem C9"));
    const size_t before = edge.RequestCount();
    shoppe.SetStoreId("S1");  // the current store: nothing sent
    for (int i = 0; i < 3; ++i)
        Update();
    EXPECT_EQ(edge.RequestCount(), before);
}

TEST_F(ShoppeTest, APurchaseCompletesOnItsNotificationAndOverlapsAreAnswered)
{
    Testing::LogCapture logs;
    shoppe.SetProductId("PR");
    DriveUntilRequests(kStorePath, 1);
    shoppe.MakePurchase(Request());
    DriveUntil([&] { return !shoppe.GetPurchaseResult().Get().IsFailed(); });
    EXPECT_TRUE(shoppe.Broker().InProgress());
    EXPECT_EQ(shoppe.Broker().PurchaseId(), "PU1");

    shoppe.MakePurchase(Request("I2"));  // overlapping: answered, nothing sent
    EXPECT_EQ(ResultMessage(), kPurchaseInProgress);
    EXPECT_EQ(CountRequests(kPurchasePath), 1u);

    DriveUntilRequests(kStorePath, 2);  // the store reloads after the first answer

    struct Note {
        const char* data;
        bool fetches;
    };
    const Note notes[] = {
        {"{\"purchaseId\":\"OTHER\"}", false},
        {"{\"purchaseId\":\"\"}", false},
        {"not json", false},
        {"{\"purchaseId\":\"PU1\",\"purchaseState\":\"COMPLETED\"}", true},
    };
    for (const Note& note : notes) {
        SCOPED_TRACE(note.data);
        ASSERT_EQ(client.PendingCount(), 0u);
        topics.Notify(kCatalogTopic, note.data);
        EXPECT_EQ(client.PendingCount(), note.fetches ? 1u : 0u);  // a fetch is queued at once
        if (note.fetches)
            DriveUntilRequests(kPurchaseByIdPath, 1);
    }
    EXPECT_TRUE(logs.Contains("Malformed QJW catalog notification payload: not json"));
    DriveUntil([&] { return !shoppe.Broker().InProgress(); });
    ASSERT_FALSE(shoppe.GetPurchaseResult().Get().IsFailed());
    EXPECT_EQ(S(shoppe.GetPurchaseResult().Get()->data.purchaseState), "COMPLETED");
    DriveUntilRequests(kStorePath, 3);  // reloaded after the first answer and after the final one
}

TEST_F(ShoppeTest, APurchaseExpiresAfterFiftySecondsWithATimeOutAndKeepsItsProduct)
{
    shoppe.SetProductId("PR");
    DriveUntilRequests(kStorePath, 1);
    RefundRequest refund;
    refund.purchaseId = "OLD";
    edge.Answer(kRefundPath, 200, "{\"data\":{\"id\":\"R1\"}}");
    shoppe.MakeRefund(refund);
    DriveUntil([&] { return !shoppe.GetRefundResult().Get().IsFailed(); });

    shoppe.MakePurchase(Request());
    DriveUntil([&] { return !shoppe.Broker().PurchaseId().empty(); });
    clock.Advance(kPurchaseTimeoutMs);
    Update();
    EXPECT_TRUE(shoppe.Broker().InProgress());  // exactly 50 s: not yet
    clock.Advance(1);
    Update();
    EXPECT_FALSE(shoppe.Broker().InProgress());
    EXPECT_EQ(ResultMessage(), kPurchaseTimedOut);
    EXPECT_EQ(shoppe.GetPurchaseResult().Get().GetFailure().GetCode(), kPurchaseTimedOutCode);
    EXPECT_EQ(shoppe.Broker().ProductId(), "PR");
    EXPECT_FALSE(shoppe.GetRefundResult().Get().IsFailed());  // untouched

    // The notification of the purchase given up still brings its outcome.
    topics.Notify(kCatalogTopic, "{\"purchaseId\":\"PU1\"}");
    DriveUntil([&] { return !shoppe.GetPurchaseResult().Get().IsFailed(); });
    EXPECT_EQ(S(shoppe.GetPurchaseResult().Get()->data.id), "PU1");
}

TEST_F(ShoppeTest, FailedPurchasesAndRefundsArePublished)
{
    shoppe.SetProductId("PR");
    DriveUntilRequests(kStorePath, 1);
    edge.Answer(kPurchasePath, 500, "down");
    edge.Answer(kRefundPath, 403, "no");
    shoppe.MakePurchase(Request());
    shoppe.MakeRefund(RefundRequest());
    DriveUntil([&] {
        return !shoppe.Broker().InProgress() && shoppe.GetRefundResult().Get().IsFailed() &&
               shoppe.GetRefundResult().Get().GetFailure().HasMessage();
    });
    EXPECT_NE(ResultMessage().find("500"), std::string::npos);
    EXPECT_EQ(shoppe.GetRefundResult().Get().GetFailure().GetCode(), 403);
    shoppe.MakePurchase(Request());  // the broker takes the next purchase
    EXPECT_TRUE(shoppe.Broker().InProgress());
}

}  // namespace
}  // namespace Vesk::ServicesAPI
