// Static type ids: the identity under which the binding layer knows a native type, without RTTI.
//
// Every native type T has exactly one StaticType record for the life of the process, reached through
// StaticType::Id<T>(). Its 32-bit id is fixed for the types that specialise StaticTypeFixedHash, else a
// compile-time FNV-1a hash of the compiler's signature text of StaticType::Name<T>(); either way the
// record is constant-initialised: no guard, no registry, no allocation.
// Identity is the id, never the record's address. It lives with the values (an enum value carries
// its type's id) and is self-contained, so every library above them can use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vesk {

class AString;
class BindingProperty;

// Types whose id is fixed (ids that other programs and stored declarations rely on) specialise
// this with their value; every other type's id is the hash of its signature text.
template <typename T>
struct StaticTypeFixedHash {
    static constexpr uint32_t value = 0;
};
template <> struct StaticTypeFixedHash<void> { static constexpr uint32_t value = 0x1be7ef8eu; };
template <> struct StaticTypeFixedHash<bool> { static constexpr uint32_t value = 0x6ab1187cu; };
template <> struct StaticTypeFixedHash<int32_t> { static constexpr uint32_t value = 0x1c4de261u; };
template <> struct StaticTypeFixedHash<int64_t> { static constexpr uint32_t value = 0x7b2b1131u; };
template <> struct StaticTypeFixedHash<double> { static constexpr uint32_t value = 0xbdcd4e3bu; };
template <> struct StaticTypeFixedHash<AString> { static constexpr uint32_t value = 0xbead3804u; };
template <> struct StaticTypeFixedHash<BindingProperty> { static constexpr uint32_t value = 0xe7eef09eu; };

struct StaticType {
    uint32_t hash = 0;         // the type's id, fixed when the program is built
    const char* name = nullptr;  // the shown name; points at `text` in the records of Id<T>()
    char text[16] = {};        // "#" and the id as "%08X", NUL-terminated

    constexpr StaticType() = default;
    // A record whose name is its own "#XXXXXXXX" text.
    constexpr explicit StaticType(uint32_t id) : hash(id), name(text) { WriteIdText(id, text); }
    // The readable form used by error messages: same id, the given name, zeroed text.
    constexpr StaticType(uint32_t id, const char* readableName) : hash(id), name(readableName) {}

    StaticType(const StaticType&) = delete;
    StaticType& operator=(const StaticType&) = delete;

    // The record of T. Thread-safe; the address is stable for the life of the process.
    template <typename T>
    static const StaticType* Id();

    // The compiler's signature text naming T (error messages only; the id is derived from it).
    template <typename T>
    static constexpr const char* Name() {
        return __PRETTY_FUNCTION__;
    }

    // The id of T as a compile-time constant.
    template <typename T>
    static constexpr uint32_t HashOf() {
        if constexpr (StaticTypeFixedHash<T>::value != 0) {
            return StaticTypeFixedHash<T>::value;
        } else {
            return Fnv1a32(Name<T>());
        }
    }

    static constexpr uint32_t Fnv1a32(const char* text) {
        uint32_t h = 0x811c9dc5u;
        for (; *text != '\0'; ++text) {
            h ^= static_cast<unsigned char>(*text);
            h *= 16777619u;
        }
        return h;
    }

    // Writes "#" followed by the id as eight upper-case hexadecimal digits and a NUL (10 bytes).
    static constexpr void WriteIdText(uint32_t id, char* out) {
        constexpr char kDigits[] = "0123456789ABCDEF";
        out[0] = '#';
        for (int i = 0; i < 8; ++i) out[1 + i] = kDigits[(id >> (28 - 4 * i)) & 0xF];
        out[9] = '\0';
    }
};

// Two type ids are the same type when their ids are equal.
constexpr bool operator==(const StaticType& a, const StaticType& b) {
    return a.hash == b.hash;
}

// Same test on record pointers; a null pointer equals only a null pointer.
constexpr bool SameStaticType(const StaticType* a, const StaticType* b) {
    return a == b || (a != nullptr && b != nullptr && a->hash == b->hash);
}

template <typename T>
const StaticType* StaticType::Id() {
    static constexpr StaticType record(HashOf<T>());
    return &record;
}

}  // namespace Vesk
