#include "test-support/test_ca.h"

#include "test-support/temp_dir.h"

#include <memory>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace Vesk::Testing;

namespace {

std::unique_ptr<X509, decltype(&X509_free)> ParseCertificate(const std::string& pem)
{
    BIO* text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
    BIO_free(text);
    return {certificate, X509_free};
}

}  // namespace

TEST(TestCertificateAuthority, IssuesLeafCertificatesItsCertificateVerifies)
{
    const TestCertificateAuthority& authority = TestCertificateAuthority::Shared();
    EXPECT_EQ(&authority, &TestCertificateAuthority::Shared());
    auto ca = ParseCertificate(authority.CertificatePem());
    ASSERT_TRUE(ca);
    EXPECT_EQ(X509_check_ca(ca.get()), 1);
    EXPECT_TRUE(X509_get_key_usage(ca.get()) & KU_KEY_CERT_SIGN);

    ServerCertificate issued = authority.IssueServerCertificate({"one.test", "10.1.2.3"});
    EXPECT_EQ(issued.caCertificatePem, authority.CertificatePem());
    EXPECT_TRUE(issued.keyPem.starts_with("-----BEGIN PRIVATE KEY-----")) << issued.keyPem;
    auto leaf = ParseCertificate(issued.certificatePem);
    ASSERT_TRUE(leaf);
    EXPECT_EQ(X509_check_ca(leaf.get()), 0);
    EXPECT_EQ(X509_check_issued(ca.get(), leaf.get()), X509_V_OK);
    EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1);
    EXPECT_EQ(X509_check_host(leaf.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(leaf.get(), "one.test", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(leaf.get(), "two.test", 0, 0, nullptr), 0);
    EXPECT_EQ(X509_check_ip_asc(leaf.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_ip_asc(leaf.get(), "10.1.2.3", 0), 1);

    TestCertificateAuthority other("Other");
    EXPECT_NE(other.CertificatePem(), authority.CertificatePem());
    EXPECT_NE(authority.IssueServerCertificate().keyPem, issued.keyPem);
}

TEST(TestCertificateAuthority, WritesPemFilesWithAPrivateKeyFile)
{
    TempDir directory;
    ServerCertificate issued = TestCertificateAuthority::Shared().IssueServerCertificate();
    CertificateFiles files = issued.WriteTo(directory, "api");
    EXPECT_EQ(files.certificatePath, directory / "api.crt");
    EXPECT_EQ(files.keyPath, directory / "api.key");
    EXPECT_EQ(files.caCertificatePath, directory / "api-ca.crt");
    EXPECT_EQ(TempDir::ReadFile(files.certificatePath), issued.certificatePem);
    EXPECT_EQ(TempDir::ReadFile(files.keyPath), issued.keyPem);
    EXPECT_EQ(TempDir::ReadFile(files.caCertificatePath), issued.caCertificatePem);
    struct stat status {};
    ASSERT_EQ(::stat(files.keyPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}
