// Certificate loading and trust-store helpers over OpenSSL.
#include "foundation/http/certificates.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "foundation/http/builtin_certificates.h"

namespace Vesk {

CertificateList::~CertificateList()
{
    Clear();
}

CertificateList::CertificateList(CertificateList&& other) noexcept
    : certificates(std::move(other.certificates))
{
    other.certificates.clear();
}

CertificateList& CertificateList::operator=(CertificateList&& other) noexcept
{
    if (this != &other) {
        Clear();
        certificates = std::move(other.certificates);
        other.certificates.clear();
    }
    return *this;
}

void CertificateList::Clear()
{
    for (X509* certificate : certificates)
        X509_free(certificate);
    certificates.clear();
}

void CertificateList::Append(x509_st* certificate)
{
    if (certificate != nullptr)
        certificates.push_back(certificate);
}

void CertificateList::LoadBuiltin()
{
    // Freeing what the list held (rather than forgetting it) keeps ownership simple: the list
    // owns whatever it holds.
    Clear();
    for (const Detail::BuiltinCertificate& entry : Detail::BuiltinCertificates())
        Append(DecodeDerCertificate(entry.der, entry.length));
}

size_t CertificateList::AppendPem(const std::string& pemText)
{
    if (pemText.empty())
        return 0;
    BIO* bio = BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size()));
    if (bio == nullptr)
        return 0;
    size_t appended = 0;
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        certificates.push_back(certificate);
        ++appended;
    }
    // The loop ends at the end of the text with a "no start line" error: not a failure.
    ERR_clear_error();
    BIO_free(bio);
    return appended;
}

size_t BuiltinCertificateCount()
{
    return Detail::BuiltinCertificates().size();
}

std::string SystemRootCertificateFile()
{
    if (const char* fromEnvironment = std::getenv(X509_get_default_cert_file_env());
        fromEnvironment != nullptr && fromEnvironment[0] != '\0')
        return fromEnvironment;
    return X509_get_default_cert_file();
}

bool LoadRootCertificatesFromFile(const std::string& path, CertificateList& list)
{
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    if (bio == nullptr) {
        ERR_clear_error();
        return false;
    }
    // Certificates that do not decode are skipped: PEM_read_bio_X509 fails on a bad block, and
    // the reader goes on with the next one until the end of the file.
    for (;;) {
        X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (certificate != nullptr) {
            list.Append(certificate);
            continue;
        }
        const unsigned long error = ERR_peek_last_error();
        ERR_clear_error();
        if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE || BIO_eof(bio))
            break;
    }
    BIO_free(bio);
    return true;
}

bool LoadSystemRootCertificates(CertificateList& list)
{
    return LoadRootCertificatesFromFile(SystemRootCertificateFile(), list);
}

x509_st* DecodeDerCertificate(const unsigned char* der, size_t length)
{
    if (der == nullptr || length == 0 || length > 0x7fffffff)
        return nullptr;
    const unsigned char* cursor = der;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (certificate == nullptr)
        ERR_clear_error();
    return certificate;
}

namespace {

std::mutex localIdentityLock;
LocalIdentityFiles localIdentity;

std::string ReadWholeFile(const std::string& path)
{
    std::string content;
    if (path.empty())
        return content;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return content;
    char buffer[4096];
    size_t count = 0;
    // Certificates and keys are small; a bigger file is not one of them.
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && content.size() < (1u << 20))
        content.append(buffer, count);
    std::fclose(file);
    return content;
}

std::string ConfiguredPath(std::string LocalIdentityFiles::*member)
{
    std::lock_guard<std::mutex> guard(localIdentityLock);
    return localIdentity.*member;
}

// A certificate from PEM or DER text.
X509* CertificateFromText(const std::string& text)
{
    if (text.empty())
        return nullptr;
    if (text.find("-----BEGIN") != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        X509* certificate = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        ERR_clear_error();
        return certificate;
    }
    return DecodeDerCertificate(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

void SetLocalIdentityFiles(const LocalIdentityFiles& files)
{
    std::lock_guard<std::mutex> guard(localIdentityLock);
    localIdentity = files;
}

x509_st* LoadLocalAuthorityCertificate()
{
    return CertificateFromText(ReadWholeFile(ConfiguredPath(&LocalIdentityFiles::authorityCertificatePath)));
}

x509_st* LoadLocalServerCertificate()
{
    return CertificateFromText(ReadWholeFile(ConfiguredPath(&LocalIdentityFiles::serverCertificatePath)));
}

evp_pkey_st* LoadLocalServerPrivateKey()
{
    const std::string text = ReadWholeFile(ConfiguredPath(&LocalIdentityFiles::serverPrivateKeyPath));
    if (text.empty())
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (text.find("-----BEGIN") != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
    } else {
        const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
        key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(text.size()));
    }
    ERR_clear_error();
    return key;
}

bool AddCertificateToContextStore(ssl_ctx_st* context, x509_st* certificate)
{
    if (context == nullptr || certificate == nullptr)
        return false;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    if (store == nullptr)
        return false;
    if (X509_STORE_add_cert(store, certificate) == 1)
        return true;
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_CERT_ALREADY_IN_HASH_TABLE;
}

}  // namespace Vesk
