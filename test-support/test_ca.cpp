// Certificates made with the OpenSSL 3 API: EC P-256 keys (fast to generate), SHA-256 signatures.
#include "test-support/test_ca.h"

#include "test-support/socket_stream_core.h"
#include "test-support/temp_dir.h"

#include <algorithm>
#include <stdexcept>

#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Vesk::Testing {
namespace {

struct OpenSslFree {
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error("test certificate: " + what + ": " + Detail::OpenSslErrors());
}

void Check(bool ok, const char* what)
{
    if (!ok)
        Fail(what);
}

Owned<EVP_PKEY> NewKey()
{
    Owned<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Check(key != nullptr, "EC key generation");
    return key;
}

void AddExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value)
{
    Owned<X509_EXTENSION> extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    Check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

// A certificate for `key` with the given subject, not yet signed and without extensions.
Owned<X509> NewCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer)
{
    Owned<X509> certificate(X509_new());
    Check(certificate != nullptr, "X509_new");
    Owned<BIGNUM> serial(BN_new());
    Check(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
          "serial number");
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    Check(X509_set_version(certificate.get(), 2) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 365L * 24 * 3600) != nullptr &&
              X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>("Vesk Tests"), -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                         0) == 1 &&
              X509_set_issuer_name(certificate.get(),
                                   issuer ? X509_get_subject_name(issuer) : subject) == 1 &&
              X509_set_pubkey(certificate.get(), key) == 1,
          "certificate fields");
    return certificate;
}

void AddSubjectAltNames(X509* certificate, const std::vector<std::string>& names)
{
    Owned<GENERAL_NAMES> entries(sk_GENERAL_NAME_new_null());
    Check(entries != nullptr, "subjectAltName");
    std::vector<std::string> seen;
    for (const std::string& name : names) {
        if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        seen.push_back(name);
        GENERAL_NAME* entry = GENERAL_NAME_new();
        Check(entry != nullptr, "subjectAltName");
        if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str())) {
            GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
        } else {
            ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
            if (dns == nullptr || ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size())) != 1) {
                ASN1_IA5STRING_free(dns);
                GENERAL_NAME_free(entry);
                Fail("subjectAltName " + name);
            }
            GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
        }
        sk_GENERAL_NAME_push(entries.get(), entry);
    }
    ERR_clear_error();  // a2i_IPADDRESS leaves no error, but be sure no stale one is reported later
    Check(X509_add1_ext_i2d(certificate, NID_subject_alt_name, entries.get(), 0, X509V3_ADD_DEFAULT) == 1,
          "subjectAltName");
}

std::string CertificateToPem(X509* certificate)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    Check(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM encoding");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string KeyToPem(EVP_PKEY* key)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM encoding");
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

struct TestCertificateAuthority::Keys {
    Owned<EVP_PKEY> key;
    Owned<X509> certificate;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) : keys_(std::make_unique<Keys>())
{
    keys_->key = NewKey();
    keys_->certificate = NewCertificate(keys_->key.get(), commonName, nullptr);
    X509* certificate = keys_->certificate.get();
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    AddExtension(certificate, context, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(certificate, context, NID_subject_key_identifier, "hash");
    Check(X509_sign(certificate, keys_->key.get(), EVP_sha256()) > 0, "signing the CA certificate");
    certificatePem_ = CertificateToPem(certificate);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

const TestCertificateAuthority& TestCertificateAuthority::Shared()
{
    static const TestCertificateAuthority shared;
    return shared;
}

ServerCertificate TestCertificateAuthority::IssueServerCertificate(const std::vector<std::string>& extraNames) const
{
    Owned<EVP_PKEY> key = NewKey();
    Owned<X509> certificate = NewCertificate(key.get(), "localhost", keys_->certificate.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, keys_->certificate.get(), certificate.get(), nullptr, nullptr, 0);
    AddExtension(certificate.get(), context, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), context, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), context, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate.get(), context, NID_subject_key_identifier, "hash");
    AddExtension(certificate.get(), context, NID_authority_key_identifier, "keyid:always");
    std::vector<std::string> names{"127.0.0.1", "localhost"};
    names.insert(names.end(), extraNames.begin(), extraNames.end());
    AddSubjectAltNames(certificate.get(), names);
    {
        std::lock_guard lock(signing_);
        Check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "signing a server certificate");
    }
    return ServerCertificate{CertificateToPem(certificate.get()), KeyToPem(key.get()), certificatePem_};
}

CertificateFiles ServerCertificate::WriteTo(const TempDir& directory, const std::string& baseName) const
{
    CertificateFiles files;
    files.certificatePath = directory.WriteFile(baseName + ".crt", certificatePem);
    files.keyPath = directory.WriteFile(baseName + ".key", keyPem);
    ::chmod(files.keyPath.c_str(), 0600);
    files.caCertificatePath = directory.WriteFile(baseName + "-ca.crt", caCertificatePem);
    return files;
}

}  // namespace Vesk::Testing
