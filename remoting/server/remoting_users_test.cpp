// Authentication of connections and authorisation of calls: the role and privilege decisions as
// tables over call records, and the credential decisions over real loopback connections with a
// line-based test transport.
#include "remoting/server/remoting_users.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encodings.h"
#include "remoting/bindings/async_operations.h"
#include "remoting/bindings/remoting_registration.h"
#include "remoting/server/remoting_server.h"
#include "test-support/loopback_client.h"

namespace Vesk {
namespace {

using Testing::TcpClient;

const std::vector<uint8_t> kSalt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// PBKDF2-HMAC-SHA256 of "s3cret:x" with kSalt and 1 iteration (openssl kdf), in base64.
const char* const kAliceDigest = "2zpLNr3SPzzzeVk3shwCuqx9kMWzBF6Lom/3AbNIcQY=";

class TestCryptoProvider : public RemotingCryptoProvider {
public:
    bool MatchesPublicKey(const std::vector<RemotingPublicKey>& keys, const evp_pkey_st* key) const override {
        for (const RemotingPublicKey& stored : keys) {
            if (EVP_PKEY_eq(stored.get(), key) == 1) {
                return true;
            }
        }
        return false;
    }
    std::string DerivePasswordDigest(const RemotingUser& user, const char* password, const std::string& digestName,
                                     int32_t iterations) const override {
        const EVP_MD* digest = EVP_get_digestbyname(digestName.c_str());
        if (digest == nullptr) {
            return {};
        }
        std::vector<uint8_t> output(static_cast<size_t>(EVP_MD_get_size(digest)));
        if (PKCS5_PBKDF2_HMAC(password, static_cast<int>(strlen(password)), user.salt.data(),
                              static_cast<int>(user.salt.size()), iterations, digest, static_cast<int>(output.size()),
                              output.data()) != 1) {
            return {};
        }
        return Base64Encode(output);
    }
};

RemotingPublicKey MakeKey() {
    return RemotingPublicKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

std::string Basic(const std::string& credentials) {
    return "Basic " + Base64Encode(credentials);
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ",") + part;
    }
    return "[" + text + "]";
}

// ---- Role and privilege decisions over call records

class BareTransport : public RemotingTransport {
public:
    void OnData(std::vector<RemotingFunctionCall*>&, std::vector<uint8_t>&, uint64_t&, bool&, const uint8_t*,
                size_t) override {}
    void DeliverEvent(const RemotingQueuedEvent&) override {}
};

TEST(RemotingUsersTest, RolesGrantScopesByDottedPrefix) {
    using Entries = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        std::vector<std::string> roles;
        Entries entries;
        bool expected;
    } cases[] = {
        {"no entries need no role", {}, {}, true},
        {"no role, one entry", {}, {{"a"}}, false},
        {"empty role grants every scope", {""}, {{"x.y"}, {"z"}}, true},
        {"equal role", {"a.b"}, {{"a.b"}}, true},
        {"role grants sub-scope", {"a.b"}, {{"a.b.c"}}, true},
        {"no partial segment", {"a.b"}, {{"a.bc"}}, false},
        {"longer role does not grant shorter scope", {"a.b.c"}, {{"a.b"}}, false},
        {"every scope of an entry needed", {"a"}, {{"a.x", "b"}}, false},
        {"scopes from different roles", {"a", "b"}, {{"a.x", "b"}}, true},
        {"one satisfied entry is enough", {"b"}, {{"a"}, {"b.c"}}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RemotingTransport::HasRequiredRoles(row.roles, row.entries), row.expected);
    }
}

