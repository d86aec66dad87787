// Certificates for TLS peers: the system's trusted roots, the built-in certificate authorities,
// the local server identity (read from files the installation names), DER decoding and adding a
// certificate to a TLS context's store. OpenSSL's types are forward declared.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;
struct ssl_ctx_st;

namespace Vesk {

// A list of certificates that owns them: each is freed with X509_free when the list goes.
class CertificateList {
public:
    CertificateList() = default;
    ~CertificateList();
    CertificateList(const CertificateList&) = delete;
    CertificateList& operator=(const CertificateList&) = delete;
    CertificateList(CertificateList&& other) noexcept;
    CertificateList& operator=(CertificateList&& other) noexcept;

    // Empties the list (freeing what it held) and appends the built-in authorities in order.
    void LoadBuiltin();
    // Appends every certificate of the PEM text; returns how many were appended.
    size_t AppendPem(const std::string& pemText);
    // Takes ownership of the certificate (ignored when null).
    void Append(x509_st* certificate);
    // Frees every certificate.
    void Clear();

    size_t Size() const { return certificates.size(); }
    bool Empty() const { return certificates.empty(); }
    x509_st* operator[](size_t index) const { return certificates[index]; }
    const std::vector<x509_st*>& Items() const { return certificates; }

private:
    std::vector<x509_st*> certificates;
};

// The number of built-in authorities that LoadBuiltin appends.
size_t BuiltinCertificateCount();

// The file holding the system's trusted roots: $SSL_CERT_FILE when set, else OpenSSL's default
// certificate file (on Debian the ca-certificates bundle).
std::string SystemRootCertificateFile();

// Appends every certificate of the system's root bundle (one that does not decode is skipped).
// False only when the bundle cannot be opened; the list is then unchanged.
bool LoadSystemRootCertificates(CertificateList& list);
// The same from a given bundle file (PEM).
bool LoadRootCertificatesFromFile(const std::string& path, CertificateList& list);

// The certificate in the DER bytes, or null when they do not decode. The caller frees it.
x509_st* DecodeDerCertificate(const unsigned char* der, size_t length);

// Where the local server identity lives: files named by the installation's settings, each PEM
// or DER. Empty paths mean "not configured".
struct LocalIdentityFiles {
    std::string authorityCertificatePath;
    std::string serverCertificatePath;
    std::string serverPrivateKeyPath;
};
// Sets the files the three loaders below read. Thread-safe.
void SetLocalIdentityFiles(const LocalIdentityFiles& files);

// New copies of the local authority's certificate, the server certificate and the server's
// private key; null when the item is not configured or does not decode. The caller frees them.
x509_st* LoadLocalAuthorityCertificate();
x509_st* LoadLocalServerCertificate();
evp_pkey_st* LoadLocalServerPrivateKey();

// Adds the certificate to the context's trust store. True when added or already present; false
// when the context has no store or the store refuses it.
bool AddCertificateToContextStore(ssl_ctx_st* context, x509_st* certificate);

}  // namespace Vesk
