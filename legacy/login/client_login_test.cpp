// The whole client login against stand-ins on 127.0.0.1: the login-queue, bypass and session-token
// services over HTTPS and the legacy data service over RTMP with TLS, all trusting the test
// authority. The owner's clock and sleep are simulated, so the queue's waits and back-offs take no
// real time.
#include <gtest/gtest.h>

#include <cstdarg>
#include <future>
#include <memory>
#include <mutex>

#include "foundation/http/http_client.h"
#include "foundation/log_message.h"
#include "legacy/flex/testing/flex_stand_in_service.h"
#include "legacy/login/client_login.h"
#include "legacy/login/testing/login_stand_in_services.h"
#include "remoting/formats/json_conversion.h"
#include "test-support/test_ca.h"
#include "test-support/wait.h"

namespace Vesk {
namespace {

using RTMP::Testing::FlexStandInService;
using Testing::LoginStandInServices;
using Testing::MintJwt;
using Testing::StandInAnswer;

const std::string kAccessToken = "access-token-secret-0123456789";
const std::string kUserInfo = "userinfo-jwe-secret-0123456789";
const std::string kEntitlements = "entitlements-secret-0123456789";
const std::string kOjst = "ojst-secret-token-0123456789";
const std::string kSipt = "sipt-secret-token-0123456789";

std::string IdToken(const std::string& product = R"([{"uname":"user-7","cuid":7,"cpid":"NA1"}])")
{
    return MintJwt(R"({"sub":"puuid-7","iat":1700000000,"exp":1700003600,"qzv":)" + product + "}");
}
std::string QueueToken(int position, int wait, int retryAfter)
{
    return MintJwt(R"({"sub":"puuid-7","queuePos":)" + std::to_string(position) + R"(,"waitTime":)" +
                   std::to_string(wait) + R"(,"retryAfter":)" + std::to_string(retryAfter) + R"(,"ticketId":99})");
}
const std::string kLoginToken = MintJwt(R"({"sub":"puuid-7","kind":"login"})");
const std::string kQueueToken1 = QueueToken(40, 120, 2);
const std::string kQueueToken2 = QueueToken(12, 30, 0);
const std::string kBypassToken = MintJwt(R"({"sub":"puuid-7","kind":"bypass"})");

StandInAnswer QueueAnswer(const std::string& token)
{
    return {200, R"({"type":"QUEUE","token":")" + token + "\"}"};
}
StandInAnswer LoginAnswer()
{
    return {200, R"({"type":"LOGIN","token":")" + kLoginToken + "\"}"};
}

// Every log line with its level.
class LevelLog {
public:
    LevelLog()
    {
        std::lock_guard guard(Lock());
        Lines().clear();
        SetLogWriter(&LevelLog::Write);
    }
    ~LevelLog() { SetLogWriter(nullptr); }
    std::vector<std::pair<uint32_t, std::string>> Take()
    {
        std::lock_guard guard(Lock());
        return Lines();
    }
    bool Contains(const std::string& fragment)
    {
        for (const auto& [level, line] : Take())
            if (line.find(fragment) != std::string::npos)
                return true;
        return false;
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::pair<uint32_t, std::string>>& Lines()
    {
        static std::vector<std::pair<uint32_t, std::string>> lines;
        return lines;
    }
    static void Write(uint32_t level, uint64_t, const char* format, va_list args)
    {
        va_list copy;
        va_copy(copy, args);
        const int size = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string line(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        std::vsnprintf(line.data(), line.size() + 1, format, args);
        std::lock_guard guard(Lock());
        Lines().emplace_back(level, std::move(line));
    }
};

// The owner: real web requests through the HttpClient, a simulated clock and sleep, and a record
// of the tracing calls.
class TestOwner : public HttpClientLoginOwner {
public:
    using HttpClientLoginOwner::HttpClientLoginOwner;

    LoginWebResult SendWebRequest(const LoginWebRequest& request) override
    {
        if (beforeSend)
            beforeSend(request);
        return HttpClientLoginOwner::SendWebRequest(request);
    }
    void Sleep(std::chrono::milliseconds time) override
    {
        now += time;
        ++sleeps;
        if (onSleep)
            onSleep(sleeps);
    }
    std::chrono::steady_clock::time_point Now() override { return now; }
    void BeginTimeSeriesEvent(const std::string& name) override { steps.push_back("+" + name); }
    void EndTimeSeriesEvent(const std::string& name, const char* suffix) override
    {
        steps.push_back("-" + name + " " + suffix);
    }
    void TraceCriticalFlowEvent(const std::string& eventId, bool succeeded, const std::string&) override
    {
        flows.push_back(eventId + (succeeded ? " ok" : " failed"));
    }
    void ReportError(const std::string& milestone, const std::string& code, const std::string& text) override
    {
        reports.push_back(milestone + " " + code + " " + text);
    }

    std::function<void(const LoginWebRequest&)> beforeSend;
    std::function<void(int sleeps)> onSleep;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    int sleeps = 0;
    std::vector<std::string> steps, flows, reports;
};

HttpClientOptions TrustTestCa()
{
    HttpClientOptions options;
    options.trustedCertificatesPem = Vesk::Testing::TestCertificateAuthority::Shared().CertificatePem();
    return options;
}

class ClientLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        web.Script(LoginStandInServices::QueuePath(),
                   {QueueAnswer(kQueueToken1), QueueAnswer(kQueueToken2), LoginAnswer()});
        web.Script(LoginStandInServices::BypassPath(), {{200, "<html>no bypass</html>"}});
        web.Script(LoginStandInServices::SessionPath(), {{201, "\"" + kOjst + "\""}});
        web.Script(LoginStandInServices::SiptPath(), {{200, "\"" + kSipt + "\""}});
    }