TEST(RemotingUsersTest, CallsAreRefusedByRolesThenPrivilege) {
    RemotingServer server;
    const struct {
        const char* name;
        uint8_t required;
        std::vector<std::vector<std::string>> entries;
        uint8_t privilege;
        std::vector<std::string> roles;
        bool authenticated;
        std::string callId;
        bool passes;
        int32_t status;
        std::string message;
        bool challenge;
    } cases[] = {
        {"open function", 0, {}, 0, {}, false, "", true, 0, "", false},
        {"privilege enough", 127, {}, 127, {}, true, "", true, 0, "", false},
        {"privilege too low", 127, {}, 126, {}, true, "", false, 403, kCallPrivilegeTooLowMessage, false},
        {"roles missing, not authenticated", 0, {{"a"}}, 254, {"b"}, false, "", false, 401,
         kCallNotAuthorizedMessage, true},
        {"roles missing, authenticated", 0, {{"a"}}, 254, {"b"}, true, "", false, 403, kCallNotAuthorizedMessage,
         false},
        // Roles are checked first: a call failing both gets the roles refusal.
        {"both missing", 127, {{"a"}}, 0, {}, true, "", false, 403, kCallNotAuthorizedMessage, false},
        {"roles and privilege enough", 127, {{"a.b"}}, 200, {"a"}, false, "", true, 0, "", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        BareTransport transport;
        transport.Init(false, false, "Bare", 1, 2, "127.0.0.1:1", nullptr, &server);
        transport.authenticated = row.authenticated;
        RemotingFunctionInfo info;
        info.requiredPrivilege = row.required;
        info.authorisation = row.entries;
        RemotingFunctionCall call;
        call.functionInfo = &info;
        call.privilege = row.privilege;
        call.roles = row.roles;
        EXPECT_EQ(transport.AuthorizeCall(&call), row.passes);
        EXPECT_EQ(call.result.IsOk(), row.passes);
        EXPECT_EQ(call.result.GetErrorMessage(), row.message);
        EXPECT_EQ(call.result.GetResponseInfo().statusCode, row.status);
        const auto& headers = call.result.GetResponseInfo().headers;
        EXPECT_EQ(headers.count("WWW-Authenticate"), row.challenge ? 1u : 0u);
        if (row.challenge) {
            EXPECT_EQ(headers.at("WWW-Authenticate"), "Basic realm=\"VeskRemoting\"");
            EXPECT_EQ(std::string(kRemotingAuthChallenge).size(), 26u);
        }
    }
}

TEST(RemotingUsersTest, WampAndJsonRpcCallsAreRefusedInTheirShapes) {
    RemotingServer server;
    BareTransport transport;
    transport.Init(false, false, "Bare", 1, 2, "127.0.0.1:1", nullptr, &server);
    RemotingFunctionInfo privileged;
    privileged.requiredPrivilege = 127;
    RemotingFunctionInfo scoped;
    scoped.authorisation = {{"admin"}};
    RemotingFunctionInfo open;

    RemotingFunctionCall wamp;
    wamp.callId = "call-7";
    wamp.functionInfo = &privileged;
    EXPECT_FALSE(transport.AuthorizeCall(&wamp));
    const BindingProperty& error = wamp.result.value.GetMember("error");
    ASSERT_EQ(error.GetSize(), 5u);
    EXPECT_EQ(error.GetElement(0).GetSignedOr(0), 4);
    EXPECT_EQ(error.GetElement(1).ToString(), "call-7");
    EXPECT_EQ(error.GetElement(2).ToString(), "Unauthorized");
    EXPECT_EQ(error.GetElement(3).ToString(), kCallPrivilegeTooLowMessage);
    EXPECT_EQ(error.GetElement(4).GetSignedOr(-1), 0);
    EXPECT_EQ(wamp.result.GetResponseInfo().statusCode, 0);

    RemotingFunctionCall batch;
    batch.batchItems.resize(3);
    batch.batchItems[0].functionInfo = &scoped;
    batch.batchItems[0].jsonRpcId.SetSigned(1);
    batch.batchItems[1].functionInfo = &open;
    batch.batchItems[2].functionInfo = &privileged;
    batch.batchItems[2].jsonRpcId.SetString("x");
    EXPECT_FALSE(transport.AuthorizeCall(&batch));
    const struct {
        size_t index;
        bool ok;
        const char* data;
    } items[] = {{0, false, kCallNotAuthorizedMessage}, {1, true, ""}, {2, false, kCallPrivilegeTooLowMessage}};
    for (const auto& item : items) {
        SCOPED_TRACE(item.index);
        const BindingResult& result = batch.batchItems[item.index].result;
        EXPECT_EQ(result.IsOk(), item.ok);
        if (!item.ok) {
            const BindingProperty& value = result.value.GetMember("error");
            EXPECT_EQ(value.GetMember("jsonrpc").ToString(), "2.0");
            EXPECT_EQ(value.GetMember("id").ToString(), batch.batchItems[item.index].jsonRpcId.ToString());
            EXPECT_EQ(value.GetMember("error").GetMember("code").GetSignedOr(0), -32000);
            EXPECT_EQ(value.GetMember("error").GetMember("message").ToString(), "Unauthorized");
            EXPECT_EQ(value.GetMember("error").GetMember("data").ToString(), item.data);
        }
    }
}

TEST(RemotingUsersTest, FunctionsCarryTheContextInstalledWhenTheyWereRegistered) {
    RemotingServer server;
    server.Initialize();
    auto handler = [](const RemotingRequest*) { return RemotingResult(); };
    RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(server, server, "Before", handler);
    RemotingRegistrationContext context;
    context.requiredPrivilege = 127;
    context.authorisationEntries = {{"a", "b"}};
    server.SetRegistrationContext(context);
    RemotingRegistrationContext ignored;
    ignored.requiredPrivilege = 3;
    server.SetRegistrationContext(ignored);  // the first one stays
    RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(server, server, "After", handler);

    const RemotingFunctionInfo* before = server.FindFunctionInfo(server.FindFunction("Before"));
    const RemotingFunctionInfo* after = server.FindFunctionInfo(server.FindFunction("After"));
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(before->requiredPrivilege, 0);
    EXPECT_TRUE(before->authorisation.empty());
    EXPECT_EQ(after->requiredPrivilege, 127);
    EXPECT_EQ(after->authorisation, context.authorisationEntries);
    server.Stop(true);
    EXPECT_FALSE(server.HasRegistrationContext());
}

TEST(RemotingUsersTest, BasicCredentialsSplitAtTheFirstColon) {
    const struct {
        std::string header;
        bool parsed;
        std::string user;
        std::string password;
    } cases[] = {
        {Basic("vesk:token"), true, "vesk", "token"},
        {"bAsIc \t " + Base64Encode(std::string("vesk:token")), true, "vesk", "token"},
        {Basic("vesk:pa:ss:word"), true, "vesk", "pa:ss:word"},
        {Basic(":token"), true, "", "token"},
        {Basic("vesk"), false, "", ""},
        {"Bearer " + Base64Encode(std::string("vesk:token")), false, "", ""},
        {"Basic !!!not-base64", false, "", ""},
        {"Basic", false, "", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.header);
        const auto credentials = ParseBasicCredentials(row.header);
        ASSERT_EQ(credentials.has_value(), row.parsed);
        if (credentials) {
            EXPECT_EQ(credentials->userName, row.user);
            EXPECT_EQ(credentials->password, row.password);
        }
    }
}

TEST(RemotingUsersTest, PasswordDigestsNeedContextUserSaltAndProvider) {
    TestCryptoProvider provider;
    RemotingServer server;
    EXPECT_EQ(server.HashUserPassword("alice", "s3cret:x"), "");  // no context

    RemotingRegistrationContext context;
    context.digestName = "sha256";
    context.iterations = 1;
    context.cryptoProvider = &provider;
    context.users["alice"].salt = kSalt;
    context.users["nosalt"];
    server.SetRegistrationContext(context);
    const struct {
        const char* user;
        const char* password;
        std::string digest;
    } cases[] = {
        {"alice", "s3cret:x", kAliceDigest},
        {"alice", "", ""},
        {"alice", nullptr, ""},
        {"Alice", "s3cret:x", ""},  // user names are exact bytes
        {"nosalt", "s3cret:x", ""},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.user);
        EXPECT_EQ(server.HashUserPassword(row.user, row.password), row.digest);
    }
    EXPECT_EQ(std::string(kAliceDigest).size(), 44u);

    RemotingServer unknownDigest;
    context.digestName = "no-such-digest";
    unknownDigest.SetRegistrationContext(context);
    EXPECT_EQ(unknownDigest.HashUserPassword("alice", "s3cret:x"), "");
    RemotingServer noProvider;
    context.cryptoProvider = nullptr;
    noProvider.SetRegistrationContext(context);
    EXPECT_EQ(noProvider.HashUserPassword("alice", "s3cret:x"), "");
}

