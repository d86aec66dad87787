// Users and authorisation of the local API: the registration context that the application
// installs in the server (users, privileges, authorisation entries, password digests), the crypto
// provider interface that derives digests and compares keys, the texts of every refusal, the
// application's set of accepted password digests and the context the application installs.
//
// The decisions themselves are members of RemotingServer (HashUserPassword, AuthenticateTransport)
// and RemotingTransport (Authenticate, AuthenticateBasic, HasRequiredRoles, AuthorizeCall);
// remoting_users.cpp holds them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct evp_pkey_st;

namespace Vesk {

class RemotingServer;

inline constexpr uint8_t kRemotingPrivilegeNone = 0;
inline constexpr uint8_t kRemotingPrivilegeUser = 127;
inline constexpr uint8_t kRemotingPrivilegeAdmin = 254;

inline constexpr const char* kRemotingAnonymousUser = "anonymous";
// Sent with every 401 answer.
inline constexpr const char* kRemotingAuthChallenge = "Basic realm=\"VeskRemoting\"";
inline constexpr const char* kCredentialsInvalidErrorCode = "CREDENTIALS_INVALID";
inline constexpr const char* kCredentialsInvalidMessage = "Invalid username or password";
inline constexpr const char* kCallNotAuthorizedMessage = "You aren't authorized to call this function";
inline constexpr const char* kCallPrivilegeTooLowMessage = "You don't have sufficient privilege to call this function";

// A public key (an OpenSSL EVP_PKEY). Stored keys are shared; a presented key is borrowed.
using RemotingPublicKey = std::shared_ptr<evp_pkey_st>;

struct RemotingUser {
    std::string passwordDigest;  // what the user's password must produce
    std::vector<uint8_t> salt;   // no salt: no password digest at all
    bool passwordLogin = false;  // the password digest may authenticate the user
    std::vector<RemotingPublicKey> publicKeys;
    uint8_t privilege = 0;
    std::vector<std::string> roles;
};

// Derives password digests and compares public keys; made by the application, not owned by the
// context. Any thread.
class RemotingCryptoProvider {
public:
    virtual ~RemotingCryptoProvider() = default;
    // True when one of the stored keys is of the presented key's kind with equal public parameters.
    virtual bool MatchesPublicKey(const std::vector<RemotingPublicKey>& keys, const evp_pkey_st* key) const = 0;
    // PBKDF2-HMAC with the named digest over the password (up to its NUL), the user's salt and the
    // iteration count, output as long as the digest, in padded standard base64; empty on failure
    // or for a digest name that is not known.
    virtual std::string DerivePasswordDigest(const RemotingUser& user, const char* password,
                                             const std::string& digestName, int32_t iterations) const = 0;
};

// Replaces the built-in rules when set: fills privilege and roles and answers whether to accept.
// Gets the user name ("anonymous" for none), the password digest (may be null) and the presented
// key (may be null). Runs on the "Remoting" thread.
using RemotingAuthenticator =
    std::function<bool(uint8_t& privilege, std::vector<std::string>& roles, const std::string& userName,
                       const char* passwordDigest, const evp_pkey_st* peerKey)>;

struct RemotingRegistrationContext {
    std::string defaultRole;  // the single role of connections trusted by address
    uint8_t requiredPrivilege = 0;  // copied into every function info created while installed
    std::vector<std::vector<std::string>> authorisationEntries;  // likewise
    std::unordered_map<std::string, RemotingUser> users;  // by exact user name
    std::string digestName;
    int32_t iterations = 1000;
    // Accept connections from this machine's addresses without credentials. Off unless asked for:
    // every local process would otherwise get privilege 254.
    bool trustLocal = false;
    RemotingCryptoProvider* cryptoProvider = nullptr;
    RemotingAuthenticator authenticator;
};

// Password digests already derived under one registration context: a few credentials (user name
// and password), least recently used first out. The texts are wiped when an entry is dropped.
// Thread-safe.
class RemotingDigestCache {
public:
    RemotingDigestCache() = default;
    ~RemotingDigestCache();
    RemotingDigestCache(const RemotingDigestCache&) = delete;
    RemotingDigestCache& operator=(const RemotingDigestCache&) = delete;

