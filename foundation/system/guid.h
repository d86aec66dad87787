// GUIDs: creation of random version-4 GUIDs and their 36-character text.
#pragma once

#include <cstdint>
#include <string>

namespace Vesk {

// A GUID as the platform lays it out: a 32-bit and two 16-bit fields in host (little-endian)
// byte order, then eight bytes.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

// Zeroes the GUID, then fills it with a new random version-4 GUID; returns it. Thread-safe.
Guid& CreateUuid(Guid& guid);

// The 16 bytes in memory order as lower-case hexadecimal, with dashes after the 4th, 6th, 8th and
// 10th byte (36 characters). The first three groups thus show the fields of a Guid little-endian.
std::string FormatGuid(const uint8_t* bytes);
std::string FormatGuid(const Guid& guid);

}  // namespace Vesk
