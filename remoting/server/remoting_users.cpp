// Authentication of transports and authorisation of calls against the installed registration
// context, the HTTP Basic rule, and what the application installs.
#include "remoting/server/remoting_users.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <strings.h>

#include "foundation/encodings.h"
#include "foundation/log_message.h"
#include "remoting/bindings/async_operations.h"
#include "remoting/server/remoting_connection.h"
#include "remoting/server/remoting_function_call.h"
#include "remoting/server/remoting_server.h"

namespace Vesk {
namespace {

constexpr uint64_t kLogDbgNet = kLogCategoryDbg | kLogCategoryNet;
constexpr size_t kApplicationSaltBytes = 16;

// Identifies the credentials of an authentication without keeping the digest itself.
std::string CredentialIdentity(const std::string& userName, const char* passwordDigest) {
    std::string material = userName;
    material += '\0';
    if (passwordDigest != nullptr) {
        material += "digest:";
        material += passwordDigest;
    } else {
        material += "key";
    }
    return BytesToHexLower(Sha256Digest(material));
}

BindingProperty WampCallError(const std::string& callId, const char* text) {
    BindingProperty error;
    error.MakeCollection();
    error.AppendElement().SetSigned(4);
    error.AppendElement().SetString(callId);
    error.AppendElement().SetString("Unauthorized");
    error.AppendElement().SetString(text);
    error.AppendElement().SetSigned(0);
    return error;
}

BindingProperty JsonRpcError(const BindingProperty& id, const char* text) {
    BindingProperty error;
    error["jsonrpc"].SetString("2.0");
    error["id"] = id;
    BindingProperty& detail = error["error"];
    detail["code"].SetSigned(-32000);
    detail["message"].SetString("Unauthorized");
    detail["data"].SetString(text);
    return error;
}

}  // namespace

bool ConstantTimeEquals(const std::string& a, const std::string& b) noexcept {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<RemotingBasicCredentials> ParseBasicCredentials(const std::string& headerValue) {
    constexpr size_t kSchemeLength = 5;
    if (headerValue.size() < kSchemeLength || strncasecmp(headerValue.c_str(), "Basic", kSchemeLength) != 0) {
        return std::nullopt;
    }
    size_t start = kSchemeLength;
    while (start < headerValue.size() && (headerValue[start] == ' ' || headerValue[start] == '\t')) {
        ++start;
    }
    const std::optional<std::string> decoded = Base64Decode(std::string_view(headerValue).substr(start));
    if (!decoded) {
        return std::nullopt;
    }
    const size_t colon = decoded->find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return RemotingBasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// ---- Server side

void RemotingServer::SetRegistrationContext(const RemotingRegistrationContext& context) {
    std::lock_guard lock(registrationContextMutex);
    if (!registrationContext) {
        registrationContext = std::make_shared<const RemotingRegistrationContext>(context);
        ++registrationGeneration;
    }
}

bool RemotingServer::HasRegistrationContext() const {
    return CurrentRegistrationContext() != nullptr;
}

std::shared_ptr<const RemotingRegistrationContext> RemotingServer::CurrentRegistrationContext() const {
    std::lock_guard lock(registrationContextMutex);
    return registrationContext;
}

std::string RemotingServer::HashUserPassword(const std::string& userName, const char* password) const {
    const auto context = CurrentRegistrationContext();
    if (!context || password == nullptr || password[0] == '\0' || context->cryptoProvider == nullptr) {
        return {};
    }
    const auto user = context->users.find(userName);
    if (user == context->users.end() || user->second.salt.empty()) {
        return {};
    }
    // The digest depends only on the context (salt, digest, iterations) and the password, so a
    // derivation is reused while the same context is installed. Whether the digest is accepted is
    // decided afresh on every request: a revoked or changed password takes effect at once.
    const std::string passwordText(password);
    std::string digest;
    if (digestCache.Find(context, userName, passwordText, digest)) {
        return digest;
    }
    digest = context->cryptoProvider->DerivePasswordDigest(user->second, password, context->digestName,
                                                           context->iterations);
    if (!digest.empty()) {
        digestCache.Store(context, userName, passwordText, digest);
    }
    return digest;
}

// ---- RemotingDigestCache

namespace {

void Erase(std::string& text) {
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace

RemotingDigestCache::~RemotingDigestCache() {
    Clear();
}

bool RemotingDigestCache::Find(const std::shared_ptr<const RemotingRegistrationContext>& context,
                               const std::string& userName, const std::string& password, std::string& digest) {
    std::lock_guard lock(mutex);
    if (!SameContext(context)) {
        return false;
    }
    // Every entry is compared, in time that depends only on the lengths.
    Entry* found = nullptr;
    for (Entry& entry : entries) {
        const bool sameUser = ConstantTimeEquals(entry.userName, userName);
        const bool samePassword = ConstantTimeEquals(entry.password, password);
        const bool match = (entry.lastUse != 0) & sameUser & samePassword;
        if (match) {
            found = &entry;
        }
    }
    if (found == nullptr) {
        return false;
    }
    found->lastUse = ++clock;
    digest = found->digest;
    return true;
}

void RemotingDigestCache::Store(const std::shared_ptr<const RemotingRegistrationContext>& context,
                                const std::string& userName, const std::string& password, const std::string& digest) {
    std::lock_guard lock(mutex);
    if (!SameContext(context)) {
        ClearLocked();
        owner = context;
    }
    Entry* slot = &entries[0];
    for (Entry& entry : entries) {
        if (entry.lastUse < slot->lastUse) {
            slot = &entry;
        }
    }
    Erase(slot->password);
    Erase(slot->digest);
    slot->userName = userName;
    slot->password = password;
    slot->digest = digest;
    slot->lastUse = ++clock;
}

void RemotingDigestCache::Clear() {
    std::lock_guard lock(mutex);
    ClearLocked();
}

void RemotingDigestCache::ClearLocked() {
    for (Entry& entry : entries) {
        entry.userName.clear();
        Erase(entry.password);
        Erase(entry.digest);
        entry.lastUse = 0;
    }
    owner.reset();
}

bool RemotingDigestCache::SameContext(const std::shared_ptr<const RemotingRegistrationContext>& context) const {
    // The weak reference keeps the control block: a later context cannot pass for an earlier one.
    return !owner.expired() && !owner.owner_before(context) && !context.owner_before(owner);
}

bool RemotingServer::AuthenticateTransport(uint8_t& privilege, std::vector<std::string>& roles,
                                           const std::string& userName, const char* passwordDigest,
                                           const evp_pkey_st* peerKey, RemotingTransport& transport) {
    privilege = 0;
    roles.clear();
    RemotingConnection* connection = FindConnection(transport.Outermost());
    if (connection == nullptr) {
        return false;
    }
    static const std::string kAnonymous = kRemotingAnonymousUser;
    const std::string& name = userName.empty() ? kAnonymous : userName;
    const auto context = CurrentRegistrationContext();
    bool accepted = false;
    if (!context) {
        // Nothing to check against: nobody is let in.
        LogMessage(kLogLevelWarning, kLogDbgNet,
                   "RemotingServer: Refusing connection %u: no registration context is installed.",
                   connection->connectionId);
    } else if (context->authenticator) {
        accepted = context->authenticator(privilege, roles, name, passwordDigest, peerKey);
    } else if (context->trustLocal && IsLocalConnection(connection->connectionId)) {
        privilege = kRemotingPrivilegeAdmin;
        roles.assign(1, context->defaultRole);
        accepted = true;
    } else if (const auto user = context->users.find(name); user != context->users.end()) {
        const RemotingUser& record = user->second;
        const bool digestMatches = record.passwordLogin && passwordDigest != nullptr && passwordDigest[0] != '\0' &&
                                   ConstantTimeEquals(passwordDigest, record.passwordDigest);
        const bool keyMatches = !digestMatches && peerKey != nullptr && context->cryptoProvider != nullptr &&
                                context->cryptoProvider->MatchesPublicKey(record.publicKeys, peerKey);
        if (digestMatches || keyMatches) {
            privilege = record.privilege;
            roles = record.roles;
            accepted = true;
        }
    }
    if (!accepted) {
        privilege = 0;  // an authenticator may have filled them before refusing
        roles.clear();
        return false;
    }
    connection->userName = name;
    connection->admitted = true;
    if (hasAuthenticationObserver.load()) {
        std::lock_guard lock(authenticationObserverMutex);
        if (authenticationObserver) {
            authenticationObserver(*this, connection->connectionId, true, name, passwordDigest, peerKey);
        }
    }
    return true;
}

// ---- Transport side

bool RemotingTransport::Authenticate(const std::string& name, const char* passwordDigest, const evp_pkey_st* peerKey) {
    return AuthenticateAs(name, passwordDigest, peerKey, nullptr);
}

bool RemotingTransport::AuthenticateAs(const std::string& name, const char* passwordDigest,
                                       const evp_pkey_st* peerKey, std::string* knownIdentity) {
    if (server == nullptr) {
        privilege = 0;
        roles.clear();
        return false;
    }
    if (!server->AuthenticateTransport(privilege, roles, name, passwordDigest, peerKey, *this)) {
        return false;
    }
    if (!name.empty() && name != kRemotingAnonymousUser) {
        userName = name;
        if (knownIdentity == nullptr) {
            identityKey = CredentialIdentity(name, passwordDigest);
        } else {
            if (knownIdentity->empty()) {
                *knownIdentity = CredentialIdentity(name, passwordDigest);
            }
            identityKey = *knownIdentity;
        }
        authenticated = true;
    }
    return true;
}

void RemotingTransport::BasicMemo::Clear() {
    Erase(header);
    userName.clear();
    Erase(digest);
    identity.clear();
    generation = 0;
    valid = false;
}

bool RemotingTransport::AuthenticateBasic(const std::string* authorization) {
    if (authorization == nullptr) {
        return IsAuthenticated() || Authenticate(std::string(), "", nullptr);
    }
    if (server == nullptr) {
        return Authenticate(std::string(), "", nullptr);
    }
    const uint64_t generation = server->RegistrationGeneration();
    if (!basicMemo.valid || basicMemo.generation != generation ||
        !ConstantTimeEquals(basicMemo.header, *authorization)) {
        basicMemo.Clear();
        if (auto credentials = ParseBasicCredentials(*authorization)) {
            basicMemo.userName = std::move(credentials->userName);
            basicMemo.digest = server->HashUserPassword(basicMemo.userName, credentials->password.c_str());
            Erase(credentials->password);
        }
        // A failed derivation is tried again on the next request rather than remembered.
        if (basicMemo.userName.empty() || !basicMemo.digest.empty()) {
            basicMemo.header = *authorization;
            basicMemo.generation = generation;
            basicMemo.valid = true;
        }
    }
    std::string* identity = basicMemo.valid ? &basicMemo.identity : nullptr;
    return AuthenticateAs(basicMemo.userName, basicMemo.digest.c_str(), nullptr, identity) ||
           Authenticate(std::string(), "", nullptr);
}

bool RemotingTransport::HasRequiredRoles(const std::vector<std::string>& grantedRoles,
                                         const std::vector<std::vector<std::string>>& entries) {
    if (entries.empty()) {
        return true;
    }
    auto grants = [](const std::string& role, const std::string& scope) {
        if (role.empty()) {
            return true;
        }
        return scope.compare(0, role.size(), role) == 0 && (scope.size() == role.size() || scope[role.size()] == '.');
    };
    for (const std::vector<std::string>& entry : entries) {
        bool satisfied = true;
        for (const std::string& scope : entry) {
            bool granted = false;
            for (const std::string& role : grantedRoles) {
                granted = granted || grants(role, scope);
            }
            satisfied = satisfied && granted;
        }
        if (satisfied) {
            return true;
        }
    }
    return false;
}

bool RemotingTransport::AuthorizeCall(RemotingFunctionCall* call) {
    if (call == nullptr) {
        return true;
    }
    // A transport that named the function but not its info must not bypass the checks.
    auto infoOf = [this](BindingFunction* function, RemotingFunctionInfo* info) {
        return info != nullptr || function == nullptr || server == nullptr ? info : server->FindFunctionInfo(function);
    };
    bool passed = true;
    const RemotingFunctionInfo* info = infoOf(call->function, call->functionInfo);
    if (info != nullptr && call->result.IsOk()) {
        RemotingResult& result = call->result;
        const char* refusal = nullptr;
        int32_t status = 403;
        if (!HasRequiredRoles(call->roles, info->authorisation)) {
            refusal = kCallNotAuthorizedMessage;
            status = IsAuthenticated() ? 403 : 401;
        } else if (call->privilege < info->requiredPrivilege) {
            refusal = kCallPrivilegeTooLowMessage;
        }
        if (refusal != nullptr) {
            passed = false;
            if (!call->callId.empty()) {
                result.Fail(WampCallError(call->callId, refusal));
                result.bodyStream.reset();
            } else {
                result.SetError(refusal);
                result.GetResponseInfo().statusCode = status;
                if (status == 401) {
                    result.GetResponseInfo().headers["WWW-Authenticate"] = kRemotingAuthChallenge;
                }
            }
        }
    }
    for (RemotingBatchItem& item : call->batchItems) {
        const RemotingFunctionInfo* itemInfo = infoOf(item.function, item.functionInfo);
        if (itemInfo == nullptr || !item.result.IsOk()) {
            continue;
        }
        const char* refusal = nullptr;
        if (!HasRequiredRoles(call->roles, itemInfo->authorisation)) {
            refusal = kCallNotAuthorizedMessage;
        } else if (call->privilege < itemInfo->requiredPrivilege) {
            refusal = kCallPrivilegeTooLowMessage;
        }
        if (refusal != nullptr) {
            passed = false;
            item.result.Fail(JsonRpcError(item.jsonRpcId, refusal));
        }
    }
    return passed;
}

std::string RemotingTransport::AsyncCallerKey() const {
    for (const RemotingTransport* transport = this; transport != nullptr; transport = transport->outerTransport) {
        if (transport->authenticated && !transport->identityKey.empty()) {
            return "user:" + transport->identityKey;
        }
    }
    return "connection:" + std::to_string(connectionId);
}

RemotingResult RemotingTransport::AsyncStatus(const RemotingRequest* request, uint32_t asyncToken) {
    if (server == nullptr) {
        return RemotingResult(BindingResult::Failed(kAsyncUnknownOperationMessage));
    }
    return QueryAsyncStatus(*server, request != nullptr ? request->callerKey : std::string(), asyncToken);
}

RemotingResult RemotingTransport::AsyncResult(const RemotingRequest* request, uint32_t asyncToken) {
    if (server == nullptr) {
        return RemotingResult(BindingResult::Failed(kAsyncUnknownOperationMessage));
    }
    return FetchAsyncResult(*server, request != nullptr ? request->callerKey : std::string(), asyncToken);
}

RemotingResult RemotingTransport::AsyncDelete(const RemotingRequest* request, uint32_t asyncToken) {
    if (server == nullptr) {
        return RemotingResult(BindingResult::Failed(kAsyncUnknownOperationMessage));
    }
    return DeleteAsyncOperation(*server, request != nullptr ? request->callerKey : std::string(), asyncToken);
}

// ---- What the application installs

void RemotingAcceptedDigests::Add(const std::string& digest) {
    if (digest.empty()) {
        return;
    }
    std::lock_guard lock(mutex);
    for (const std::string& known : digests) {
        if (known == digest) {
            return;
        }
    }
    digests.push_back(digest);
}

void RemotingAcceptedDigests::Remove(const std::string& digest) {
    std::lock_guard lock(mutex);
    std::erase(digests, digest);
}

bool RemotingAcceptedDigests::Contains(const char* digest) const {
    if (digest == nullptr || digest[0] == '\0') {
        return false;
    }
    const std::string_view presented(digest);
    bool found = false;
    std::lock_guard lock(mutex);
    for (const std::string& known : digests) {
        // Every entry is compared, in time that depends only on the lengths.
        const bool same = known.size() == presented.size() &&
                          CRYPTO_memcmp(known.data(), presented.data(), presented.size()) == 0;
        found = same || found;
    }
    return found;
}

size_t RemotingAcceptedDigests::Count() const {
    std::lock_guard lock(mutex);
    return digests.size();
}

std::optional<RemotingRegistrationContext> MakeApplicationRegistrationContext(
    RemotingCryptoProvider* provider, std::shared_ptr<RemotingAcceptedDigests> accepted) {
    RemotingUser user;
    user.privilege = kRemotingPrivilegeUser;
    user.salt.resize(kApplicationSaltBytes);
    if (RAND_bytes(user.salt.data(), static_cast<int>(user.salt.size())) != 1) {
        LogMessage(kLogLevelError, kLogDbgNet, "RemotingServer: Couldn't draw the salt of the password digests.");
        return std::nullopt;
    }
    RemotingRegistrationContext context;
    context.requiredPrivilege = kRemotingPrivilegeUser;
    context.digestName = "sha256";
    context.iterations = 1;
    context.trustLocal = false;
    context.cryptoProvider = provider;
    context.users.emplace(kRemotingApplicationUser, std::move(user));
    context.authenticator = [accepted = std::move(accepted)](uint8_t& privilege, std::vector<std::string>& roles,
                                                             const std::string& userName, const char* passwordDigest,
                                                             const evp_pkey_st* peerKey) {
        if (userName != kRemotingApplicationUser || peerKey != nullptr || accepted == nullptr ||
            !accepted->Contains(passwordDigest)) {
            return false;
        }
        privilege = kRemotingPrivilegeUser;
        roles.clear();
        return true;
    };
    return context;
}

void AddApplicationDigests(const RemotingServer& server, RemotingAcceptedDigests& accepted,
                           const RemotingApplicationAuthSettings& settings) {
    accepted.Add(server.HashUserPassword(kRemotingApplicationUser, settings.remotingAuthToken.c_str()));
    if (settings.apiDocsBrowserSupport) {
        accepted.Add(server.HashUserPassword(kRemotingApplicationUser, settings.apiDocsBrowserPassword.c_str()));
    }
}

}  // namespace Vesk