// A digest derived under one context is never handed out under another, even one that took the
// first one's place in memory after it was freed.
TEST(RemotingUsersTest, DigestCacheAnswersOnlyForItsContextAndExactCredentials) {
    RemotingDigestCache cache;
    auto first = std::make_shared<const RemotingRegistrationContext>();
    cache.Store(first, "alice", "pw", "digest-1");
    std::string digest;
    const struct {
        const char* user;
        const char* password;
        bool found;
    } rows[] = {{"alice", "pw", true}, {"alice", "pw2", false}, {"alice", "p", false}, {"Alice", "pw", false},
                {"bob", "pw", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.user) + ":" + row.password);
        digest.clear();
        EXPECT_EQ(cache.Find(first, row.user, row.password, digest), row.found);
        EXPECT_EQ(digest, row.found ? "digest-1" : "");
    }
    first.reset();
    for (int i = 0; i < 4; ++i) {
        auto later = std::make_shared<const RemotingRegistrationContext>();
        EXPECT_FALSE(cache.Find(later, "alice", "pw", digest));
    }
    // Least recently used entries go first when the cache is full.
    auto context = std::make_shared<const RemotingRegistrationContext>();
    for (size_t i = 0; i <= RemotingDigestCache::kEntries; ++i) {
        cache.Store(context, "user", "password-" + std::to_string(i), "digest-" + std::to_string(i));
        if (i == 0) {
            continue;
        }
        ASSERT_TRUE(cache.Find(context, "user", "password-1", digest));  // kept in use
    }
    EXPECT_FALSE(cache.Find(context, "user", "password-0", digest));
    EXPECT_TRUE(cache.Find(context, "user", "password-1", digest));
    EXPECT_EQ(digest, "digest-1");
}

TEST(RemotingUsersTest, AcceptedDigestsNeverHoldTheEmptyDigest) {
    RemotingAcceptedDigests accepted;
    accepted.Add("");
    accepted.Add("abc=");
    accepted.Add("abc=");
    EXPECT_EQ(accepted.Count(), 1u);
    EXPECT_TRUE(accepted.Contains("abc="));
    EXPECT_FALSE(accepted.Contains("abc"));
    EXPECT_FALSE(accepted.Contains(""));
    EXPECT_FALSE(accepted.Contains(nullptr));
    accepted.Remove("abc=");
    EXPECT_FALSE(accepted.Contains("abc="));
}