    struct Options {
        std::string idToken = IdToken();
        int32_t credentialType = 1;
        std::optional<std::string> userInfo = kUserInfo;
    };
    std::unique_ptr<ClientLogin> Make(const Options& options)
    {
        const auto urls = MakeClientLoginEndpoints(web.BaseUrl(), LoginStandInServices::kRegion);
        auto made = std::make_unique<ClientLogin>(
            urls.loginQueueUrl, urls.bypassUrl, urls.sessionCreateUrl, urls.sessionIpTokenUrl, "localhost",
            rtmp.Port(), 500, 3600, true, rtmp.Server().TrustedCertificates(), kAccessToken, options.credentialType,
            [this] { ++sessionChanged; }, [this] { queueStates.push_back(login->GetLoginQueueState()); }, owner,
            "en_US", options.userInfo, options.idToken, kEntitlements, "puuid-from-owner",
            JQZXSessionSettings{"login.example.test", false, std::chrono::seconds(5)});
        return made;
    }
    void MakeLogin(const Options& options) { login = Make(options); }
    void MakeLogin() { login = Make(Options()); }

    // The queue states seen by the callback, as "position/wait" or "none".
    std::vector<std::string> QueueStates() const
    {
        std::vector<std::string> seen;
        for (const auto& state : queueStates)
            seen.push_back(state ? std::to_string(state->estimatedPositionInQueue) + "/" +
                                       std::to_string(state->approximateWaitTimeSeconds.value_or(0)) + "/" +
                                       std::to_string(state->maxDisplayedPosition.value_or(0))
                                 : "none");
        return seen;
    }

    LevelLog log;
    FlexStandInService rtmp;
    LoginStandInServices web;
    HttpClient http{TrustTestCa()};
    TestOwner owner{http};
    std::unique_ptr<ClientLogin> login;
    int sessionChanged = 0;
    std::vector<std::optional<LoginQueueState>> queueStates;
};

