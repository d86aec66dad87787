// The DER bytes of the built-in certificate authorities (see builtin_certificates.cpp).
#pragma once

#include <cstddef>
#include <span>

namespace Vesk::Detail {

struct BuiltinCertificate {
    const char* subject;  // the subject's common name, for diagnostics and tests
    const unsigned char* der;
    size_t length;
};

// In the order CertificateList::LoadBuiltin appends them.
std::span<const BuiltinCertificate> BuiltinCertificates();

}  // namespace Vesk::Detail