// ---- Over real connections

// One command a line: "BASIC <header value>" and "NOHEADER" run the HTTP Basic rule; "KEY <user>
// <0|1>" authenticates with one of two public keys; each answers "AUTH ok|fail <privilege> [roles]
// <authenticated> <user>". "CALL <function> [argument]" makes a call with the chain's privilege,
// roles and an "authorization" header, answered "RESULT ok|fail <status> <text>".
class AuthLineTransport : public RemotingTransport {
public:
    explicit AuthLineTransport(const std::vector<RemotingPublicKey>* keys) : keys(keys) {}

    void OnData(std::vector<RemotingFunctionCall*>& calls, std::vector<uint8_t>& output, uint64_t&, bool&,
                const uint8_t* data, size_t length) override {
        pending.append(reinterpret_cast<const char*>(data), length);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            HandleLine(line);
        }
        output.insert(output.end(), written.begin(), written.end());
        written.clear();
        TakeReadyCalls(calls);
    }
    void DeliverEvent(const RemotingQueuedEvent&) override {}
    bool CallFinished(RemotingFunctionCall* call) override {
        const RemotingResult& result = call->result;
        std::string text = result.IsOk() ? result.value.ToString() : result.GetErrorMessage();
        if (result.value.HasMember("state")) {
            text = "state=" + std::to_string(result.value.GetMember("state").GetEnumOr(kNoEnum).value);
        }
        written += "RESULT " + std::string(result.IsOk() ? "ok " : "fail ") +
                   std::to_string(result.GetResponseInfo().statusCode) + " " + text + "\n";
        return RemotingTransport::CallFinished(call);
    }

private:
    static inline const TypedEnumValue kNoEnum{};

    void HandleLine(const std::string& line) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "BASIC" || command == "NOHEADER" || command == "KEY") {
            bool ok;
            if (command == "BASIC") {
                ok = AuthenticateBasic(&rest);
            } else if (command == "NOHEADER") {
                ok = AuthenticateBasic(nullptr);
            } else {
                const size_t split = rest.find(' ');
                ok = Authenticate(rest.substr(0, split), nullptr, (*keys)[std::stoul(rest.substr(split + 1))].get());
            }
            written += "AUTH " + std::string(ok ? "ok " : "fail ") + std::to_string(privilege) + " " +
                       Joined(roles) + " " + (IsAuthenticated() ? "1 " : "0 ") + userName + "\n";
        } else if (command == "CALL") {
            MakeCall(rest);
        }
    }

    void MakeCall(const std::string& text) {
        const size_t space = text.find(' ');
        RemotingServer& server = *GetServer();
        BindingFunction* function = server.FindFunction(text.substr(0, space));
        if (function == nullptr) {
            written += "UNKNOWN\n";
            return;
        }
        auto* call = new RemotingFunctionCall();
        call->function = function;
        call->functionInfo = server.FindFunctionInfo(function);
        call->connectionId = GetConnectionId();
        call->privilege = ChainPrivilege();
        call->roles = ChainRoles();
        auto* request = new RemotingRequest();
        request->transport = this;
        request->connectionId = static_cast<int32_t>(GetConnectionId());
        request->headers["authorization"] = "Basic c2VjcmV0";
        request->headers["accept"] = "application/json";
        if (space != std::string::npos) {
            request->arguments.emplace_back();
            request->arguments.back().SetString(text.substr(space + 1));
        }
        call->request = request;
        call->requestType = StaticType::Id<RemotingRequest>();
        std::vector<const BindingProperty*> values;
        for (const BindingProperty& value : request->arguments) {
            values.push_back(&value);
        }
        BindingResult status;
        call->arguments = call->functionInfo->caller->CreateArguments(status, values, call->connectionId);
        if (!status.IsOk()) {
            call->result = std::move(status);
        }
        SubmitCall(call);
    }

    const std::vector<RemotingPublicKey>* keys;
    std::string pending;
    std::string written;
};

class AuthLineTransportFactory : public RemotingTransportFactory {
public:
    explicit AuthLineTransportFactory(const std::vector<RemotingPublicKey>* keys) : keys(keys) {}
    std::vector<std::string> ProtocolNames() const override { return {}; }
    uint8_t Priority() const override { return 50; }
    void Attach(RemotingServer&) override {}
    bool Identify(const uint8_t* data, size_t length) override {
        return length >= 5 && std::string(reinterpret_cast<const char*>(data), 5) == "AUTH\n";
    }
    RemotingTransport* Create(uint32_t transportId, uint32_t connectionId, const std::string& peerAddress,
                              RemotingTransport* outerTransport, RemotingServer& server) override {
        auto* transport = new AuthLineTransport(keys);
        transport->Init(false, false, "AuthTest", transportId, connectionId, peerAddress, outerTransport, &server);
        return transport;
    }

private:
    const std::vector<RemotingPublicKey>* keys;
};

class RemotingAuthServerTest : public ::testing::Test {
protected:
    void SetUp() override { keys = {MakeKey(), MakeKey()}; }

