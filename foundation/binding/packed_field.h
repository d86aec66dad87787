// A field of a packed C record. The bytes sit at whatever offset the layout gives them, so the
// value is only ever copied in and out with memcpy: no reference or pointer to a misaligned value
// is ever formed. The wrapper itself has alignment 1, so references to it are always safe.
#pragma once

#include <cstring>
#include <type_traits>

namespace Vesk {

template <typename T>
struct PackedField {
    static_assert(std::is_trivially_copyable_v<T>, "packed fields hold plain values");

    unsigned char bytes[sizeof(T)];

    T Get() const noexcept {
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    void Set(T value) noexcept { std::memcpy(bytes, &value, sizeof(T)); }
};

}  // namespace Vesk
