// WadFile reads of stored and zstd entries (checksum included) against the raw work on the same
// bytes: XXH3 plus a copy for stored entries, ZSTD_decompressDCtx plus XXH3 for compressed ones.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <xxhash.h>
#include <zstd.h>

#include "foundation/files/wad_file_manager.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kEntrySize = 1 << 20;

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

// Text-like content that compresses to about a third.
Bytes Content()
{
    Bytes out(kEntrySize);
    uint32_t state = 12345;
    for (size_t i = 0; i < out.size(); ++i) {
        state = state * 1103515245u + 12345u;
        out[i] = uint8_t("abcdefghijklmnop  \n{}\":,0123456789"[(state >> 16) % 34]);
    }
    return out;
}

struct Fixture {
    Bytes content = Content();
    Bytes packed;
    std::string path;
    std::unique_ptr<Vesk::WadFileManager> manager;

    Fixture()
    {
        packed.resize(ZSTD_compressBound(content.size()));
        packed.resize(ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3));

        EVP_PKEY* key = EVP_RSA_gen(2048);
        Bytes der(size_t(i2d_PUBKEY(key, nullptr)));
        unsigned char* out = der.data();
        i2d_PUBKEY(key, &out);

        struct Item { uint64_t hash; const Bytes* stored; uint8_t type; };
        std::vector<Item> items = {{Vesk::WadPathHash("stored.bin"), &content, Vesk::kWadEntryStored},
                                   {Vesk::WadPathHash("packed.bin"), &packed, Vesk::kWadEntryZstd}};
        if (items[1].hash < items[0].hash)
            std::swap(items[0], items[1]);
        Bytes table(items.size() * Vesk::kWadEntrySize);
        uint64_t offset = Vesk::kWadHeaderSize + table.size();
        for (size_t i = 0; i < items.size(); ++i) {
            uint8_t* r = table.data() + i * Vesk::kWadEntrySize;
            PutU64(r, items[i].hash);
            PutU32(r + 8, uint32_t(offset));
            PutU32(r + 12, uint32_t(items[i].stored->size()));
            PutU32(r + 16, uint32_t(kEntrySize));
            r[20] = items[i].type;
            PutU64(r + 24, XXH3_64bits(items[i].stored->data(), items[i].stored->size()));
            offset += items[i].stored->size();
        }
        Bytes archive(Vesk::kWadHeaderSize, 0);
        archive[0] = uint8_t(Vesk::kWadMagic[0]);
        archive[1] = uint8_t(Vesk::kWadMagic[1]);
        archive[2] = 3;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key);
        size_t length = Vesk::kWadSignatureSize;
        EVP_DigestSign(context, archive.data() + Vesk::kWadSignatureOffset, &length, table.data(), table.size());
        EVP_MD_CTX_free(context);
        EVP_PKEY_free(key);
        PutU32(archive.data() + Vesk::kWadEntryCountOffset, uint32_t(items.size()));
        archive.insert(archive.end(), table.begin(), table.end());
        for (const Item& item : items)
            archive.insert(archive.end(), item.stored->begin(), item.stored->end());

        char folder[] = "/tmp/vesk_wad_bench_XXXXXX";
        path = std::string(mkdtemp(folder)) + "/bench.wad";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                    std::streamsize(archive.size()));
        manager = std::make_unique<Vesk::WadFileManager>(false);
        manager->SetTrustedPublicKey(der);
        if (manager->Mount(path) != Vesk::kWadMountOk)
            std::abort();
    }
    ~Fixture() { std::remove(path.c_str()); }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_WadReadStored(benchmark::State& state)
{
    Fixture& f = Shared();
    const uint64_t hash = Vesk::WadPathHash("stored.bin");
    for (auto _ : state) {
        std::unique_ptr<Vesk::MemoryStream> stream;
        if (!f.manager->ReadEntry(hash, stream))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(stream.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntrySize));
}

void BM_RawStoredChecksumAndCopy(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(f.content.data(), f.content.size()));
        void* copy = std::malloc(f.content.size());
        std::memcpy(copy, f.content.data(), f.content.size());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntrySize));
}

void BM_WadReadZstd(benchmark::State& state)
{
    Fixture& f = Shared();
    const uint64_t hash = Vesk::WadPathHash("packed.bin");
    for (auto _ : state) {
        std::unique_ptr<Vesk::MemoryStream> stream;
        if (!f.manager->ReadEntry(hash, stream))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(stream.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntrySize));
}

void BM_RawZstdAndChecksum(benchmark::State& state)
{
    Fixture& f = Shared();
    ZSTD_DCtx* context = ZSTD_createDCtx();
    Bytes output(kEntrySize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(f.packed.data(), f.packed.size()));
        benchmark::DoNotOptimize(
            ZSTD_decompressDCtx(context, output.data(), output.size(), f.packed.data(), f.packed.size()));
    }
    ZSTD_freeDCtx(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kEntrySize));
}

BENCHMARK(BM_WadReadStored)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawStoredChecksumAndCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WadReadZstd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawZstdAndChecksum)->Unit(benchmark::kMicrosecond);

}  // namespace
