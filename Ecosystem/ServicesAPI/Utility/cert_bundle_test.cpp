#include "Ecosystem/ServicesAPI/Utility/cert_bundle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "foundation/http/certificates.h"
#include "test-support/temp_dir.h"

namespace Vesk::ServicesAPI {
namespace {

EVP_PKEY* NewKey()
{
    return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
}

// A certificate for `commonName` with the serial and validity given (seconds from now), signed by
// `issuerKey` under `issuerName` (self-signed when both are null). The caller frees it.
X509* MakeCertificate(const char* commonName, long serial, long fromSeconds, long toSeconds, EVP_PKEY* key,
                      EVP_PKEY* issuerKey = nullptr, const char* issuerName = nullptr, bool withSubject = true)
{
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate), toSeconds);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_NAME_new();
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vesk Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vesk Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(issuerName != nullptr ? issuerName : commonName), -1,
                               -1, 0);
    if (withSubject)
        X509_set_subject_name(certificate, subject);
    X509_set_issuer_name(certificate, issuer);
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    X509_sign(certificate, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return certificate;
}

std::string Pem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

TEST(CertBundleTest, DuplicatesAreFoundByTheirEncodingInFirstComeOrder)
{
    EVP_PKEY* key = NewKey();
    EVP_PKEY* otherKey = NewKey();
    X509* first = MakeCertificate("Root One", 1, -3600, 86400, key);
    X509* second = MakeCertificate("Root Two", 2, -3600, 86400, key);
    // Same subject, issuer and serial as `first`, another key and validity: a different
    // certificate that only prints the same. It must not be mistaken for `first`.
    X509* lookalike = MakeCertificate("Root One", 1, -7200, 172800, otherKey);
    ASSERT_EQ(CertInfo(first).summary, CertInfo(lookalike).summary);

    Testing::TempDir directory;
    const std::string path = directory.Path() + "/roots.pem";
    std::ofstream(path) << Pem(first) << Pem(second) << Pem(first) << Pem(lookalike) << Pem(second);

    CertBundle bundle;
    ASSERT_TRUE(bundle.LoadSystemRootsFrom(path));
    ASSERT_EQ(bundle.Size(), 3u);
    EXPECT_EQ(X509_cmp(bundle.Items()[0], first), 0);
    EXPECT_EQ(X509_cmp(bundle.Items()[1], second), 0);
    EXPECT_EQ(X509_cmp(bundle.Items()[2], lookalike), 0);

    // Adding an identical certificate later frees it and keeps the held one.
    EXPECT_FALSE(bundle.Add(X509_dup(second)));
    EXPECT_TRUE(bundle.Add(MakeCertificate("Root Three", 3, -3600, 86400, key)));
    EXPECT_EQ(bundle.Size(), 4u);
    EXPECT_FALSE(bundle.LoadSystemRootsFrom(directory.Path() + "/missing.pem"));

    X509_free(first);
    X509_free(second);
    X509_free(lookalike);
    EVP_PKEY_free(key);
    EVP_PKEY_free(otherKey);
}

TEST(CertBundleTest, PinnedListAddsOnlyRootsValidNow)
{
    EVP_PKEY* rootKey = NewKey();
    EVP_PKEY* leafKey = NewKey();
    struct Row {
        const char* name;
        X509* certificate;
        bool kept;
    };
    const Row rows[] = {
        {"valid root", MakeCertificate("Valid Root", 10, -3600, 86400, rootKey), true},
        {"expired root", MakeCertificate("Expired Root", 11, -86400 * 2, -86400, rootKey), false},
        {"root not valid yet", MakeCertificate("Future Root", 12, 86400, 86400 * 2, rootKey), false},
        {"intermediate", MakeCertificate("Intermediate", 13, -3600, 86400, leafKey, rootKey, "Valid Root"), false},
        {"self-issued, signature of another key",
         MakeCertificate("Forged Root", 14, -3600, 86400, leafKey, rootKey, "Forged Root"), false},
    };
    CertificateList list;
    for (const Row& row : rows)
        list.Append(X509_dup(row.certificate));
    CertBundle bundle;
    bundle.AddAll(list, true, std::time(nullptr));
    EXPECT_TRUE(list.Empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool found = false;
        for (x509_st* held : bundle.Items())
            found = found || X509_cmp(held, row.certificate) == 0;
        EXPECT_EQ(found, row.kept);
        X509_free(row.certificate);
    }
    EVP_PKEY_free(rootKey);
    EVP_PKEY_free(leafKey);
}

TEST(CertBundleTest, SystemRootsComeFirstAndBuiltinCopiesOfThemAreDropped)
{
    CertificateList system;
    ASSERT_TRUE(LoadSystemRootCertificates(system)) << SystemRootCertificateFile();
    const size_t systemCount = system.Size();
    CertBundle builtinOnly;
    builtinOnly.LoadBuiltin();
    EXPECT_GT(builtinOnly.Size(), 0u);
    EXPECT_LE(builtinOnly.Size(), BuiltinCertificateCount());

    CertBundle bundle;
    bundle.LoadSystemRoots();
    const size_t afterSystem = bundle.Size();
    EXPECT_LE(afterSystem, systemCount);
    bundle.LoadBuiltin();
    // The system bundle of this installation carries some of the built-in roots already.
    EXPECT_LT(bundle.Size(), afterSystem + builtinOnly.Size());
    for (size_t i = 0; i < afterSystem && i < system.Size(); ++i)
        EXPECT_EQ(X509_cmp(bundle.Items()[i], system[i]), 0) << i;
}

TEST(CertBundleTest, InfoOfACertificateWithoutSubject)
{
    EVP_PKEY* key = NewKey();
    X509* certificate = MakeCertificate("Nameless", 0x1A2B, -3600, 86400, key, nullptr, nullptr, false);
    const CertInfo info(certificate);
    EXPECT_EQ(info.subject, "");
    EXPECT_EQ(info.issuer, "/O=Vesk Tests/CN=Nameless");
    EXPECT_EQ(info.serial, "1A2B");
    EXPECT_EQ(info.summary, "Subject:  Issuer: /O=Vesk Tests/CN=Nameless Signature: 1A2B");
    EXPECT_NE(info.notAfter.find("GMT"), std::string::npos);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

}  // namespace
}  // namespace Vesk::ServicesAPI
