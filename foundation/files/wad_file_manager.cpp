// WadFileManager: mounting and unmounting archives, lookups across them, entry reads and streams,
// the trusted public key, and the archive file provider.
#include "foundation/files/wad_file_manager.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "foundation/files/paths.h"

namespace Vesk {

namespace {

// The built-in 2048-bit RSA public key (DER SubjectPublicKeyInfo, 294 bytes).
const uint8_t kBuiltInPublicKey[] = {
  0x30, 0x82, 0x01, 0x22, 0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
  0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00, 0x03, 0x82, 0x01, 0x0f, 0x00,
  0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01, 0x00, 0xbd, 0xe7, 0x61,
  0x62, 0x92, 0x0a, 0x43, 0x0d, 0x6d, 0xaa, 0x0b, 0xbf, 0x51, 0x73, 0x63,
  0x7a, 0x3f, 0x9b, 0x59, 0x8b, 0x37, 0xfe, 0xae, 0x00, 0x82, 0xdf, 0x1d,
  0x0a, 0x80, 0x34, 0x8a, 0xd2, 0x24, 0xc6, 0x6d, 0x7b, 0x82, 0x6e, 0x83,
  0xbc, 0x35, 0x74, 0x14, 0x7a, 0x7f, 0xa3, 0x84, 0xa6, 0x50, 0x13, 0x72,
  0x0b, 0x4e, 0xb4, 0x59, 0x6e, 0x40, 0x6e, 0xf1, 0xb3, 0xb0, 0x6f, 0xaf,
  0x6d, 0xf7, 0x2b, 0x0c, 0xcf, 0x3e, 0x70, 0x0e, 0x4b, 0x6a, 0x6e, 0x28,
  0xbc, 0xae, 0x57, 0x7e, 0xb4, 0x1f, 0xde, 0xcc, 0xaa, 0xe0, 0x26, 0xfe,
  0xef, 0x07, 0xe6, 0xd7, 0x47, 0x76, 0x51, 0x85, 0xc2, 0x42, 0xcc, 0x17,
  0x3d, 0xb8, 0x9c, 0x0c, 0x7c, 0x02, 0x80, 0xff, 0x8d, 0xc9, 0x77, 0x4d,
  0xa4, 0xcf, 0xd2, 0xdf, 0xaf, 0xa7, 0x4f, 0x59, 0x1c, 0x91, 0x39, 0xc4,
  0x24, 0x5e, 0xe3, 0xd4, 0x68, 0x3b, 0xf9, 0x8e, 0x8f, 0x3a, 0x90, 0xe9,
  0x4b, 0x5a, 0x44, 0x6d, 0xa9, 0xb7, 0xa3, 0x74, 0xcb, 0x7d, 0xad, 0xf8,
  0xc5, 0x75, 0xa9, 0x98, 0x1c, 0x0b, 0x15, 0x10, 0x21, 0xdb, 0x56, 0x1b,
  0xd4, 0xd9, 0xf4, 0x8d, 0x8b, 0x01, 0xd6, 0x85, 0x94, 0x24, 0xbf, 0xa7,
  0x37, 0x81, 0x84, 0x98, 0x9d, 0xe9, 0x62, 0x07, 0xe0, 0xc0, 0x50, 0x21,
  0x62, 0x17, 0x8f, 0xaa, 0x90, 0x73, 0xaa, 0x96, 0x55, 0x00, 0xa4, 0xec,
  0xf9, 0x7c, 0x64, 0x82, 0x69, 0x3b, 0x67, 0x3d, 0x60, 0x94, 0xec, 0x09,
  0x86, 0x94, 0x95, 0x17, 0x8a, 0xd5, 0x91, 0x41, 0x53, 0x04, 0xff, 0x79,
  0xea, 0x60, 0xad, 0x57, 0x11, 0x54, 0xa7, 0x96, 0x58, 0x49, 0x87, 0x9f,
  0x87, 0x81, 0xc8, 0xbd, 0x15, 0x49, 0x2b, 0x19, 0xae, 0x55, 0x93, 0x61,
  0xc7, 0xe8, 0x5c, 0xc6, 0x4d, 0x18, 0x9c, 0x80, 0x2e, 0x0e, 0x24, 0x7a,
  0x4f, 0x02, 0x03, 0x01, 0x00, 0x01
};
static_assert(sizeof(kBuiltInPublicKey) == 294);

// Guards the process's manager pointer, so that the provider never reaches a manager being
// destroyed. Taken before the manager's own lock.
std::mutex& CurrentManagerMutex()
{
    static std::mutex mutex;
    return mutex;
}
WadFileManager* g_currentManager = nullptr;

bool IsRsaPublicKey(const std::vector<uint8_t>& der)
{
    const unsigned char* bytes = der.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &bytes, long(der.size()));
    if (key == nullptr)
        return false;
    const bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
                     bytes == der.data() + der.size();
    EVP_PKEY_free(key);
    return rsa;
}

}  // namespace

