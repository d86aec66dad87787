// Hashes of the binding registry: 32-bit FNV-1a of field and argument names, and the 64-bit
// FNV-1a hasher of the registry's text- and integer-keyed tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vesk {

constexpr uint32_t BindingNameHash(std::string_view text) noexcept {
    uint32_t hash = 0x811C9DC5u;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

constexpr uint64_t BindingFnv1a64(const void* bytes, size_t count) noexcept {
    uint64_t hash = 0xCBF29CE484222325ull;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        hash ^= p[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Transparent hasher for text keys, so lookups by string_view or C string copy nothing.
struct BindingTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return BindingFnv1a64(text.data(), text.size()); }
    size_t operator()(const std::string& text) const noexcept { return (*this)(std::string_view(text)); }
    size_t operator()(const char* text) const noexcept { return (*this)(std::string_view(text)); }
};

// Hasher for 32-bit keys: FNV-1a over the four bytes, least significant first.
struct BindingIntegerHash {
    size_t operator()(uint32_t key) const noexcept {
        const unsigned char bytes[4] = {static_cast<unsigned char>(key), static_cast<unsigned char>(key >> 8),
                                        static_cast<unsigned char>(key >> 16), static_cast<unsigned char>(key >> 24)};
        return BindingFnv1a64(bytes, 4);
    }
    size_t operator()(int32_t key) const noexcept { return (*this)(static_cast<uint32_t>(key)); }
};

}  // namespace Vesk
