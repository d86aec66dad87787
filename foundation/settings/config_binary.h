// Binary forms of settings files: the settings file's path with "bin" appended, holding typed
// values in fourteen tables keyed by ConfigKeyHash(section, key) plus a block of texts.
//
// Layout (little-endian): version byte, uint16 string-data length, uint16 table flags (bit i:
// table i present; bits 14 and 15 ignored), then each present table in ascending number (uint16
// count n, n ascending uint32 keys, n values), then the string data (zero-terminated texts).
// Entry types by table: 0 int32, 1 float, 2 uint8 x 0.1, 3 int16, 4 uint8, 5 one bit (LSB first),
// 6 3 x uint8 x 0.1, 7 3 x float, 8 2 x uint8 x 0.1, 9 2 x float, 10 4 x uint8 x 0.1,
// 11 4 x float, 12 uint16 offset into the string data, 13 int64.
//
// The form is produced by tools outside this program and may be damaged: a file that ends before
// its tables or its string data is refused as a whole (logged, nothing kept), and a text entry is
// never read beyond the string data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vesk {

inline constexpr int kConfigBinaryTableCount = 14;

// Binary search for the single entry equal to hash; a hash that occurs more than once is not
// found. The index is set only when found.
bool FindBinaryKey(uint32_t hash, const std::vector<uint32_t>& keys, size_t& index);

class ConfigBinaryTables {
public:
    // Reads path + "bin" through the file providers. False when no provider opens it, or when
    // the contents are damaged (logged); the tables are then left as they were.
    bool LoadBinary(const char* path);
    // Reads the binary form from bytes. False with a reason in error when the bytes end early;
    // the tables are then left as they were.
    bool LoadBinaryBytes(const uint8_t* data, size_t size, std::string& error);

    bool GetBinaryInt(uint32_t hash, int64_t& out) const;
    bool GetBinaryFloat(uint32_t hash, float& out) const;
    bool GetBinaryBool(uint32_t hash, bool& out) const;
    bool GetBinaryVec2(uint32_t hash, float out[2]) const;
    bool GetBinaryVec3(uint32_t hash, float out[3]) const;
    bool GetBinaryVec4(uint32_t hash, float out[4]) const;
    // False also for an offset outside the string data or a text without its terminator there.
    bool GetBinaryString(uint32_t hash, std::string& out) const;

    bool GetBinaryAsInt(uint32_t hash, int32_t& out) const;
    bool GetBinaryAsInt64(uint32_t hash, int64_t& out) const;
    bool GetBinaryAsFloat(uint32_t hash, float& out) const;
    bool GetBinaryAsBool(uint32_t hash, bool& out) const;
    bool GetBinaryAsText(uint32_t hash, std::string& out) const;

    bool IsEmpty() const;

private:
    // The entry's raw bytes in the table (bit table excluded), or null.
    const uint8_t* FindEntry(int table, uint32_t hash) const;
    bool FindBit(uint32_t hash, bool& out) const;

    std::array<std::vector<uint32_t>, kConfigBinaryTableCount> keys;
    std::array<std::vector<uint8_t>, kConfigBinaryTableCount> entries;  // raw little-endian values
    std::vector<char> strings;
};

// The size in bytes of one table's values for n entries.
size_t ConfigBinaryValueBytes(int table, size_t count);

}  // namespace Vesk
