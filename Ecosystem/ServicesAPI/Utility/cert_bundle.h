// The certificates the services HTTP client trusts on top of the TLS library's defaults: the
// system's root bundle first, then the built-in pin list, each certificate held once.
//
//   CertBundle bundle;
//   bundle.LoadSystemRoots();
//   bundle.LoadBuiltin();
//   options.trustedCertificates = bundle.Items();   // the bundle outlives the HttpClient
//
// OpenSSL's types are forward declared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

struct x509_st;

namespace Vesk {
class CertificateList;
}

namespace Vesk::ServicesAPI {

// The text description of one certificate, for logs and diagnostics.
struct CertInfo {
    explicit CertInfo(const x509_st* certificate);

    std::string summary;  // "Subject: <subject> Issuer: <issuer> Signature: <serial>"
    std::string subject;  // one-line form, "/C=../O=../CN=.."; empty without a subject
    std::string issuer;
    std::string serial;  // upper-case hexadecimal
    std::string notBefore;
    std::string notAfter;
};

class CertBundle {
public:
    CertBundle() = default;
    ~CertBundle();
    CertBundle(const CertBundle&) = delete;
    CertBundle& operator=(const CertBundle&) = delete;

    // Adds every certificate of the system's root bundle ($SSL_CERT_FILE, else OpenSSL's default
    // file). When it cannot be read, logs "CertBundle: Unable to read system root certificates".
    void LoadSystemRoots();
    // The same from a given PEM bundle file; false when it cannot be read.
    bool LoadSystemRootsFrom(const std::string& path);
    // Adds the built-in pin list. An entry that is no self-signed root or is outside its validity
    // at `now` is left out: the list may only add roots, never widen trust to intermediates.
    void LoadBuiltin();
    void LoadBuiltin(std::time_t now);
    // Adds the certificates of the list (taking them over, in order) under the same rules as
    // LoadBuiltin when `pinned` is set; the list is left empty.
    void AddAll(CertificateList& list, bool pinned, std::time_t now);

    // Takes ownership of the certificate. A certificate whose DER encoding equals one already held
    // is freed instead; true when it was appended.
    bool Add(x509_st* certificate);

    size_t Size() const { return certificates.size(); }
    const std::vector<x509_st*>& Items() const { return certificates; }

private:
    struct DigestHash {
        size_t operator()(const std::array<unsigned char, 32>& digest) const;
    };

    std::vector<x509_st*> certificates;
    std::unordered_set<std::array<unsigned char, 32>, DigestHash> digests;
};

}  // namespace Vesk::ServicesAPI