    void TearDown() override {
        if (server) {
            server->Stop(false);
        }
    }

    // Starts a server with the context (none when null), runs calls inline on the Remoting thread.
    void StartServer(const RemotingRegistrationContext* context,
                     const RemotingApplicationAuthSettings* applicationSettings = nullptr) {
        if (server) {
            server->Stop(false);
        }
        server = std::make_unique<RemotingServer>();
        ASSERT_TRUE(server->Bind("127.0.0.1", 0));
        if (context != nullptr) {
            server->SetRegistrationContext(*context);
        }
        server->Initialize();
        RegisterFunctions();
        server->AddTransportFactory(std::make_unique<AuthLineTransportFactory>(&keys));
        server->SetRequestCallback([](RemotingServer& owner, RemotingFunctionCall* call) {
            if (call != nullptr) {
                owner.ExecuteCall(call);
                owner.CompleteCall(call);
            }
        });
        if (applicationSettings != nullptr) {
            AddApplicationDigests(*server, *accepted, *applicationSettings);
        }
        ASSERT_TRUE(server->Start());
        port = ntohs(server->GetBoundAddress().sin_port);
    }

    void RegisterFunctions() {
        auto text = [](const std::string& value) {
            BindingProperty property;
            property.SetString(value);
            return RemotingResult(property);
        };
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
            *server, *server, "Headers", [text](const RemotingRequest* request) {
                return text(request->headers.count("authorization") ? "with-credentials" : "without-credentials");
            });
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*, const std::string&)>(
            *server, *server, "NeedsCredentials",
            [text](const RemotingRequest* request, const std::string&) {
                return text(request->headers.count("authorization") ? "with-credentials" : "without-credentials");
            })
            .AddArgument("authorization", "The caller's credentials", kArgumentLocationHeader);
        RegisterRemotingFunction<RemotingResult(const RemotingRequest*)>(
            *server, *server, "StartWork", [this](const RemotingRequest* request) {
                if (request == nullptr) {
                    return RemotingResult(BindingResult::Failed("no request"));
                }
                auto operation = std::make_unique<BindingAsyncOperation>();
                operation->token = ++lastToken;
                operation->owner = request->callerKey;
                operation->lastUpdate = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count();
                operation->cancelHandler = [this](uint32_t) { ++cancelRequests; };
                server->AddAsyncOperation(std::move(operation));
                BindingProperty token;
                token.SetUnsigned(lastToken);
                return RemotingResult(token);
            });
        using TokenCall = RemotingResult(const RemotingRequest*, uint32_t);
        RegisterRemotingFunction<TokenCall>(*server, *server, "AsyncStatus",
                                            [](const RemotingRequest* request, uint32_t token) {
                                                return request->transport->AsyncStatus(request, token);
                                            })
            .AddArgument("asyncToken", "", kArgumentLocationAny);
        RegisterRemotingFunction<TokenCall>(*server, *server, "AsyncResult",
                                            [](const RemotingRequest* request, uint32_t token) {
                                                return request->transport->AsyncResult(request, token);
                                            })
            .AddArgument("asyncToken", "", kArgumentLocationAny);
        RegisterRemotingFunction<TokenCall>(*server, *server, "AsyncDelete",
                                            [](const RemotingRequest* request, uint32_t token) {
                                                return request->transport->AsyncDelete(request, token);
                                            })
            .AddArgument("asyncToken", "", kArgumentLocationAny);
    }

    bool Open(TcpClient& client) { return client.Connect(port) && client.Write("AUTH\n"); }

    static std::string Ask(TcpClient& client, const std::string& line) {
        if (!client.Write(line + "\n")) {
            return "write failed";
        }
        const auto answer = client.ReadUntil("\n");
        return answer ? answer->substr(0, answer->size() - 1) : "no answer";
    }

    RemotingRegistrationContext UsersContext() {
        RemotingRegistrationContext context;
        context.digestName = "sha256";
        context.iterations = 1;
        context.cryptoProvider = &provider;
        RemotingUser& alice = context.users["alice"];
        alice.salt = kSalt;
        alice.passwordDigest = kAliceDigest;
        alice.passwordLogin = true;
        alice.privilege = 200;
        alice.roles = {"a.b", "c"};
        RemotingUser& bob = context.users["bob"];
        bob.salt = kSalt;
        bob.passwordDigest = kAliceDigest;
        bob.passwordLogin = false;  // the same password, but password login is off
        bob.privilege = 200;
        RemotingUser& carol = context.users["carol"];
        carol.privilege = 100;
        carol.publicKeys = {keys[0]};
        RemotingUser& nosalt = context.users["nosalt"];
        nosalt.passwordLogin = true;  // no salt: no digest, and the empty digest matches nothing
        nosalt.privilege = 100;
        return context;
    }

    TestCryptoProvider provider;
    std::vector<RemotingPublicKey> keys;
    std::shared_ptr<RemotingAcceptedDigests> accepted = std::make_shared<RemotingAcceptedDigests>();
    std::unique_ptr<RemotingServer> server;
    uint16_t port = 0;
    std::atomic<uint32_t> lastToken{100};
    std::atomic<int> cancelRequests{0};
};

