#include "foundation/http/certificates.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "foundation/http/local_addresses.h"
#include "test-support/temp_dir.h"
#include "test-support/test_ca.h"

namespace Vesk {
namespace {

TEST(CertificatesTest, LoadBuiltinReplacesTheListWithTheBuiltInAuthorities)
{
    CertificateList list;
    list.AppendPem(Testing::TestCertificateAuthority::Shared().CertificatePem());
    ASSERT_EQ(list.Size(), 1u);
    list.LoadBuiltin();
    ASSERT_EQ(list.Size(), BuiltinCertificateCount());
    EXPECT_EQ(list.Size(), 12u);
    // All of them are self-signed roots that are valid today.
    for (size_t index = 0; index < list.Size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(X509_check_issued(list[index], list[index]), X509_V_OK);
        EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(list[index])), 0);
    }
}

TEST(CertificatesTest, DecodeDerAcceptsCertificatesOnly)
{
    CertificateList builtin;
    builtin.LoadBuiltin();
    unsigned char* der = nullptr;
    const int length = i2d_X509(builtin[0], &der);
    ASSERT_GT(length, 0);
    X509* decoded = DecodeDerCertificate(der, static_cast<size_t>(length));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(X509_cmp(decoded, builtin[0]), 0);
    X509_free(decoded);
    EXPECT_EQ(DecodeDerCertificate(der, static_cast<size_t>(length) - 10), nullptr);
    OPENSSL_free(der);
    const unsigned char garbage[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    EXPECT_EQ(DecodeDerCertificate(garbage, sizeof(garbage)), nullptr);
    EXPECT_EQ(DecodeDerCertificate(nullptr, 0), nullptr);
}

TEST(CertificatesTest, SystemRootsLoadTwiceAndDuplicatesAddToAContext)
{
    CertificateList roots;
    ASSERT_TRUE(LoadSystemRootCertificates(roots));
    const size_t once = roots.Size();
    ASSERT_GT(once, 10u);
    ASSERT_TRUE(LoadSystemRootCertificates(roots));
    EXPECT_EQ(roots.Size(), 2 * once);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    for (X509* certificate : roots.Items())
        EXPECT_TRUE(AddCertificateToContextStore(context, certificate));
    EXPECT_TRUE(AddCertificateToContextStore(context, roots[0]));
    SSL_CTX_free(context);

    CertificateList unchanged;
    EXPECT_FALSE(LoadRootCertificatesFromFile("/nonexistent/bundle.pem", unchanged));
    EXPECT_TRUE(unchanged.Empty());
}

bool Verifies(X509* server, X509* authority, const char* host, const char* ip)
{
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, authority);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, server, nullptr);
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    if (host != nullptr)
        X509_VERIFY_PARAM_set1_host(parameters, host, 0);
    if (ip != nullptr)
        X509_VERIFY_PARAM_set1_ip_asc(parameters, ip);
    const bool verified = X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return verified;
}

TEST(CertificatesTest, LocalIdentityComesFromTheConfiguredFiles)
{
    EXPECT_EQ(LoadLocalServerCertificate(), nullptr);  // not configured yet
    Testing::TempDir directory;
    const auto issued = Testing::TestCertificateAuthority::Shared().IssueServerCertificate();
    const auto files = issued.WriteTo(directory, "local");
    SetLocalIdentityFiles({files.caCertificatePath, files.certificatePath, files.keyPath});

    X509* authority = LoadLocalAuthorityCertificate();
    X509* server = LoadLocalServerCertificate();
    EVP_PKEY* key = LoadLocalServerPrivateKey();
    ASSERT_NE(authority, nullptr);
    ASSERT_NE(server, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(server, key), 1);
    EXPECT_TRUE(Verifies(server, authority, "localhost", nullptr));
    EXPECT_TRUE(Verifies(server, authority, nullptr, "127.0.0.1"));
    EXPECT_FALSE(Verifies(server, authority, "example.invalid", nullptr));
    EXPECT_FALSE(Verifies(server, authority, nullptr, "10.0.0.1"));
    X509_free(authority);
    X509_free(server);
    EVP_PKEY_free(key);

    SetLocalIdentityFiles({directory.WriteFile("bad.crt", "not a certificate"), "", ""});
    EXPECT_EQ(LoadLocalAuthorityCertificate(), nullptr);
    EXPECT_EQ(LoadLocalServerPrivateKey(), nullptr);
    SetLocalIdentityFiles({});
}

TEST(LocalAddressesTest, FindsTheLoopbackAddressAsA16ByteRecord)
{
    const auto addresses = GetLocalAddresses(AF_INET, SOCK_STREAM);
    bool sawLoopback = false;
    for (const SocketAddressRecord& record : addresses) {
        sockaddr_in address{};
        std::memcpy(&address, record.data(), sizeof(address));
        EXPECT_EQ(address.sin_family, AF_INET);
        EXPECT_EQ(address.sin_port, 0);
        sawLoopback = sawLoopback || address.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    }
    EXPECT_TRUE(sawLoopback);
    for (const SocketAddressRecord& record : GetLocalAddresses(AF_INET6, SOCK_STREAM)) {
        sockaddr_in6 address{};
        std::memcpy(&address, record.data(), sizeof(address.sin6_family));
        EXPECT_EQ(address.sin6_family, AF_INET6);
    }
}

}  // namespace
}  // namespace Vesk