WadFileManager::WadFileManager(bool registerProvider)
    : publicKeyDer(BuiltInPublicKey())
{
    {
        std::lock_guard<std::mutex> guard(CurrentManagerMutex());
        g_currentManager = this;
    }
    if (registerProvider) {
        RegisterFileProvider(&WadFileProvider::Instance());
        providerRegistered = true;
    }
}

WadFileManager::~WadFileManager()
{
    {
        std::lock_guard<std::mutex> guard(CurrentManagerMutex());
        if (g_currentManager == this)
            g_currentManager = nullptr;
    }
    std::lock_guard<CriticalSection> guard(lock);
    mounted.clear();
    Detail::FreeWadDecompressionPool();
}

WadFileManager* WadFileManager::Get()
{
    std::lock_guard<std::mutex> guard(CurrentManagerMutex());
    return g_currentManager;
}

const std::vector<uint8_t>& WadFileManager::BuiltInPublicKey()
{
    static const std::vector<uint8_t> key(std::begin(kBuiltInPublicKey), std::end(kBuiltInPublicKey));
    return key;
}

bool WadFileManager::SetTrustedPublicKey(const std::vector<uint8_t>& der)
{
    if (!IsRsaPublicKey(der))
        return false;
    std::lock_guard<CriticalSection> guard(lock);
    publicKeyDer = der;
    return true;
}

bool WadFileManager::SetTrustedPublicKeyPem(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    if (bio == nullptr)
        return false;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr)
        return false;
    std::vector<uint8_t> der;
    const int length = i2d_PUBKEY(key, nullptr);
    if (length > 0) {
        der.resize(size_t(length));
        unsigned char* out = der.data();
        i2d_PUBKEY(key, &out);
    }
    EVP_PKEY_free(key);
    return !der.empty() && SetTrustedPublicKey(der);
}

void WadFileManager::SetBaseDirectory(const std::string& directory, bool enabled)
{
    std::lock_guard<CriticalSection> guard(lock);
    baseDirectory = directory;
    baseDirectoryEnabled = enabled;
}

std::string WadFileManager::FullName(const std::string& name) const
{
    if (baseDirectoryEnabled)
        return baseDirectory + "/" + name;
    return name;
}

std::string WadFileManager::SubChunkTablePath(const std::string& fullName) const
{
    std::string path = fullName;
    if (baseDirectoryEnabled && path.compare(0, baseDirectory.size(), baseDirectory) == 0) {
        path.erase(0, baseDirectory.size());
        while (!path.empty() && (path[0] == '/' || path[0] == '\\'))
            path.erase(0, 1);
    }
    // The last extension of the last component is replaced; a name without one gains it.
    const size_t separator = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        path.erase(dot);
    return path + ".SubChunkTOC";
}

int WadFileManager::Mount(const std::string& name, const WadMountOptions& options)
{
    static std::atomic<uint32_t> nextMountId{0};

    std::lock_guard<CriticalSection> guard(lock);
    const std::string fullName = FullName(name);
    auto archive = std::make_unique<WadFile>(fullName, options);
    switch (archive->Open(publicKeyDer, SubChunkTablePath(fullName))) {
    case WadFile::OpenResult::Ok:
        break;
    case WadFile::OpenResult::Missing:
        return kWadMountFileMissing;
    case WadFile::OpenResult::NotOpenable:
        return kWadMountNotOpenable;
    case WadFile::OpenResult::Invalid:
        return kWadMountInvalid;
    }

    for (const WadEntry& entry : archive->Entries()) {
        for (const auto& other : mounted) {
            const WadEntry* existing = other->FindEntry(entry.pathHash);
            if (existing != nullptr && existing->checksum != entry.checksum)
                return kWadMountConflict;
        }
    }
    archive->SetMountId(++nextMountId);
    mounted.push_back(std::move(archive));
    return kWadMountOk;
}