    static constexpr size_t kEntries = 8;

    // True, with the digest, when these credentials were derived under this very context.
    bool Find(const std::shared_ptr<const RemotingRegistrationContext>& context, const std::string& userName,
              const std::string& password, std::string& digest);
    // Remembers a derivation; a different context first empties the cache.
    void Store(const std::shared_ptr<const RemotingRegistrationContext>& context, const std::string& userName,
               const std::string& password, const std::string& digest);
    void Clear();

private:
    struct Entry {
        std::string userName;
        std::string password;
        std::string digest;
        uint64_t lastUse = 0;  // 0: empty
    };
    void ClearLocked();
    bool SameContext(const std::shared_ptr<const RemotingRegistrationContext>& context) const;

    std::mutex mutex;
    std::weak_ptr<const RemotingRegistrationContext> owner;
    std::array<Entry, kEntries> entries;
    uint64_t clock = 0;
};

// True when every byte of the two texts is equal, in time that depends only on their lengths.
bool ConstantTimeEquals(const std::string& a, const std::string& b) noexcept;

// Basic credentials from an "authorization" header value: "Basic" in any letter case, spaces and
// tabs, then base64 of user ":" password, split at the first ':' (a password may contain ':').
// None for another scheme, bad base64 or a text without ':'.
struct RemotingBasicCredentials {
    std::string userName;
    std::string password;
};
std::optional<RemotingBasicCredentials> ParseBasicCredentials(const std::string& headerValue);

// ---- What the application installs.

// The user name the application accepts.
inline constexpr const char* kRemotingApplicationUser = "vesk";
// Default of the application setting "apiDocsBrowserPassword": the password of the API-document
// browser, accepted beside the remoting auth token when the browser support is on.
inline constexpr const char* kDefaultApiDocsBrowserPassword = "plumbet";

// The application's accepted password digests of the user "vesk". Route handlers (dispatcher
// threads) add and remove digests while the authenticator ("Remoting" thread) tests them.
class RemotingAcceptedDigests {
public:
    // The empty digest (what a failed derivation gives) is never added.
    void Add(const std::string& digest);
    void Remove(const std::string& digest);
    // Compares with every stored digest in constant time; false for a null or empty digest.
    bool Contains(const char* digest) const;
    size_t Count() const;

private:
    mutable std::mutex mutex;
    std::vector<std::string> digests;
};

struct RemotingApplicationAuthSettings {
    std::string remotingAuthToken;  // "--remoting-auth-token", or the token the application made
    bool apiDocsBrowserSupport = false;
    std::string apiDocsBrowserPassword = kDefaultApiDocsBrowserPassword;  // setting "apiDocsBrowserPassword"
};

// The context of the phase "Init Remoting Socket": privilege 127 required, digest "sha256" with 1
// iteration, no trust by address, the provider, an authenticator that accepts exactly "vesk" with
// a digest in `accepted` (privilege 127, no roles), and the user "vesk" (privilege 127, 16 fresh
// random salt bytes, no digest, no password login). None when no random bytes could be drawn.
std::optional<RemotingRegistrationContext> MakeApplicationRegistrationContext(
    RemotingCryptoProvider* provider, std::shared_ptr<RemotingAcceptedDigests> accepted);

// The phase "Init Remoting Server": adds the digest of the auth token and, with the browser support
// on, of the browser password, each as "vesk" (HashUserPassword of the installed context).
void AddApplicationDigests(const RemotingServer& server, RemotingAcceptedDigests& accepted,
                           const RemotingApplicationAuthSettings& settings);

}  // namespace Vesk
