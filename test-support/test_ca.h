// A certificate authority made when the tests run, and the server certificates it signs, so
// TLS tests use real verification and no private key ever lives in the repository.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vesk::Testing {

class TempDir;

// Paths of the files written by ServerCertificate::WriteTo.
struct CertificateFiles {
    std::string certificatePath;
    std::string keyPath;
    std::string caCertificatePath;
};

// A leaf certificate with its unencrypted private key, all as PEM text.
struct ServerCertificate {
    std::string certificatePem;
    std::string keyPem;
    std::string caCertificatePem;  // the certificate of the authority that signed it

    // Writes "<baseName>.crt", "<baseName>.key" (mode 0600) and "<baseName>-ca.crt" into the
    // directory, for code that takes certificate and key paths from its configuration.
    CertificateFiles WriteTo(const TempDir& directory, const std::string& baseName = "server") const;
};

// A self-signed CA (EC P-256, SHA-256, CA:TRUE, keyCertSign) valid from an hour ago for a year.
// Construction throws std::runtime_error when OpenSSL fails. Thread-safe.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName = "Vesk Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // One authority per process, made on first use; tests that need a second, untrusted one
    // construct their own.
    static const TestCertificateAuthority& Shared();

    const std::string& CertificatePem() const { return certificatePem_; }

    // A server certificate for "127.0.0.1" (IP address) and "localhost" (DNS name) plus the
    // extra names; an extra name that parses as an IPv4 or IPv6 address becomes an IP address
    // entry, any other a DNS name. The common name is "localhost". Throws std::runtime_error.
    ServerCertificate IssueServerCertificate(const std::vector<std::string>& extraNames = {}) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificatePem_;
    mutable std::mutex signing_;
};

}  // namespace Vesk::Testing
