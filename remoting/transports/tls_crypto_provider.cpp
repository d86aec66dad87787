// The local API server's TLS context, ALPN choice, password digests and key comparison.
#include "remoting/transports/tls_crypto_provider.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "foundation/encodings.h"

namespace Vesk {
namespace {

constexpr size_t kSessionIdContextLength = 32;

// Called by OpenSSL with the client's offered list; the provider decides.
int SelectAlpnCallback(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                       unsigned int inLength, void* argument) {
    const auto* provider = static_cast<const TlsCryptoProvider*>(argument);
    const uint8_t* selected = nullptr;
    uint8_t selectedLength = 0;
    if (!provider->SelectProtocol(in, inLength, selected, selectedLength)) {
        // Neither OK nor NOACK: the handshake fails rather than going on without a protocol.
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = selected;
    *outLength = selectedLength;
    return SSL_TLSEXT_ERR_OK;
}

// Next-protocol negotiation: the same protocols as ALPN.
int AdvertiseProtocolsCallback(SSL*, const unsigned char** out, unsigned int* outLength, void* argument) {
    const auto* provider = static_cast<const TlsCryptoProvider*>(argument);
    *out = provider->GetAlpnWireList().data();
    *outLength = static_cast<unsigned int>(provider->GetAlpnWireList().size());
    return SSL_TLSEXT_ERR_OK;
}

bool IsComparableKind(int kind) {
    return kind == EVP_PKEY_RSA || kind == EVP_PKEY_DSA || kind == EVP_PKEY_EC;
}

}  // namespace

TlsCryptoProvider::TlsCryptoProvider() = default;

TlsCryptoProvider::~TlsCryptoProvider() {
    SSL_CTX_free(tlsContext);
}

bool TlsCryptoProvider::InitTlsContext(const std::vector<std::string>& protocols) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        return false;
    }
    SSL_CTX_free(tlsContext);
    tlsContext = context;
    SSL_CTX_set_session_cache_mode(tlsContext, SSL_SESS_CACHE_OFF);
    unsigned char sessionIdContext[kSessionIdContextLength];
    if (RAND_bytes(sessionIdContext, sizeof(sessionIdContext)) == 1) {
        SSL_CTX_set_session_id_context(tlsContext, sessionIdContext, sizeof(sessionIdContext));
    }
    SetProtocols(protocols);
    return true;
}

void TlsCryptoProvider::SetProtocols(const std::vector<std::string>& protocols) {
    alpnProtocols.clear();
    alpnWireList.clear();
    for (const std::string& name : protocols) {
        // An entry holds 1 to 255 bytes of name; anything else cannot be written in the list.
        if (name.empty() || name.size() > 255) {
            continue;
        }
        std::string entry(1, static_cast<char>(name.size()));
        entry += name;
        alpnWireList.insert(alpnWireList.end(), entry.begin(), entry.end());
        alpnProtocols.push_back(std::move(entry));
    }
    SSL_CTX_set_alpn_protos(tlsContext, alpnWireList.data(), static_cast<unsigned int>(alpnWireList.size()));
    SSL_CTX_set_alpn_select_cb(tlsContext, SelectAlpnCallback, this);
    SSL_CTX_set_next_protos_advertised_cb(tlsContext, AdvertiseProtocolsCallback, this);
}

bool TlsCryptoProvider::SelectProtocol(const uint8_t* offered, size_t offeredLength, const uint8_t*& selected,
                                       uint8_t& selectedLength) const {
    if (offered == nullptr) {
        return false;
    }
    for (const std::string& entry : alpnProtocols) {
        const auto* begin = reinterpret_cast<const uint8_t*>(entry.data());
        const uint8_t* end = offered + offeredLength;
        const uint8_t* found = std::search(offered, end, begin, begin + entry.size());
        if (found != end) {
            selected = found + 1;
            selectedLength = found[0];
            return true;
        }
    }
    return false;
}

bool TlsCryptoProvider::MatchesPublicKey(const std::vector<RemotingPublicKey>& keys, const evp_pkey_st* key) const {
    if (key == nullptr) {
        return false;
    }
    const int kind = EVP_PKEY_get_base_id(key);
    if (!IsComparableKind(kind)) {
        return false;
    }
    for (const RemotingPublicKey& candidate : keys) {
        if (candidate && EVP_PKEY_get_base_id(candidate.get()) == kind && EVP_PKEY_eq(candidate.get(), key) == 1) {
            return true;
        }
    }
    return false;
}

std::string TlsCryptoProvider::DerivePasswordDigest(const RemotingUser& user, const char* password,
                                                    const std::string& digestName, int32_t iterations) const {
    return HashPassword(user.salt, password, digestName, iterations);
}

std::string TlsCryptoProvider::HashPassword(const std::vector<uint8_t>& salt, const char* password,
                                            const std::string& digestName, int32_t iterations) {
    if (password == nullptr) {
        return {};
    }
    const EVP_MD* digest = EVP_get_digestbyname(digestName.c_str());
    if (digest == nullptr) {
        return {};
    }
    const int size = EVP_MD_get_size(digest);
    if (size <= 0) {
        return {};
    }
    std::vector<unsigned char> derived(static_cast<size_t>(size));
    if (PKCS5_PBKDF2_HMAC(password, -1, salt.data(), static_cast<int>(salt.size()), iterations, digest, size,
                          derived.data()) != 1) {
        return {};
    }
    std::string text = Base64Encode(derived.data(), derived.size());
    OPENSSL_cleanse(derived.data(), derived.size());
    return text;
}

}  // namespace Vesk