TEST_F(ClientLoginTest, LogsInThroughTheQueueAndEndsOnAKickWithTheSessionToken)
{
    MakeLogin();
    std::vector<std::string> statesAtRequests;
    owner.beforeSend = [&](const LoginWebRequest& request) {
        statesAtRequests.push_back(request.url.substr(request.url.find('/', 8)) + " " +
                                   ClientLogin::GetStateName(login->GetState()));
    };
    EXPECT_STREQ(ClientLogin::GetStateName(login->GetState()), "kUnauthenticated");
    const auto started = owner.now;

    // While the flow sleeps, another thread reads the login at once: no lock spans the wait.
    std::optional<LoginState> stateFromElsewhere;
    owner.onSleep = [&](int sleeps) {
        if (sleeps != 1)
            return;
        auto read = std::async(std::launch::async, [&] { return login->GetState(); });
        if (read.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            stateFromElsewhere = read.get();
    };
    auto queued = login->LoginQueue(true);
    ASSERT_TRUE(queued.HasValue()) << queued.GetFailure().ToString();
    EXPECT_EQ(stateFromElsewhere, kAuthQueued);
    owner.onSleep = nullptr;
    EXPECT_EQ(login->GetState(), kAuthenticated);
    EXPECT_EQ(statesAtRequests, (std::vector<std::string>{
                                    LoginStandInServices::QueuePath() + " kAuthenticating",
                                    LoginStandInServices::BypassPath() + " kAuthenticating",
                                    LoginStandInServices::QueuePath() + " kAuthQueued",
                                    LoginStandInServices::QueuePath() + " kAuthQueued",
                                    LoginStandInServices::SessionPath() + " kAuthQueued",
                                    LoginStandInServices::SiptPath() + " kAuthQueued",
                                }));
    // The positions of the registration and of the first poll, then none once the loop ended.
    EXPECT_EQ(QueueStates(), (std::vector<std::string>{"40/120/500", "12/30/500", "none"}));
    EXPECT_EQ(sessionChanged, 1);
    // The first poll follows the registration at once; a retryAfter of 0 waits one second.
    EXPECT_EQ(owner.now - started, std::chrono::seconds(1));
    EXPECT_FALSE(log.Contains("Login queue position 40"));
    EXPECT_TRUE(log.Contains("Login queue position 12 estimated wait time 30, retrying in 1 secs"));

    // What the claims and the services gave.
    EXPECT_EQ(login->GetPuuid(), "puuid-7");
    EXPECT_EQ(login->GetUserName(), "user-7");
    EXPECT_EQ(login->GetAccountId(), 7);
    EXPECT_EQ(login->GetPlatformId(), "na1");
    EXPECT_EQ(login->GetLoginToken(), kLoginToken);
    EXPECT_EQ(login->GetPlatformSessionToken(), kOjst);
    EXPECT_EQ(login->GetSessionIpToken(), kSipt);

    // The polls carried the queue token of the answer before and an empty bypass token (the bypass
    // answer was a page, not a token); the session services got the login token and the OJST.
    const auto queue = web.Requests(LoginStandInServices::QueuePath());
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].body.find("bypassToken"), std::string::npos);
    EXPECT_NE(queue[1].body.find(R"("bypassToken":"","clientName":"zjq")"), std::string::npos);
    EXPECT_NE(queue[1].body.find(R"("queueToken":")" + kQueueToken1 + "\""), std::string::npos);
    EXPECT_NE(queue[2].body.find(R"("queueToken":")" + kQueueToken2 + "\""), std::string::npos);
    const auto session = web.Requests(LoginStandInServices::SessionPath());
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].headers.at("authorization"), "Bearer " + kLoginToken);
    EXPECT_EQ(session[0].body, R"({"claims":{"cname":"zjq"},"product":"qzv","puuid":"puuid-7","region":"na1"})");
    const auto sipt = web.Requests(LoginStandInServices::SiptPath());
    ASSERT_EQ(sipt.size(), 1u);
    EXPECT_EQ(sipt[0].method, "GET");
    EXPECT_EQ(sipt[0].headers.at("authorization"), "Bearer " + kOjst);
    EXPECT_EQ(owner.steps, (std::vector<std::string>{
                               "+qzv-login-request-login-queue-registration",
                               "-qzv-login-request-login-queue-registration success_queue",
                               "+qzv-login-flow-login-queue-loop",
                               "+qzv-login-request-bypass-token",
                               "-qzv-login-request-bypass-token fail",
                               "+qzv-login-request-login-queue-poll",
                               "-qzv-login-request-login-queue-poll success_queue",
                               "+qzv-login-request-login-queue-poll",
                               "-qzv-login-request-login-queue-poll success",
                               "-qzv-login-flow-login-queue-loop success",
                               "+qzv-login-request-create-session",
                               "-qzv-login-request-create-session success",
                               "+qzv-login-request-get-session-ip-token",
                               "-qzv-login-request-get-session-ip-token success",
                           }));

    // The session: the login command carries the tokens, the data packet arrives as JSON.
    owner.steps.clear();
    auto loggedIn = login->Login(nullptr);
    ASSERT_TRUE(loggedIn.HasValue()) << loggedIn.GetFailure().ToString();
    EXPECT_EQ(login->GetState(), kSessionOkay);
    EXPECT_EQ(BindingPropertyToJson(login->GetLoginDataPacket()), R"({"coins":450.0,"platformId":"NA1"})");
    EXPECT_EQ(login->GetPlatformId(), "NA1");
    EXPECT_EQ(login->GetSessionPassword(), "password-7");
    EXPECT_EQ(login->GetSessionToken(), "product-session-7");
    EXPECT_TRUE(login->GetLogoutOnTokenRefreshFailure());
    EXPECT_EQ(owner.steps, (std::vector<std::string>{"+qzv-login-request-initialize-jqzx",
                                                     "-qzv-login-request-initialize-jqzx success"}));
    EXPECT_EQ(owner.flows, (std::vector<std::string>{"BE_JQZX_CONNECT ok", "BE_LOGIN_DATA_PACKET ok"}));
    const auto credentials = rtmp.Messages().at(0).AsObject()->GetMember("body").AsArray()->dense.at(0).AsObject();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(*credentials->GetMember("username").AsString(), "user-7");
    EXPECT_EQ(*credentials->GetMember("partnerCredentials").AsString(), kAccessToken);
    EXPECT_EQ(*credentials->GetMember("userInfoTokenJwe").AsString(), kUserInfo);
    EXPECT_EQ(*credentials->GetMember("ombrelSessionToken").AsString(), kOjst);
    EXPECT_EQ(*credentials->GetMember("sessionIpToken").AsString(), kSipt);
    EXPECT_EQ(rtmp.Subscriptions().back(), "subscribe bc bc-7");

    login->ClearNameChangeFlag();
    EXPECT_EQ(BindingPropertyToJson(login->GetLoginDataPacket()),
              R"({"allSummonerData":{"summoner":{"nameChangeFlag":false}},"coins":450.0,"platformId":"NA1"})");

    // Kicks: another class, another token, then the right one (only that logs out).
    auto kick = [&](const std::string& className, const std::string& token) {
        AMF::Amf3Item arguments = AMF::MakeAmf3Array(2);
        arguments.AsArray()->dense = {AMF::MakeAmf3String(className), AMF::MakeAmf3String(token)};
        auto sent = login->Session().Invoke("gameService", "kickTyped", arguments, nullptr, nullptr);
        ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        ASSERT_TRUE(sent.get().success);
    };
    int seenOnCn = 0;
    login->Session().AddCnHandler([&](RTMP::MessageReceivedEventArgs) { ++seenOnCn; });
    kick("viv.izururari.vuvuzazu.messaging.OtherNotification", FlexStandInService::kSessionToken);
    kick(ClientLogin::kKickNotificationClass, "someone-elses-token");
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] {
        login->Session().Pump();
        return seenOnCn >= 2;
    }));
    EXPECT_EQ(login->GetState(), kSessionOkay);
    EXPECT_FALSE(login->Session().HasDisconnected());

    kick(ClientLogin::kKickNotificationClass, FlexStandInService::kSessionToken);
    ASSERT_TRUE(Vesk::Testing::WaitFor([&] {
        login->Session().Pump();
        return login->GetState() == kLoggedOut;
    }));
    EXPECT_TRUE(login->IsFailedState());
    EXPECT_EQ(login->GetLastError()->ToString(), "VQE-C17DA63E - LOGGED_IN_ELSEWHERE - Account logged elsewhere");
    EXPECT_EQ(sessionChanged, 2);
    EXPECT_TRUE(login->Session().HasDisconnected());

    // The owner reconnects with the kept credentials; the data packet is not fetched again.
    const size_t messagesBefore = rtmp.Messages().size();
    auto reconnected = login->Reconnect();
    ASSERT_TRUE(reconnected.HasValue()) << reconnected.GetFailure().ToString();
    EXPECT_EQ(login->GetState(), kSessionOkay);
    EXPECT_FALSE(login->GetLastError().has_value());
    for (size_t i = messagesBefore; i < rtmp.Messages().size(); ++i) {
        EXPECT_NE(rtmp.Messages()[i].AsObject()->GetMember("operation").GetType(), AMF::Amf3Type::String);
    }

    // No secret in clear in any log line.
    login.reset();
    for (const auto& [level, line] : log.Take())
        for (const std::string& secret : {kAccessToken, kUserInfo, kEntitlements, kOjst, kSipt, kLoginToken, kQueueToken1,
                                          kQueueToken2, IdToken(), std::string(FlexStandInService::kSessionToken)})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(ClientLoginTest, CancellationIsNoticedAtEveryWait)
{
    struct Row {
        const char* name;
        std::vector<StandInAnswer> queue;
        // When to cancel: before the flow, before the request to a path, or at the n-th sleep.
        bool atEntry;
        std::string beforePath;
        int atSleep;
        const char* errorCode;
        std::string lastStep;
        int sessionChanged;
    };
    const std::vector<StandInAnswer> queueTwice = {QueueAnswer(kQueueToken1), QueueAnswer(kQueueToken2), LoginAnswer()};
    const Row rows[] = {
        {"at the entry", queueTwice, true, "", 0, "VQE-4874ED11", "", 0},
        {"in the registration back-off", {{503, "{}"}, LoginAnswer()}, false, "", 5, "VQE-4874ED12",
         "-qzv-login-request-login-queue-registration fail_cancel", 0},
        {"at the start of the poll loop", queueTwice, false, LoginStandInServices::BypassPath(), 0, "VQE-4874ED16",
         "-qzv-login-request-bypass-token fail", 1},
        {"in the wait between polls", queueTwice, false, "", 50, "VQE-4874ED16",
         "-qzv-login-request-login-queue-poll fail_cancel", 1},
        {"after a failed poll", {QueueAnswer(kQueueToken1), {503, "{}"}}, false, "poll", 0, "VQE-4874ED16",
         "-qzv-login-request-login-queue-poll fail", 1},
        {"in the back-off after a failed poll", {QueueAnswer(kQueueToken1), {503, "{}"}}, false, "", 1, "VQE-4874ED16",
         "-qzv-login-request-login-queue-poll fail", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web.Script(LoginStandInServices::QueuePath(), row.queue);
        sessionChanged = 0;
        queueStates.clear();
        owner.steps.clear();
        owner.sleeps = 0;
        MakeLogin();
        int queueRequests = 0;
        owner.beforeSend = [&](const LoginWebRequest& request) {
            const bool isQueue = request.url.find("login-queue") != std::string::npos;
            queueRequests += isQueue ? 1 : 0;
            if ((!row.beforePath.empty() && request.url.find(row.beforePath) != std::string::npos) ||
                (row.beforePath == "poll" && isQueue && queueRequests == 2))
                login->Cancel();
        };
        owner.onSleep = [&](int sleeps) {
            if (sleeps == row.atSleep)
                login->Cancel();
        };
        if (row.atEntry)
            login->Cancel();
        auto result = login->LoginQueue(true);
        ASSERT_TRUE(result.IsFailed());
        EXPECT_EQ(result.GetFailure().ToString(), std::string(row.errorCode) + " - LOGIN_CANCELED - Login was canceled");
        EXPECT_EQ(login->GetState(), kCancelled);
        EXPECT_EQ(login->GetLastError()->errorCode, row.errorCode);
        EXPECT_EQ(sessionChanged, row.sessionChanged);
        EXPECT_FALSE(login->GetLoginQueueState().has_value());
        if (!row.lastStep.empty()) {
            const auto& steps = owner.steps;
            EXPECT_NE(std::find(steps.begin(), steps.end(), row.lastStep), steps.end());
        }
        // No request after the cancel: the session services were never asked.
        EXPECT_TRUE(web.Requests(LoginStandInServices::SessionPath()).empty());
        if (row.sessionChanged) {
            EXPECT_EQ(QueueStates().back(), "none");
        }
        owner.beforeSend = nullptr;
        owner.onSleep = nullptr;
        login.reset();
    }
}

TEST_F(ClientLoginTest, RegistrationRetriesUntilTheWindowClosesButNotAfterAFinalAnswer)
{
    struct Row {
        const char* name;
        std::vector<StandInAnswer> queue;
        bool firstLogin;
        const char* errorCode;  // empty: success
        LoginState state;
        size_t minRequests, maxRequests;
    };
    const Row rows[] = {
        {"server error, then admitted", {{503, "{}"}, {429, ""}, LoginAnswer()}, true, "", kAuthenticated, 3, 3},
        {"server errors until the short window closes", {{503, "{}"}}, true, "VQE-90b754ea", kLoginFailed, 3, 9},
        {"server errors until the long window closes", {{503, "{}"}}, false, "VQE-90b754ea", kLoginFailed, 5, 40},
        {"unauthorised is final", {{401, "{}"}}, true, "VQE-51BFB1A6", kLoginFailed, 1, 1},
        {"locked is final", {{400, R"({"errorCode":"Account locked"})"}}, true, "VQE-6D616769", kAccountLocked, 1, 1},
        {"missing claims are retried", {QueueAnswer(MintJwt(R"({"sub":"p","queuePos":1})")), LoginAnswer()}, true, "",
         kAuthenticated, 2, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web.Script(LoginStandInServices::QueuePath(), row.queue);
        const size_t before = web.Requests(LoginStandInServices::QueuePath()).size();
        const auto started = owner.now;
        sessionChanged = 0;
        queueStates.clear();
        owner.steps.clear();
        MakeLogin();
        auto result = login->LoginQueue(row.firstLogin);
        const size_t requests = web.Requests(LoginStandInServices::QueuePath()).size() - before;
        EXPECT_GE(requests, row.minRequests);
        EXPECT_LE(requests, row.maxRequests);
        EXPECT_EQ(login->GetState(), row.state);
        if (std::string(row.errorCode).empty()) {
            ASSERT_TRUE(result.HasValue()) << result.GetFailure().ToString();
            // Admitted at registration: no bypass, no polls, no queue state, no session callback.
            EXPECT_EQ(login->GetLoginToken(), kLoginToken);
            EXPECT_EQ(owner.steps.at(1), "-qzv-login-request-login-queue-registration success_login");
            EXPECT_TRUE(queueStates.empty());
            EXPECT_EQ(sessionChanged, 0);
        } else {
            ASSERT_TRUE(result.IsFailed());
            EXPECT_EQ(result.GetFailure().errorCode, row.errorCode);
            EXPECT_EQ(owner.steps.back(), "-qzv-login-request-login-queue-registration fail_response");
            if (row.maxRequests > 1) {
                EXPECT_GE(owner.now - started, row.firstLogin ? ClientLogin::kShortRegistrationWindow
                                                              : ClientLogin::kLongRegistrationWindow);
            }
        }
        login.reset();
    }
    EXPECT_TRUE(web.Requests(LoginStandInServices::BypassPath()).empty());
}

TEST_F(ClientLoginTest, PollFailuresBackOffAndTheFourthEndsTheLoop)
{
    struct Row {
        const char* name;
        std::vector<StandInAnswer> queue;
        const char* errorCode;  // empty: success
        size_t polls;
    };
    const Row rows[] = {
        {"three failures forgiven", {QueueAnswer(kQueueToken1), {503, "{}"}, {500, "{}"}, {502, ""}, LoginAnswer()}, "",
         4},
        {"the fourth failure ends it", {QueueAnswer(kQueueToken1), {503, "{}"}}, "VQE-90b754ea", 4},
        {"a refusal ends it at once", {QueueAnswer(kQueueToken1), {403, ""}}, "VQE-51BFB1A6", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web.Script(LoginStandInServices::QueuePath(), row.queue);
        const size_t before = web.Requests(LoginStandInServices::QueuePath()).size();
        sessionChanged = 0;
        MakeLogin();
        std::vector<std::chrono::steady_clock::time_point> pollTimes;
        owner.beforeSend = [&](const LoginWebRequest& request) {
            if (request.url.find("login-queue") != std::string::npos)
                pollTimes.push_back(owner.now);
        };
        auto result = login->LoginQueue(true);
        EXPECT_EQ(web.Requests(LoginStandInServices::QueuePath()).size() - before, row.polls + 1);
        EXPECT_EQ(sessionChanged, 1);
        if (std::string(row.errorCode).empty()) {
            EXPECT_TRUE(result.HasValue());
        } else {
            ASSERT_TRUE(result.IsFailed());
            EXPECT_EQ(result.GetFailure().errorCode, row.errorCode);
            EXPECT_EQ(login->GetLastError()->errorCode, row.errorCode);
        }
        // After each failed poll the next one waits at least the back-off base.
        for (size_t i = 2; i < pollTimes.size(); ++i) {
            EXPECT_GE(pollTimes[i] - pollTimes[i - 1], std::chrono::milliseconds(2000)) << i;
        }
        owner.beforeSend = nullptr;
        login.reset();
    }
}

TEST_F(ClientLoginTest, BypassTokenGoesWithEveryPoll)
{
    web.Script(LoginStandInServices::BypassPath(), {{200, kBypassToken}});
    MakeLogin();
    login->SetUpdatedAccessToken("access-token-updated-0123456789");
    ASSERT_TRUE(login->LoginQueue(false).HasValue());
    const auto queue = web.Requests(LoginStandInServices::QueuePath());
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue[0].headers.at("authorization"), "Bearer " + kAccessToken);
    for (size_t i = 1; i < queue.size(); ++i) {
        EXPECT_NE(queue[i].body.find(R"("bypassToken":")" + kBypassToken + "\""), std::string::npos);
        EXPECT_EQ(queue[i].headers.at("authorization"), "Bearer access-token-updated-0123456789");
    }
    EXPECT_EQ(web.Requests(LoginStandInServices::BypassPath()).at(0).headers.at("authorization"), "Bearer " + kAccessToken);
    EXPECT_TRUE(log.Contains(" (updated)"));
    EXPECT_FALSE(log.Contains(kBypassToken));
}

TEST_F(ClientLoginTest, SessionTokenFailuresEndTheFlowWithTheStatus)
{
    struct Row {
        const char* name;
        StandInAnswer session, sipt;
        std::string returned, stored;
    };
    const Row rows[] = {
        {"session answer is an object", {200, R"({"token":"x"})"}, {200, "\"" + kSipt + "\""},
         "VQE-90B754EA - FAILED_TO_COMMUNICATE_WITH_SESSION_SERVICE - Session service error: 200",
         "VQE-90B754EA - FAILED_TO_COMMUNICATE_WITH_SESSION_SERVICE - Session service error"},
        {"session service without content", {204, ""}, {200, "\"" + kSipt + "\""},
         "VQE-90B754EA - FAILED_TO_COMMUNICATE_WITH_SESSION_SERVICE - Session service error: 204",
         "VQE-90B754EA - FAILED_TO_COMMUNICATE_WITH_SESSION_SERVICE - Session service error"},
        {"session IP token service unavailable",
         {201, "\"" + kOjst + "\""},
         {503, "{\"echo\":\"" + kOjst + "\"}", {{"x-vesk-error-type", "quota"}}},
         "VQE-950D4959 - FAILED_TO_COMMUNICATE_WITH_SESSION_IP_TOKEN_SERVICE - Session Ip Token service error: 503",
         "VQE-950D4959 - FAILED_TO_COMMUNICATE_WITH_SESSION_IP_TOKEN_SERVICE - Session Ip Token service error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web.Script(LoginStandInServices::QueuePath(), {LoginAnswer()});
        web.Script(LoginStandInServices::SessionPath(), {row.session});
        web.Script(LoginStandInServices::SiptPath(), {row.sipt});
        MakeLogin();
        auto result = login->LoginQueue(true);
        ASSERT_TRUE(result.IsFailed());
        EXPECT_EQ(result.GetFailure().ToString(), row.returned);
        EXPECT_EQ(login->GetLastError()->ToString(), row.stored);
        EXPECT_EQ(login->GetState(), kLoginFailed);
        login.reset();
    }
    EXPECT_TRUE(log.Contains("SessionIpToken (SIPT): Failure x-vesk-error-type: quota"));
    EXPECT_TRUE(log.Contains("SessionIpToken (SIPT): Failure message: '', Body: '(redacted"));
    EXPECT_FALSE(log.Contains(kOjst));
}

TEST_F(ClientLoginTest, EntryChecksAndIdTokenClaims)
{
    struct Row {
        const char* name;
        Options options;
        std::string error;
        size_t queueRequests;
    };
    Options wrongType;
    wrongType.credentialType = 2;
    Options noUserInfo;
    noUserInfo.userInfo.reset();
    Options twoProducts;
    twoProducts.idToken = IdToken(R"([{"uname":"a","cuid":1,"cpid":"NA1"},{"uname":"b","cuid":2,"cpid":"EUW1"}])");
    Options textAccount;
    textAccount.idToken = IdToken(R"([{"uname":"a","cuid":"7","cpid":"NA1"}])");
    Options notAToken;
    notAToken.idToken = "not-a-token";
    const Row rows[] = {
        {"credential type", wrongType,
         "VQE-4B227B1E - FAILED_TO_COMMUNICATE_WITH_VXJ - LOGIN_QUEUE_INVALID_CREDENTIAL_TYPE", 0},
        {"no user-info token", noUserInfo, "VQE-14893C68 - FAILED_TO_COMMUNICATE_WITH_VXJ - LOGIN_QUEUE_USERINFO_MISSING",
         0},
        {"two products", twoProducts, "VQE-7FD7BA4B - UNSPECIFIED_ERROR - ID_TOKEN_INVALID_FORMAT", 1},
        {"account as text", textAccount, "VQE-7FD7BA4B - UNSPECIFIED_ERROR - ID_TOKEN_INVALID_FORMAT", 1},
        {"not a token", notAToken, "VQE-7FD7BA4B - UNSPECIFIED_ERROR - ID_TOKEN_INVALID_FORMAT", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        web.Script(LoginStandInServices::QueuePath(), {LoginAnswer()});
        const size_t before = web.Requests(LoginStandInServices::QueuePath()).size();
        owner.steps.clear();
        MakeLogin(row.options);
        auto result = login->LoginQueue(true);
        ASSERT_TRUE(result.IsFailed());
        EXPECT_EQ(result.GetFailure().ToString(), row.error);
        EXPECT_EQ(login->GetState(), kLoginFailed);
        EXPECT_EQ(web.Requests(LoginStandInServices::QueuePath()).size() - before, row.queueRequests);
        if (row.queueRequests) {
            EXPECT_EQ(owner.steps.back(), "-qzv-login-request-login-queue-registration fail_puuid");
        }
        if (std::string(row.name) == "two products") {
            EXPECT_EQ(login->GetUserName(), "");
        }
        login.reset();
    }
    EXPECT_TRUE(log.Contains("GetPropertyValueOrDefault: failed due to type constraints: key cuid type is not correct:"));
    EXPECT_TRUE(log.Contains("VQE-C0EB872F Login failed because we couldn't process the id-token: (redacted"));
}

TEST_F(ClientLoginTest, SessionFailuresAreStoredAndReported)
{
    struct Row {
        const char* name;
        std::string user;
        bool refuseConnect;
        std::string error;
        std::string report;
    };
    const Row rows[] = {
        {"connect refused", "user-7", true, "VQE-4FBFEF56 - CONNECT_COMMAND_FAILED - Connect command refused",
         "BE_JQZX_CONNECT VQE-A42A0AE4 (CONNECT_COMMAND_FAILED) Connect command refused"},
        {"login refused", "refused", false,
         "VQE-4FBFEF56 - UNSPECIFIED_ERROR - Login command result did not have a root cause",
         "BE_JQZX_CONNECT VQE-A42A0AE4 (UNSPECIFIED_ERROR) Login command result did not have a root cause"},
        {"login refused with a cause", "locked", false, "VQE-4FBFEF56 -  - rootCause Error from platform",
         "BE_JQZX_CONNECT VQE-C62DF83C () rootCause Error from platform, detail: {"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlexStandInService::Behaviour behaviour;
        behaviour.refuseConnect = row.refuseConnect;
        rtmp.SetBehaviour(behaviour);
        owner.steps.clear();
        owner.reports.clear();
        owner.flows.clear();
        web.Script(LoginStandInServices::QueuePath(), {LoginAnswer()});
        Options options;
        options.idToken = IdToken(R"([{"uname":")" + row.user + R"(","cuid":7,"cpid":"NA1"}])");
        MakeLogin(options);
        ASSERT_TRUE(login->LoginQueue(true).HasValue());
        auto result = login->Login(nullptr);
        ASSERT_TRUE(result.IsFailed());
        EXPECT_EQ(result.GetFailure().ToString(), row.error);
        EXPECT_EQ(login->GetState(), kLoginFailed);
        ASSERT_EQ(owner.reports.size(), 1u);
        EXPECT_EQ(owner.reports[0].substr(0, row.report.size()), row.report);
        EXPECT_EQ(owner.steps.back(), "-qzv-login-request-initialize-jqzx fail");
        EXPECT_TRUE(owner.flows.empty());
        login.reset();
    }
    // A session that never logged in has nothing to reconnect with.
    MakeLogin();
    auto reconnect = login->Reconnect();
    ASSERT_TRUE(reconnect.IsFailed());
    EXPECT_EQ(reconnect.GetFailure().errorCode, "VQE-4FBFEF57");
    EXPECT_EQ(reconnect.GetFailure().messageId, "CHANNEL_AUTH_FAILED");
    EXPECT_EQ(login->GetState(), kPlatformConnectFailed);
}

TEST_F(ClientLoginTest, StatesErrorsAndQueueStateChanges)
{
    EXPECT_STREQ(ClientLogin::GetStateName(0), "kInvalidCredentials");
    EXPECT_STREQ(ClientLogin::GetStateName(28), "kAccountArchived");
    EXPECT_STREQ(ClientLogin::GetStateName(29), "*unknown*");
    EXPECT_STREQ(ClientLogin::GetStateName(-1), "*unknown*");
    int failed = 0;
    for (int32_t state = 0; state <= 28; ++state)
        failed += IsFailedLoginState(state) ? 1 : 0;
    EXPECT_EQ(failed, 14);
    EXPECT_TRUE(IsFailedLoginState(kLoggedOut));
    EXPECT_FALSE(IsFailedLoginState(kLoggingOut));
    EXPECT_FALSE(IsFailedLoginState(kSessionOkay));

    MakeLogin();
    login->SetError("VQE-00000001", "LOGIN_CANCELED", "a", kCancelled);
    login->SetError("VQE-00000002", "X", "b", kLoginFailed);
    const auto lines = log.Take();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], std::make_pair(uint32_t{kLogLevelWarning}, std::string("VQE-00000001 - LOGIN_CANCELED - a")));
    EXPECT_EQ(lines.back(), std::make_pair(uint32_t{kLogLevelError}, std::string("VQE-00000002 - X - b")));
    EXPECT_TRUE(login->IsFailedState());
    login->SetLoggingOut();
    EXPECT_FALSE(login->IsFailedState());

    // The callback runs only for a change.
    LoginQueueState state{5, 60, std::nullopt, std::nullopt};
    login->SetLoginQueueState(state);
    login->SetLoginQueueState(state);
    state.maxDisplayedPosition = 100;
    login->SetLoginQueueState(state);
    login->SetLoginQueueState(std::nullopt);
    login->SetLoginQueueState(std::nullopt);
    EXPECT_EQ(QueueStates(), (std::vector<std::string>{"5/60/0", "5/60/100", "none"}));

    login->SetSummoner(42, "Name", true);
    EXPECT_EQ(login->GetSummonerId(), 42u);
    EXPECT_TRUE(login->IsNewPlayer());
    EXPECT_FALSE(login->GetQueueGameCredentials().has_value());

    const auto urls = MakeClientLoginEndpoints("https://edge.test", "NA1");
    EXPECT_EQ(urls.loginQueueUrl, "https://edge.test/login-queue/v2/login/products/qzv/regions/NA1");
    EXPECT_EQ(urls.bypassUrl, "https://edge.test/login-bypass/v1/products/qzv/regions/NA1");
    EXPECT_EQ(urls.sessionCreateUrl, "https://edge.test/session-external/v1/session/create");
    EXPECT_EQ(urls.sessionIpTokenUrl, "https://edge.test/sipt/v1/sipt/token");
    EXPECT_EQ(CheckJqzxPort(kDefaultJqzxPort).GetValue(), 2099);
    EXPECT_EQ(CheckJqzxPort(65535).GetValue(), 65535);
    for (int64_t bad : {int64_t{0}, int64_t{65536}, int64_t{-1}}) {
        auto checked = CheckJqzxPort(bad);
        ASSERT_TRUE(checked.IsFailed());
        EXPECT_EQ(checked.GetFailure().errorCode, "VQE-5B139041");
        EXPECT_EQ(checked.GetFailure().description, "jqzx_port " + std::to_string(bad) + " invalid");
    }
}

}  // namespace
}  // namespace Vesk
