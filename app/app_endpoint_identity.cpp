// The local API server's TLS identity: an EC P-256 key and a self-signed certificate for
// 127.0.0.1 and localhost, made once per install and kept beside the install's data. The key file
// is written with mode 0600 into a folder of mode 0700, through a temporary file that is renamed
// into place, so that a half-written key is never read.
//
// At start-up the files are synced to the disk after the server is running (each sync waits for
// the disk, milliseconds each): the server uses the pair from memory, and a pair that a crash
// left torn or mismatched fails to load at the next start and is made anew.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "app/app_endpoint.h"
#include "foundation/failures/failure.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "remoting/transports/tls_transport.h"

namespace Vesk::Client {
namespace {

constexpr long kValiditySeconds = 3650L * 24 * 60 * 60;

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

bool AddExtension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

// Writes `text` to `path` with `mode` through a temporary file in the same folder; `sync`: the
// data reaches the disk before the rename.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode, bool sync) {
    const std::string temporary = path + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return false;
        }
        written += static_cast<size_t>(count);
    }
    const bool synced = ::fchmod(fd, mode) == 0 && (!sync || ::fsync(fd) == 0);
    ::close(fd);
    if (!synced || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Opens `path` (a file or a folder) and syncs it to the disk; false when either step fails.
bool SyncPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// A new key and its self-signed certificate as PEM texts.
MaybeType<Failure, void> MakeIdentityPem(std::string& keyText, std::string& certificateText) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_EC_gen("P-256"));
    if (!key) {
        return Failure("Couldn't generate the server key");
    }
    std::unique_ptr<X509, X509Deleter> certificate(X509_new());
    if (!certificate) {
        return Failure("Couldn't create the server certificate");
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof(serial)) != 1) {
        return Failure("Couldn't draw the certificate serial number");
    }
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof(serial), nullptr);
    const bool serialSet = serialNumber != nullptr &&
                           BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(certificate.get())) != nullptr;
    BN_free(serialNumber);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const bool ok = serialSet && X509_set_version(certificate.get(), 2) == 1 &&
                    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60 * 60) != nullptr &&
                    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) != nullptr &&
                    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0) == 1 &&
                    X509_set_issuer_name(certificate.get(), name) == 1 &&
                    X509_set_pubkey(certificate.get(), key.get()) == 1 &&
                    AddExtension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                    AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                    AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
                    AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
                    X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        return Failure("Couldn't build the server certificate");
    }
    std::unique_ptr<BIO, BioDeleter> keyBio(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioDeleter> certificateBio(BIO_new(BIO_s_mem()));
    if (!keyBio || !certificateBio ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certificateBio.get(), certificate.get()) != 1) {
        return Failure("Couldn't encode the server identity");
    }
    keyText = BioText(keyBio.get());
    certificateText = BioText(certificateBio.get());
    return {};
}

bool IsCurrent(const TlsServerIdentity& identity) {
    if (identity.Certificates().empty()) {
        return false;
    }
    X509* certificate = identity.Certificates().front();
    return X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0 &&
           X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0;
}

bool KeyFileIsPrivate(const std::string& keyPath) {
    struct stat keyStat {};
    return ::lstat(keyPath.c_str(), &keyStat) == 0 && S_ISREG(keyStat.st_mode) && (keyStat.st_mode & 077) == 0 &&
           keyStat.st_uid == ::geteuid();
}

}  // namespace

PreparedIdentity::~PreparedIdentity() {
    OPENSSL_cleanse(keyText.data(), keyText.size());
}

std::shared_ptr<const PreparedIdentity> AppEndpoint::MakePreparedIdentity() {
    auto prepared = std::make_shared<PreparedIdentity>();
    auto made = MakeIdentityPem(prepared->keyText, prepared->certificateText);
    if (made.IsFailed()) {
        prepared->failure = made.GetFailure().GetMessage();
        return prepared;
    }
    auto identity = TlsServerIdentity::FromPem(prepared->certificateText, prepared->keyText);
    if (identity.IsFailed()) {
        prepared->failure = identity.GetFailure().GetMessage();
        return prepared;
    }
    prepared->identity = identity.GetValue();
    return prepared;
}

PreparedIdentitySource AppEndpoint::PrepareIdentity(const std::string& folder) {
    // A stored key that may be loaded needs no new pair (a damaged one is made on the spot).
    if (folder.empty() || KeyFileIsPrivate(JoinPaths(folder, kKeyFileName))) {
        return {};
    }
    try {
        return std::async(std::launch::async, &AppEndpoint::MakePreparedIdentity).share();
    } catch (const std::system_error&) {
        return {};
    }
}

MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> AppEndpoint::LoadOrCreateIdentity(const std::string& folder) {
    std::vector<std::string> unsynced;
    auto identity = LoadOrCreateIdentity(folder, unsynced);
    if (identity.HasValue() && !SyncIdentityFiles(unsynced)) {
        return Failure("Couldn't store the server identity in its folder");
    }
    return identity;
}

MaybeType<Failure, std::shared_ptr<TlsServerIdentity>> AppEndpoint::LoadOrCreateIdentity(
    const std::string& folder, std::vector<std::string>& unsynced, PreparedIdentitySource prepared) {
    unsynced.clear();
    if (folder.empty()) {
        return Failure("No folder for the server identity");
    }
    if (!CreateDirectoryPath(folder)) {
        return Failure("Couldn't create the folder of the server identity");
    }
    ::chmod(folder.c_str(), 0700);
    const std::string keyPath = JoinPaths(folder, kKeyFileName);
    const std::string certificatePath = JoinPaths(folder, kCertificateFileName);

    if (KeyFileIsPrivate(keyPath)) {
        auto loaded = TlsServerIdentity::FromFiles(certificatePath, keyPath);
        if (loaded.HasValue() && IsCurrent(*loaded.GetValue())) {
            return loaded;
        }
    }
    LogMessage(kLogLevelOkay, kLogCategoryGen | kLogCategoryNet, "Creating the local API's server identity in '%s'",
               folder.c_str());
    // The pair made ahead on another thread when there is one, else one made here.
    std::shared_ptr<const PreparedIdentity> pair = prepared.valid() ? prepared.get() : nullptr;
    if (pair == nullptr) {
        pair = MakePreparedIdentity();
    }
    if (!pair->failure.empty()) {
        return Failure(pair->failure);
    }
    if (!WriteFileAtomically(keyPath, pair->keyText, 0600, false) ||
        !WriteFileAtomically(certificatePath, pair->certificateText, 0644, false)) {
        return Failure("Couldn't store the server identity in its folder");
    }
    unsynced = {keyPath, certificatePath, folder};
    return pair->identity;
}

bool AppEndpoint::SyncIdentityFiles(const std::vector<std::string>& paths) {
    bool synced = true;
    for (const std::string& path : paths) {
        if (!SyncPath(path)) {
            LogMessage(kLogLevelError, kLogCategoryGen | kLogCategoryNet,
                       "Couldn't sync the local API's server identity file '%s': %s", path.c_str(),
                       std::strerror(errno));
            synced = false;
        }
    }
    return synced;
}

}  // namespace Vesk::Client
