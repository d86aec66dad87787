// The services' trusted certificates: system roots plus the built-in pin list, deduplicated by the
// SHA-256 of their DER encoding (a set lookup per certificate, not a rescan of the bundle).
#include "Ecosystem/ServicesAPI/Utility/cert_bundle.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "foundation/http/certificates.h"
#include "foundation/log_message.h"

namespace Vesk::ServicesAPI {

namespace {

std::string NameText(const X509_NAME* name)
{
    if (name == nullptr)
        return {};
    char buffer[4096];
    if (X509_NAME_oneline(name, buffer, sizeof(buffer)) == nullptr)
        return {};
    return buffer;
}

std::string TimeText(const ASN1_TIME* time)
{
    if (time == nullptr)
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    std::string text;
    if (ASN1_TIME_print(bio, time) == 1) {
        char buffer[64] = {};
        const int read = BIO_read(bio, buffer, sizeof(buffer) - 1);
        if (read > 0)
            text.assign(buffer, static_cast<size_t>(read));
    }
    BIO_free(bio);
    return text;
}

std::string SerialText(const X509* certificate)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    if (serial == nullptr)
        return {};
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
    if (number == nullptr)
        return {};
    std::string text;
    if (char* hex = BN_bn2hex(number)) {
        text = hex;
        OPENSSL_free(hex);
    }
    BN_free(number);
    return text;
}

// A root of the pin list: self-issued and self-signed, and valid at `now`.
bool UsablePinnedRoot(X509* certificate, std::time_t now)
{
    if (X509_check_issued(certificate, certificate) != X509_V_OK)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr || X509_verify(certificate, key) != 1)
        return false;
    std::time_t at = now;
    return X509_cmp_time(X509_get0_notBefore(certificate), &at) < 0 &&
           X509_cmp_time(X509_get0_notAfter(certificate), &at) > 0;
}

}  // namespace

CertInfo::CertInfo(const x509_st* certificate)
{
    if (certificate == nullptr)
        return;
    subject = NameText(X509_get_subject_name(certificate));
    issuer = NameText(X509_get_issuer_name(certificate));
    serial = SerialText(certificate);
    notBefore = TimeText(X509_get0_notBefore(certificate));
    notAfter = TimeText(X509_get0_notAfter(certificate));
    summary = "Subject: " + subject + " Issuer: " + issuer + " Signature: " + serial;
}

size_t CertBundle::DigestHash::operator()(const std::array<unsigned char, 32>& digest) const
{
    size_t value;
    std::memcpy(&value, digest.data(), sizeof(value));
    return value;
}

CertBundle::~CertBundle()
{
    for (X509* certificate : certificates)
        X509_free(certificate);
}

bool CertBundle::Add(x509_st* certificate)
{
    if (certificate == nullptr)
        return false;
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest.data(), &length) != 1 || length != digest.size()) {
        X509_free(certificate);
        return false;
    }
    if (!digests.insert(digest).second) {
        X509_free(certificate);
        return false;
    }
    certificates.push_back(certificate);
    return true;
}

void CertBundle::AddAll(CertificateList& list, bool pinned, std::time_t now)
{
    // Each certificate gets a reference of its own, which goes to the bundle or is released.
    std::vector<x509_st*> taken;
    taken.reserve(list.Size());
    for (size_t i = 0; i < list.Size(); ++i) {
        if (X509_up_ref(list[i]) == 1)
            taken.push_back(list[i]);
    }
    list.Clear();
    for (x509_st* certificate : taken) {
        if (pinned && !UsablePinnedRoot(certificate, now)) {
            X509_free(certificate);
            continue;
        }
        Add(certificate);
    }
}

void CertBundle::LoadSystemRoots()
{
    CertificateList roots;
    if (!LoadSystemRootCertificates(roots)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "CertBundle: Unable to read system root certificates");
        return;
    }
    AddAll(roots, false, std::time(nullptr));
}

bool CertBundle::LoadSystemRootsFrom(const std::string& path)
{
    CertificateList roots;
    if (!LoadRootCertificatesFromFile(path, roots))
        return false;
    AddAll(roots, false, std::time(nullptr));
    return true;
}

void CertBundle::LoadBuiltin() { LoadBuiltin(std::time(nullptr)); }

void CertBundle::LoadBuiltin(std::time_t now)
{
    CertificateList builtin;
    builtin.LoadBuiltin();
    AddAll(builtin, true, now);
}

}  // namespace Vesk::ServicesAPI