TEST_F(RemotingAuthServerTest, CredentialDecisionsPerContext) {
    enum class Setup { None, Application, Users, TrustLocal, AnonymousAuthenticator };
    const RemotingApplicationAuthSettings settings{"tok3n", true, kDefaultApiDocsBrowserPassword};
    const struct {
        const char* name;
        Setup setup;
        std::string command;
        std::string answer;
    } cases[] = {
        // Without a context nobody gets in, not even anonymously.
        {"no context, no header", Setup::None, "NOHEADER", "AUTH fail 0 [] 0 "},
        {"no context, credentials", Setup::None, "BASIC " + Basic("vesk:tok3n"), "AUTH fail 0 [] 0 "},
        {"application, no header", Setup::Application, "NOHEADER", "AUTH fail 0 [] 0 "},
        {"application, token", Setup::Application, "BASIC " + Basic("vesk:tok3n"), "AUTH ok 127 [] 1 vesk"},
        {"application, scheme in lower case", Setup::Application,
         "BASIC basic " + Base64Encode(std::string("vesk:tok3n")), "AUTH ok 127 [] 1 vesk"},
        {"application, browser password", Setup::Application, "BASIC " + Basic("vesk:plumbet"),
         "AUTH ok 127 [] 1 vesk"},
        {"application, wrong token", Setup::Application, "BASIC " + Basic("vesk:tok3m"), "AUTH fail 0 [] 0 "},
        {"application, other user", Setup::Application, "BASIC " + Basic("other:tok3n"), "AUTH fail 0 [] 0 "},
        {"application, empty password", Setup::Application, "BASIC " + Basic("vesk:"), "AUTH fail 0 [] 0 "},
        {"application, bearer", Setup::Application, "BASIC Bearer tok3n", "AUTH fail 0 [] 0 "},
        {"application, key", Setup::Application, "KEY vesk 0", "AUTH fail 0 [] 0 "},
        {"users, password with colon", Setup::Users, "BASIC " + Basic("alice:s3cret:x"),
         "AUTH ok 200 [a.b,c] 1 alice"},
        {"users, wrong password", Setup::Users, "BASIC " + Basic("alice:s3cret"), "AUTH fail 0 [] 0 "},
        {"users, password login off", Setup::Users, "BASIC " + Basic("bob:s3cret:x"), "AUTH fail 0 [] 0 "},
        {"users, no salt", Setup::Users, "BASIC " + Basic("nosalt:x"), "AUTH fail 0 [] 0 "},
        {"users, known key", Setup::Users, "KEY carol 0", "AUTH ok 100 [] 1 carol"},
        {"users, other key", Setup::Users, "KEY carol 1", "AUTH fail 0 [] 0 "},
        {"users, no trust by address", Setup::Users, "NOHEADER", "AUTH fail 0 [] 0 "},
        // Anonymous success gives privilege and roles but never marks the transport authenticated.
        {"trusted local", Setup::TrustLocal, "NOHEADER", "AUTH ok 254 [local] 0 "},
        // Trust by address takes any name, which then marks the transport authenticated.
        {"trusted local takes any name", Setup::TrustLocal, "BASIC " + Basic("x:y"), "AUTH ok 254 [local] 1 x"},
        {"authenticator takes anonymous", Setup::AnonymousAuthenticator, "NOHEADER", "AUTH ok 5 [guest] 0 "},
        {"authenticator refuses named", Setup::AnonymousAuthenticator, "BASIC " + Basic("alice:s3cret:x"),
         "AUTH ok 5 [guest] 0 "},  // refused as alice, then accepted anonymously
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        RemotingRegistrationContext context;
        const RemotingApplicationAuthSettings* applicationSettings = nullptr;
        switch (row.setup) {
            case Setup::None:
                break;
            case Setup::Application:
                context = *MakeApplicationRegistrationContext(&provider, accepted);
                applicationSettings = &settings;
                break;
            case Setup::Users:
                context = UsersContext();
                break;
            case Setup::TrustLocal:
                context = UsersContext();
                context.trustLocal = true;
                context.defaultRole = "local";
                break;
            case Setup::AnonymousAuthenticator:
                context = UsersContext();
                context.authenticator = [](uint8_t& privilege, std::vector<std::string>& roles,
                                           const std::string& name, const char*, const evp_pkey_st*) {
                    privilege = 9;  // must not survive a refusal
                    if (name != kRemotingAnonymousUser) {
                        return false;
                    }
                    privilege = 5;
                    roles = {"guest"};
                    return true;
                };
                break;
        }
        StartServer(row.setup == Setup::None ? nullptr : &context, applicationSettings);
        TcpClient client;
        ASSERT_TRUE(Open(client));
        EXPECT_EQ(Ask(client, row.command), row.answer);
    }
}

