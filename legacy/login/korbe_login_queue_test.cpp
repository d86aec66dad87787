// The login queue's requests and the helpers they use: the answer classification (one table), the
// retry delay, the web-answer helpers and redaction, and one request and the bypass against the
// stand-in services over TLS.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "foundation/http/http_client.h"
#include "legacy/login/korbe_login_queue.h"
#include "legacy/login/random_backoff.h"
#include "legacy/login/testing/login_stand_in_services.h"
#include "test-support/test_ca.h"

namespace Vesk {
namespace {

using Testing::LoginStandInServices;
using Testing::MintJwt;

// ---- RandomBackoffDelay ----

TEST(RandomBackoffDelayTest, DrawsStayInTheirRange)
{
    struct Row {
        uint32_t attempt;
        int64_t base, maximum, low, high;
    };
    const Row rows[] = {
        {0, 2000, 30000, 2000, 2000},
        {1, 2000, 30000, 2000, 4000},
        {2, 2000, 30000, 2000, 8000},
        {4, 2000, 30000, 2000, 30000},
        {40, 2000, 30000, 2000, 30000},
        {0, 0, 30000, 1, 1},        // base 0 counts as 1
        {3, 0, 0, 1, 1},            // both 0
        {31, 1000, 256000, 1000, 256000},
        {40, 1, INT64_MAX, 1, int64_t{1} << 31},  // attempt 40 behaves as 31
        {5, 5000, 3000, 5000, 5000},  // an inverted range is clamped to the base
        {2, INT64_MAX / 2 + 1, INT64_MAX, INT64_MAX / 2 + 1, INT64_MAX},  // no overflow
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("attempt " + std::to_string(row.attempt) + " base " + std::to_string(row.base) + " maximum " +
                     std::to_string(row.maximum));
        for (int draw = 0; draw < 200; ++draw) {
            const int64_t delay = RandomBackoffDelay(row.attempt, row.base, row.maximum);
            ASSERT_GE(delay, row.low);
            ASSERT_LE(delay, row.high);
        }
    }
}

TEST(RandomBackoffDelayTest, SpreadsOverTheRangeAndIsSafeFromManyThreads)
{
    SeedRandomBackoff(0);  // 0 becomes 1: still a working generator
    std::set<int64_t> seen;
    for (int draw = 0; draw < 2000; ++draw)
        seen.insert(RandomBackoffDelay(1, 2000, 30000));
    EXPECT_GT(seen.size(), 500u);
    EXPECT_EQ(*seen.begin() < 2200, true);
    EXPECT_EQ(*seen.rbegin() > 3800, true);

    std::vector<std::thread> threads;
    std::atomic<int> outside{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int draw = 0; draw < 5000; ++draw) {
                const int64_t delay = RandomBackoffDelay(4, 2000, 30000);
                if (delay < 2000 || delay > 30000)
                    ++outside;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(outside, 0);
}

// ---- the answer table ----

struct AnswerRow {
    const char* name;
    LoginWebResult result;
    // Expected failure; an empty code means success.
    const char* errorCode;
    const char* messageId;
    std::string description;
    LoginState state;
    bool final;
};

void PrintTo(const AnswerRow& row, std::ostream* out)
{
    *out << row.name;
}

std::string Queue(const std::string& claims)
{
    return R"({"type":"QUEUE","token":")" + MintJwt(claims) + R"("})";
}

LoginWebResult Answer(int status, std::string body)
{
    LoginWebResult result;
    result.status = status;
    result.body = std::move(body);
    return result;
}

std::vector<AnswerRow> AnswerRows()
{
    LoginWebResult transport;
    transport.transportError = 7;
    transport.conversionError = -1;
    transport.errorText = "Couldn't connect to server";
    LoginWebResult unconverted = Answer(200, "x");
    unconverted.conversionError = 1;
    unconverted.errorText = "bad headers";
    unconverted.headers.emplace("a", "1");
    const std::string banned = R"({"errorCode":"Player Banned","restrictions":[{"type":"BAN"}]})";
    return {
        {"transport", transport, "VQE-3D599f7C", "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE",
         "Failed to connect to login queue", kLoginFailed, false},
        {"server error", Answer(503, "{}"), "VQE-90b754ea", "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE",
         "Login queue server error", kLoginFailed, false},
        {"busy", Answer(429, ""), "VQE-C6DEA586", "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE",
         "Login queue service is busy", kLoginFailed, false},
        {"blocked", Answer(451, ""), "VQE-6VOI234C", "IP_BLOCKED_FROM_LOGIN_QUEUE",
         "IP is blocked from aaccesing login queue", kLoginFailed, false},
        {"not taken over", unconverted, "VQE-8176FC9F", "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE",
         "Failed to deserialize login queue auth response. Deserializer error: 'bad headers', response code was 200, "
         "headers were '{\"a\":\"1\"}', body was '(redacted, 1 chars)'",
         kLoginFailed, false},
        {"not json", Answer(200, "<html>"), "VQE-5C102906", "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE",
         "Failed to deserialize login queue auth response. Deserializer error: 'Error: Invalid value. at offset 0.', "
         "response code was 200, headers were '{}', body was '(redacted, 6 chars)'",
         kLoginFailed, false},
        {"banned", Answer(400, banned), "VQE-14FA382C", "ACCOUNT_BANNED",
         "{\r\n\t\"restrictions\": [\r\n\t\t{\r\n\t\t\t\"type\": \"BAN\"\r\n\t\t}\r\n\t],\r\n\t\"version\": \"2\"\r\n}",
         kInvalidCredentials, true},
        {"restricted", Answer(400, R"({"errorCode":"Account restricted"})"), "VQE-63686174", "LOGIN-0026",
         "Account has been archived, deleted, or disabled.", kAccountArchived, true},
        {"locked in other case", Answer(400, R"({"errorCode":"account LOCKED"})"), "VQE-6D616769", "LOGIN-0025",
         "Account has been locked.", kAccountLocked, true},
        {"bad entity", Answer(400, R"({"errorCode":"BAD_ENTITY_PARAMETER","message":"bad jwt"})"), "VQE-18F2C92E",
         "INVALID_CREDENTIALS", "Token parsing error: 'bad jwt'", kInvalidCredentials, true},
        {"other 400", Answer(400, R"({"errorCode":"X","message":"why"})"), "VQE-51BFB1A6", "UNSPECIFIED_ERROR",
         "Unknown error from login queue. errorCode: 'X', message: 'why'", kLoginFailed, true},
        {"200 carrying httpStatus 400", Answer(200, R"({"httpStatus":400,"errorCode":"Account locked"})"),
         "VQE-6D616769", "LOGIN-0025", "Account has been locked.", kAccountLocked, true},
        {"queue without ticket", Answer(200, Queue(R"({"sub":"p","queuePos":1,"retryAfter":1,"waitTime":1})")),
         "VQE-884E7490", "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE", "Login queue QUEUE token is missing fields",
         kLoginFailed, false},
        {"other type", Answer(200, R"({"type":"WAIT","token":"x"})"), "VQE-653771B9",
         "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE", "Unexpected login queue response type WAIT", kLoginFailed, false},
        {"404 read as an answer", Answer(404, R"({"message":"no route"})"), "VQE-653771B9",
         "FAILED_TO_COMMUNICATE_WITH_LOGIN_QUEUE", "Unexpected login queue response type ", kLoginFailed, false},
        {"401 is final", Answer(401, R"({"type":"LOGIN"})"), "VQE-51BFB1A6", "UNSPECIFIED_ERROR",
         "Login queue refused the credentials with status 401", kLoginFailed, true},
        {"403 is final", Answer(403, ""), "VQE-51BFB1A6", "UNSPECIFIED_ERROR",
         "Login queue refused the credentials with status 403", kLoginFailed, true},
        {"login", Answer(200, R"({"type":"LOGIN","token":")" + MintJwt(R"({"sub":"puuid-7"})") + R"("})"), "", "", "",
         kLoginFailed, false},
        {"queue", Answer(200, Queue(R"({"sub":"puuid-7","queuePos":"42","retryAfter":-3,"waitTime":90.0,"ticketId":"17"})")),
         "", "", "", kLoginFailed, false},
    };
}

class LoginQueueAnswerTest : public ::testing::TestWithParam<AnswerRow> {};

TEST_P(LoginQueueAnswerTest, ClassifiesTheAnswer)
{
    const AnswerRow& row = GetParam();
    auto outcome = KorbeLoginQueue::Classify(row.result);
    if (std::string(row.errorCode).empty()) {
        ASSERT_FALSE(outcome.IsFailed()) << outcome.GetFailure().error.ToString();
        EXPECT_EQ(outcome->subject, "puuid-7");
        if (std::string(row.name) == "queue") {
            EXPECT_FALSE(outcome->isLogin);
            EXPECT_EQ(outcome->queuePos, 42u);  // texts are parsed
            EXPECT_EQ(outcome->retryAfter, -3);
            EXPECT_EQ(outcome->waitTime, 90u);
            EXPECT_EQ(outcome->ticketId, 17);
        } else {
            EXPECT_TRUE(outcome->isLogin);
            EXPECT_FALSE(outcome->token.empty());
        }
        return;
    }
    ASSERT_TRUE(outcome.IsFailed());
    const LoginQueueFailure& failure = outcome.GetFailure();
    EXPECT_EQ(failure.error.errorCode, row.errorCode);
    EXPECT_EQ(failure.error.messageId, row.messageId);
    EXPECT_EQ(failure.error.description, row.description);
    EXPECT_EQ(failure.state, row.state);
    EXPECT_EQ(failure.final, row.final);
}

INSTANTIATE_TEST_SUITE_P(AnswerTable, LoginQueueAnswerTest, ::testing::ValuesIn(AnswerRows()),
                         [](const ::testing::TestParamInfo<AnswerRow>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// ---- web answers and redaction ----

TEST(LoginWebTest, ConvertsOnlyJsonTextAnswersOfSuccess)
{
    struct Row {
        LoginWebResult result;
        std::string text;  // expected decoded text, or the failure message
        bool ok;
    };
    LoginWebResult noContent = Answer(204, "");
    LoginWebResult failedTransport;
    failedTransport.transportError = 28;
    failedTransport.conversionError = -1;
    failedTransport.errorText = "Timeout was reached";
    const Row rows[] = {
        {Answer(201, "\"ojst-\\\"quoted\\\"\""), "ojst-\"quoted\"", true},
        {Answer(200, R"({"token":"x"})"), "DESERIALIZATION_FAILURE", false},
        {Answer(200, "plain"), "DESERIALIZATION_FAILURE", false},
        {noContent, "CONTENT_RESPONSE_MISMATCH", false},
        {Answer(503, "\"x\""), "Request failed with status 503", false},
        {failedTransport, "Timeout was reached", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result.body);
        auto text = ConvertWebResultToText(row.result);
        ASSERT_EQ(text.HasValue(), row.ok);
        EXPECT_EQ(row.ok ? *text : std::string(text.GetFailure().GetMessage()), row.text);
    }
}

TEST(LoginWebTest, DescribesAndRedacts)
{
    LoginWebResult result = Answer(503, "busy");
    result.headers.emplace("x-b", "1");
    result.headers.emplace("x-a", "first");
    result.headers.emplace("x-a", "last");
    EXPECT_EQ(DescribeWebResult(result),
              "response code was 503, headers were '{\"x-a\":\"last\",\"x-b\":\"1\"}', body was 'busy'");

    const std::string token = MintJwt(R"({"sub":"secret-subject"})");
    const std::string redacted = RedactSecret(token);
    EXPECT_EQ(redacted.find(token.substr(0, 10)), std::string::npos);
    EXPECT_EQ(redacted, "(redacted, " + std::to_string(token.size()) + " chars, ends '" + token.substr(token.size() - 4) + "')");
    EXPECT_EQ(RedactSecret("short"), "(redacted, 5 chars)");
    EXPECT_EQ(RedactSecret(""), "(empty)");
}

// ---- requests against the stand-in services ----

class LoginQueueRequestTest : public ::testing::Test {
protected:
    static HttpClientOptions TrustTestCa()
    {
        HttpClientOptions options;
        options.trustedCertificatesPem = Vesk::Testing::TestCertificateAuthority::Shared().CertificatePem();
        return options;
    }
    LoginStandInServices services;
    HttpClient http{TrustTestCa()};
    HttpClientLoginOwner owner{http};
};

TEST_F(LoginQueueRequestTest, SendsTheBodyAndHeadersTheQueueExpects)
{
    const std::string queueToken = MintJwt(R"({"sub":"p","queuePos":3,"retryAfter":1,"waitTime":9,"ticketId":5})");
    services.Script(LoginStandInServices::QueuePath(), {{200, R"({"type":"QUEUE","token":")" + queueToken + "\"}"}});
    KorbeLoginQueue queue(owner, services.BaseUrl() + LoginStandInServices::QueuePath(), "access-1", "userinfo-1");

    auto first = queue.Request("entitled", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(first.HasValue()) << first.GetFailure().error.ToString();
    EXPECT_EQ(first->queuePos, 3u);
    auto second = queue.Request("entitled", std::string(), queueToken, std::string("access-2"));
    ASSERT_TRUE(second.HasValue());

    const auto requests = services.Requests(LoginStandInServices::QueuePath());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer access-1");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"clientName":"zjq","entitlements":"entitled","userinfo":"userinfo-1"})");
    EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer access-2");
    EXPECT_EQ(requests[1].body, R"({"bypassToken":"","clientName":"zjq","entitlements":"entitled","queueToken":")" +
                                    queueToken + R"(","userinfo":"userinfo-1"})");
    EXPECT_EQ(queue.AccessToken(), "access-2");
}

TEST_F(LoginQueueRequestTest, TakesABypassTokenOnlyFromASuccessfulJwtAnswer)
{
    const std::string jwt = MintJwt(R"({"sub":"bypass"})");
    struct Row {
        const char* name;
        int status;
        std::string body;
        bool expectToken;
    };
    const Row rows[] = {
        {"jwt", 200, jwt, true},
        {"html page", 200, "<html><body>Not here</body></html>", false},
        {"jwt in a refusal", 403, jwt, false},
        {"jwt in a server error", 500, jwt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        services.Script(LoginStandInServices::BypassPath(), {{row.status, row.body}});
        KorbeBypassClient bypass(owner, services.BaseUrl() + LoginStandInServices::BypassPath(), "access-1");
        const auto token = bypass.GetBypassToken();
        EXPECT_EQ(token.has_value(), row.expectToken);
        EXPECT_EQ(token.value_or(jwt), jwt);
    }
    const auto requests = services.Requests(LoginStandInServices::BypassPath());
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].headers.at("accept"), "text/html");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer access-1");

    // No service at all: no token, and no wait beyond the failed connect.
    KorbeBypassClient nowhere(owner, "https://127.0.0.1:1/bypass", "access-1");
    EXPECT_FALSE(nowhere.GetBypassToken().has_value());
}

}  // namespace
}  // namespace Vesk