bool WadFileManager::Unmount(const std::string& name)
{
    std::lock_guard<CriticalSection> guard(lock);
    const std::string fullName = FullName(name);
    for (auto it = mounted.begin(); it != mounted.end(); ++it) {
        if ((*it)->Name() == fullName) {
            mounted.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> WadFileManager::MountedNames()
{
    std::lock_guard<CriticalSection> guard(lock);
    std::vector<std::string> names;
    for (const auto& archive : mounted)
        names.push_back(archive->Name());
    return names;
}

bool WadFileManager::ReadEntry(uint64_t pathHash, std::unique_ptr<MemoryStream>& stream,
                               uint8_t subChunkMask)
{
    std::lock_guard<CriticalSection> guard(lock);
    for (const auto& archive : mounted) {
        const WadEntry* entry = archive->FindEntry(pathHash);
        if (entry == nullptr)
            continue;
        if (std::unique_ptr<MemoryStream> decoded = archive->ReadEntry(*entry, subChunkMask)) {
            stream = std::move(decoded);
            return true;
        }
    }
    return false;
}

std::unique_ptr<ByteStream> WadFileManager::OpenEntryStream(uint64_t pathHash, bool streaming)
{
    std::lock_guard<CriticalSection> guard(lock);
    for (const auto& archive : mounted) {
        const WadEntry* entry = archive->FindEntry(pathHash);
        if (entry == nullptr)
            continue;
        if (streaming && entry->Kind() == kWadEntryStored && entry->size > 1024) {
            if (std::unique_ptr<ByteStream> window = archive->OpenWindow(*entry))
                return window;
            continue;
        }
        if (std::unique_ptr<MemoryStream> decoded = archive->ReadEntry(*entry, 0))
            return decoded;
    }
    return nullptr;
}

// ---- WadFileStream -------------------------------------------------------------------------------

WadFileStream::~WadFileStream()
{
    if (inner == nullptr)
        return;
    std::lock_guard<std::mutex> currentGuard(CurrentManagerMutex());
    if (g_currentManager != nullptr) {
        std::lock_guard<CriticalSection> guard(g_currentManager->Lock());
        inner.reset();
    } else {
        inner.reset();
    }
}

bool WadFileStream::Open(const char* path)
{
    if (path == nullptr)
        return false;
    std::unique_ptr<ByteStream> opened;
    {
        std::lock_guard<std::mutex> currentGuard(CurrentManagerMutex());
        if (g_currentManager == nullptr)
            return false;
        opened = g_currentManager->OpenEntryStream(WadPathHash(path, std::strlen(path)), false);
    }
    if (opened == nullptr)
        return false;
    inner = std::move(opened);
    return true;
}

uint64_t WadFileStream::Read(void* destination, uint64_t count)
{
    return inner != nullptr ? inner->Read(destination, count) : 0;
}

uint64_t WadFileStream::Tell()
{
    return inner != nullptr ? inner->Tell() : 0;
}

bool WadFileStream::Seek(uint64_t position)
{
    return inner != nullptr && inner->Seek(position);
}

uint64_t WadFileStream::Size()
{
    return inner != nullptr ? inner->Size() : 0;
}

// ---- WadFileProvider -----------------------------------------------------------------------------

WadFileProvider& WadFileProvider::Instance()
{
    static WadFileProvider* provider = new WadFileProvider();  // registered for the whole process
    return *provider;
}

std::unique_ptr<StdioStream> WadFileProvider::OpenFile(const char* path, const char* mode)
{
    if (path == nullptr || mode == nullptr ||
        (std::strcmp(mode, "rb") != 0 && std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rt") != 0))
        return nullptr;
    std::unique_ptr<ByteStream> stream;
    {
        std::lock_guard<std::mutex> currentGuard(CurrentManagerMutex());
        if (g_currentManager == nullptr)
            return nullptr;
        stream = g_currentManager->OpenEntryStream(WadPathHash(path, std::strlen(path)), false);
    }
    if (stream == nullptr)
        return nullptr;
    return std::make_unique<ByteStreamStdioAdapter>(stream.release(), true);
}

}  // namespace Vesk