TEST_F(RemotingAuthServerTest, ConnectionStaysAuthenticatedWhileLaterFailuresDropPrivilege) {
    RemotingRegistrationContext context = UsersContext();
    context.requiredPrivilege = 150;
    StartServer(&context);
    TcpClient client;
    ASSERT_TRUE(Open(client));
    EXPECT_EQ(Ask(client, "CALL Headers"), "RESULT fail 403 " + std::string(kCallPrivilegeTooLowMessage));
    EXPECT_EQ(Ask(client, "BASIC " + Basic("alice:s3cret:x")), "AUTH ok 200 [a.b,c] 1 alice");
    EXPECT_EQ(Ask(client, "NOHEADER"), "AUTH ok 200 [a.b,c] 1 alice");  // no header: passes as it is
    EXPECT_EQ(Ask(client, "CALL Headers"), "RESULT ok 0 without-credentials");
    // A failed attempt leaves privilege 0 but the transport stays authenticated.
    EXPECT_EQ(Ask(client, "BASIC " + Basic("alice:nope")), "AUTH fail 0 [] 1 alice");
    EXPECT_EQ(Ask(client, "CALL Headers"), "RESULT fail 403 " + std::string(kCallPrivilegeTooLowMessage));
}

TEST_F(RemotingAuthServerTest, AuthenticationObserverHearsAdmissionsOnlyWhileSet) {
    RemotingRegistrationContext context = UsersContext();
    StartServer(&context);
    std::mutex mutex;
    std::vector<std::string> heard;
    auto observe = [&](RemotingServer&, uint32_t, bool authenticated, const std::string& name, const char*,
                       const void*) {
        std::lock_guard lock(mutex);
        heard.push_back(name + (authenticated ? "+" : "-"));
    };
    auto heardSoFar = [&] {
        std::lock_guard lock(mutex);
        return heard;
    };
    TcpClient client;
    ASSERT_TRUE(Open(client));
    EXPECT_EQ(Ask(client, "BASIC " + Basic("alice:s3cret:x")), "AUTH ok 200 [a.b,c] 1 alice");
    EXPECT_TRUE(heardSoFar().empty());  // none set yet
    server->SetAuthenticationObserver(observe);
    EXPECT_EQ(Ask(client, "BASIC " + Basic("alice:s3cret:x")), "AUTH ok 200 [a.b,c] 1 alice");
    EXPECT_EQ(Ask(client, "BASIC " + Basic("alice:nope")), "AUTH fail 0 [] 1 alice");  // refusals are not heard
    server->SetAuthenticationObserver(nullptr);
    EXPECT_EQ(Ask(client, "BASIC " + Basic("alice:s3cret:x")), "AUTH ok 200 [a.b,c] 1 alice");
    EXPECT_EQ(heardSoFar(), (std::vector<std::string>{"alice+"}));

    // Without credentials the admission goes by the anonymous user's name.
    RemotingRegistrationContext open = UsersContext();
    open.authenticator = [](uint8_t& privilege, std::vector<std::string>&, const std::string& name, const char*,
                            const evp_pkey_st*) {
        privilege = 1;
        return name == kRemotingAnonymousUser;
    };
    StartServer(&open);
    server->SetAuthenticationObserver(observe);
    TcpClient other;
    ASSERT_TRUE(Open(other));
    EXPECT_EQ(Ask(other, "NOHEADER"), "AUTH ok 1 [] 0 ");
    EXPECT_EQ(heardSoFar(), (std::vector<std::string>{"alice+", "anonymous+"}));
    server->SetAuthenticationObserver(nullptr);  // closing connections are heard too, after this body
}

TEST_F(RemotingAuthServerTest, CredentialsReachOnlyHandlersThatDeclareThem) {
    RemotingRegistrationContext context = UsersContext();
    StartServer(&context);
    TcpClient client;
    ASSERT_TRUE(Open(client));
    ASSERT_EQ(Ask(client, "BASIC " + Basic("alice:s3cret:x")), "AUTH ok 200 [a.b,c] 1 alice");
    EXPECT_EQ(Ask(client, "CALL Headers"), "RESULT ok 0 without-credentials");
    EXPECT_EQ(Ask(client, "CALL NeedsCredentials x"), "RESULT ok 0 with-credentials");
}

