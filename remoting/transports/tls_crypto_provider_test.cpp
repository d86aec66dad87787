// The crypto provider: the ALPN choice over offered lists, password digests against a value made
// with `openssl kdf`, and public-key comparison across key kinds. Handshakes that use the choice
// are in tls_transport_test.cpp.
#include "remoting/transports/tls_crypto_provider.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

namespace Vesk {
namespace {

std::string Wire(const std::vector<std::string>& names) {
    std::string wire;
    for (const std::string& name : names) {
        wire += static_cast<char>(name.size());
        wire += name;
    }
    return wire;
}

RemotingPublicKey MakeKey(const char* kind) {
    EVP_PKEY* key = std::string(kind) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                               : EVP_PKEY_Q_keygen(nullptr, nullptr, kind, "P-256");
    return RemotingPublicKey(key, EVP_PKEY_free);
}

TEST(TlsCryptoProviderTest, InitTlsContextMakesContextAndWireList) {
    TlsCryptoProvider provider;
    EXPECT_EQ(provider.GetTlsContext(), nullptr);
    ASSERT_TRUE(provider.InitTlsContext({"h2", "http/1.1"}));
    ASSERT_NE(provider.GetTlsContext(), nullptr);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(provider.GetTlsContext()), SSL_SESS_CACHE_OFF);
    const std::string expected = Wire({"h2", "http/1.1"});
    EXPECT_EQ(std::string(provider.GetAlpnWireList().begin(), provider.GetAlpnWireList().end()), expected);
    ASSERT_EQ(provider.GetAlpnProtocols().size(), 2u);
    EXPECT_EQ(provider.GetAlpnProtocols()[0], std::string("\x02h2", 3));
}

TEST(TlsCryptoProviderTest, ServerOrderDecidesTheProtocol) {
    TlsCryptoProvider provider;
    ASSERT_TRUE(provider.InitTlsContext({"h2", "http/1.1"}));
    struct Row {
        std::vector<std::string> offered;
        const char* expected;  // null: no protocol in common
    };
    const Row rows[] = {
        {{"http/1.1"}, "http/1.1"},
        {{"h2", "http/1.1"}, "h2"},
        {{"http/1.1", "h2"}, "h2"},
        {{"spdy/3", "h2c"}, nullptr},
        {{}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Wire(row.offered));
        const std::string wire = Wire(row.offered);
        const uint8_t* selected = nullptr;
        uint8_t length = 0;
        const bool found = provider.SelectProtocol(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(),
                                                   selected, length);
        ASSERT_EQ(found, row.expected != nullptr);
        if (found) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(selected), length), row.expected);
            // The selection points into the client's list, as OpenSSL requires.
            EXPECT_GE(selected, reinterpret_cast<const uint8_t*>(wire.data()));
            EXPECT_LT(selected, reinterpret_cast<const uint8_t*>(wire.data()) + wire.size());
        }
    }
}

TEST(TlsCryptoProviderTest, HashPasswordIsPbkdf2InBase64) {
    const std::vector<uint8_t> salt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:s3cret:x
    //   -kdfopt hexsalt:000102030405060708090a0b0c0d0e0f -kdfopt iter:1 PBKDF2, in base64
    const std::string digest = TlsCryptoProvider::HashPassword(salt, "s3cret:x", "sha256", 1);
    EXPECT_EQ(digest, "2zpLNr3SPzzzeVk3shwCuqx9kMWzBF6Lom/3AbNIcQY=");
    EXPECT_EQ(digest.size(), 44u);
    EXPECT_EQ(TlsCryptoProvider::HashPassword(salt, "s3cret:x", "sha256", 1), digest);
    EXPECT_NE(TlsCryptoProvider::HashPassword(salt, "s3cret:y", "sha256", 1), digest);
    EXPECT_NE(TlsCryptoProvider::HashPassword(salt, "s3cret:x", "sha256", 2), digest);
    EXPECT_EQ(TlsCryptoProvider::HashPassword(salt, "s3cret:x", "no-such-digest", 1), "");
    EXPECT_EQ(TlsCryptoProvider::HashPassword(salt, nullptr, "sha256", 1), "");
    EXPECT_EQ(TlsCryptoProvider::HashPassword(salt, "x", "sha512", 1).size(), 88u);

    TlsCryptoProvider provider;
    RemotingUser user;
    user.salt = salt;
    EXPECT_EQ(provider.DerivePasswordDigest(user, "s3cret:x", "sha256", 1), digest);
}

TEST(TlsCryptoProviderTest, MatchesPublicKeyOfTheSameKindOnly) {
    const RemotingPublicKey rsa = MakeKey("RSA");
    const RemotingPublicKey otherRsa = MakeKey("RSA");
    const RemotingPublicKey ec = MakeKey("EC");
    const RemotingPublicKey otherEc = MakeKey("EC");
    const RemotingPublicKey ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    ASSERT_TRUE(rsa && otherRsa && ec && otherEc && ed25519);

    TlsCryptoProvider provider;
    EXPECT_TRUE(provider.MatchesPublicKey({ec, rsa}, rsa.get()));
    EXPECT_TRUE(provider.MatchesPublicKey({otherEc, ec}, ec.get()));
    EXPECT_FALSE(provider.MatchesPublicKey({}, rsa.get()));
    EXPECT_FALSE(provider.MatchesPublicKey({otherRsa, ec}, rsa.get()));
    EXPECT_FALSE(provider.MatchesPublicKey({otherEc}, ec.get()));
    EXPECT_FALSE(provider.MatchesPublicKey({rsa}, nullptr));
    // Kinds other than RSA, DSA and EC never match, not even themselves.
    EXPECT_FALSE(provider.MatchesPublicKey({ed25519}, ed25519.get()));
}

}  // namespace
}  // namespace Vesk
