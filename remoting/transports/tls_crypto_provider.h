// The local API server's cryptography: the TLS server context from which every encrypted
// connection is made, the application protocol a client gets through ALPN (the server's order of
// preference wins), password digests (PBKDF2-HMAC) and the comparison of client public keys.
//
// OpenSSL's types are only forward declared here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remoting/server/remoting_users.h"

struct ssl_ctx_st;
struct evp_pkey_st;

namespace Vesk {

class TlsCryptoProvider final : public RemotingCryptoProvider {
public:
    TlsCryptoProvider();
    ~TlsCryptoProvider() override;
    TlsCryptoProvider(const TlsCryptoProvider&) = delete;
    TlsCryptoProvider& operator=(const TlsCryptoProvider&) = delete;

    // Creates the TLS server context (no server-side session cache, a random session id context)
    // and installs the protocols, in order of preference ("h2", then "http/1.1" for the
    // application). False only when the context could not be created. Main thread, once, before
    // any connection uses the context.
    bool InitTlsContext(const std::vector<std::string>& protocols);

    // The context; null until InitTlsContext succeeded. Owned by the provider, read-only for the
    // connections made from it.
    ssl_ctx_st* GetTlsContext() const noexcept { return tlsContext; }
    // The protocols as ALPN entries (length byte, then the name) and their concatenation.
    const std::vector<std::string>& GetAlpnProtocols() const noexcept { return alpnProtocols; }
    const std::vector<uint8_t>& GetAlpnWireList() const noexcept { return alpnWireList; }

    // The ALPN choice for a client's offered list (wire format): the first of the server's
    // protocols found in it. Sets `selected` to the name inside `offered`; false when none is
    // found (the handshake then fails).
    bool SelectProtocol(const uint8_t* offered, size_t offeredLength, const uint8_t*& selected,
                        uint8_t& selectedLength) const;

    // True when one of the keys is of the same kind (RSA, DSA or EC) with equal public parameters;
    // keys of any other kind match nothing. Any thread.
    bool MatchesPublicKey(const std::vector<RemotingPublicKey>& keys, const evp_pkey_st* key) const override;
    // HashPassword with the user's salt.
    std::string DerivePasswordDigest(const RemotingUser& user, const char* password, const std::string& digestName,
                                     int32_t iterations) const override;

    // PBKDF2-HMAC with the named digest ("sha256") over the password up to its NUL, the salt and
    // the iteration count; as long as the digest, in padded standard base64 (44 characters for
    // "sha256"). Empty for a null password, an unknown digest name or a failed derivation.
    static std::string HashPassword(const std::vector<uint8_t>& salt, const char* password,
                                    const std::string& digestName, int32_t iterations);

private:
    void SetProtocols(const std::vector<std::string>& protocols);

    ssl_ctx_st* tlsContext = nullptr;
    std::vector<std::string> alpnProtocols;
    std::vector<uint8_t> alpnWireList;
};

}  // namespace Vesk