// An operation answers only the caller that started it: the same credentials (on any connection),
// or, for callers that did not authenticate as a user, the same connection.
TEST_F(RemotingAuthServerTest, AsynchronousOperationsAnswerOnlyTheirOwner) {
    const RemotingApplicationAuthSettings settings{"tok3n", true, kDefaultApiDocsBrowserPassword};
    RemotingRegistrationContext context = *MakeApplicationRegistrationContext(&provider, accepted);
    StartServer(&context, &settings);
    TcpClient owner;
    TcpClient sameCredentials;
    TcpClient otherCredentials;
    for (TcpClient* client : {&owner, &sameCredentials, &otherCredentials}) {
        ASSERT_TRUE(Open(*client));
    }
    ASSERT_EQ(Ask(owner, "BASIC " + Basic("vesk:tok3n")), "AUTH ok 127 [] 1 vesk");
    ASSERT_EQ(Ask(sameCredentials, "BASIC " + Basic("vesk:tok3n")), "AUTH ok 127 [] 1 vesk");
    ASSERT_EQ(Ask(otherCredentials, "BASIC " + Basic("vesk:plumbet")), "AUTH ok 127 [] 1 vesk");

    ASSERT_EQ(Ask(owner, "CALL StartWork"), "RESULT ok 0 101");
    const std::string unknown = "RESULT fail 0 " + std::string(kAsyncUnknownOperationMessage);
    const struct {
        TcpClient* client;
        const char* command;
        std::string answer;
    } steps[] = {
        {&owner, "CALL AsyncStatus 101", "RESULT ok 0 state=1"},
        {&sameCredentials, "CALL AsyncStatus 101", "RESULT ok 0 state=1"},
        {&otherCredentials, "CALL AsyncStatus 101", unknown},
        {&otherCredentials, "CALL AsyncResult 101", unknown},
        {&otherCredentials, "CALL AsyncDelete 101", unknown},
        {&owner, "CALL AsyncStatus 101", "RESULT ok 0 state=1"},  // not cancelled by the stranger
        {&owner, "CALL AsyncResult 101",
         "RESULT fail 0 " + std::string(kAsyncInProgressMessage)},
        {&sameCredentials, "CALL AsyncDelete 101", "RESULT ok 0 "},
        {&owner, "CALL AsyncStatus 101", "RESULT ok 0 state=2"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        EXPECT_EQ(Ask(*step.client, step.command), step.answer);
    }
    EXPECT_EQ(cancelRequests.load(), 1);
}

// A client sends the same header on every request; what the server remembers of it must follow a
// changed header, a revoked or restored password and the credentials' caller key at once.
TEST_F(RemotingAuthServerTest, RepeatedHeadersFollowChangedHeadersAndRevocationsAtOnce) {
    const RemotingApplicationAuthSettings settings{"tok3n", true, kDefaultApiDocsBrowserPassword};
    RemotingRegistrationContext context = *MakeApplicationRegistrationContext(&provider, accepted);
    StartServer(&context, &settings);
    const std::string tokenDigest = server->HashUserPassword(kRemotingApplicationUser, "tok3n");
    ASSERT_FALSE(tokenDigest.empty());
    TcpClient client;
    ASSERT_TRUE(Open(client));
    const std::string token = "BASIC " + Basic("vesk:tok3n");
    const std::string browser = "BASIC " + Basic("vesk:plumbet");
    const std::string unknown = "RESULT fail 0 " + std::string(kAsyncUnknownOperationMessage);
    const struct {
        const char* name;
        std::function<void()> before;
        std::string command;
        std::string answer;
    } steps[] = {
        {"first", nullptr, token, "AUTH ok 127 [] 1 vesk"},
        {"same header again", nullptr, token, "AUTH ok 127 [] 1 vesk"},
        {"work started as the token", nullptr, "CALL StartWork", "RESULT ok 0 101"},
        {"wrong token", nullptr, "BASIC " + Basic("vesk:tok3m"), "AUTH fail 0 [] 1 vesk"},
        {"token again", nullptr, token, "AUTH ok 127 [] 1 vesk"},
        {"revoked", [&] { accepted->Remove(tokenDigest); }, token, "AUTH fail 0 [] 1 vesk"},
        {"restored", [&] { accepted->Add(tokenDigest); }, token, "AUTH ok 127 [] 1 vesk"},
        {"other password", nullptr, browser, "AUTH ok 127 [] 1 vesk"},
        // The caller key is that of the credentials of the latest header.
        {"other password's key", nullptr, "CALL AsyncStatus 101", unknown},
        {"token's key again", nullptr, token, "AUTH ok 127 [] 1 vesk"},
        {"token's work", nullptr, "CALL AsyncStatus 101", "RESULT ok 0 state=1"},
        {"no header keeps the token", nullptr, "NOHEADER", "AUTH ok 127 [] 1 vesk"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.before) {
            step.before();
        }
        EXPECT_EQ(Ask(client, step.command), step.answer);
    }
}

TEST(RemotingUsersTest, CallerKeyIsTheCredentialsElseTheConnection) {
    RemotingServer server;
    BareTransport outer;
    outer.Init(false, false, "Outer", 1, 7, "127.0.0.1:1", nullptr, &server);
    BareTransport inner;
    inner.Init(false, false, "Inner", 2, 7, "127.0.0.1:1", &outer, &server);
    EXPECT_EQ(inner.AsyncCallerKey(), "connection:7");
    outer.authenticated = true;
    outer.identityKey = "outer";
    EXPECT_EQ(inner.AsyncCallerKey(), "user:outer");
    inner.authenticated = true;
    inner.identityKey = "inner";
    EXPECT_EQ(inner.AsyncCallerKey(), "user:inner");
}

}  // namespace
}  // namespace Vesk
