// Binary settings tables: loading with every read bounded, lookups and cross-type conversions.
#include "foundation/settings/config_binary.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/files/file_provider.h"
#include "foundation/files/streams.h"
#include "foundation/log_message.h"

namespace Vesk {
namespace {

constexpr size_t kEntrySizes[kConfigBinaryTableCount] = {4, 4, 1, 2, 1, 0, 3, 12, 2, 8, 4, 16, 2, 8};

template <typename T>
T ReadLittle(const uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof(T));  // the hosts built for are little-endian
    return value;
}

float Tenths(uint8_t byte) { return static_cast<float>(byte) * 0.1f; }

// Truncation toward zero; a value beyond the type's range takes the nearest limit and NaN gives 0
// (a damaged file must not make the conversion undefined).
template <typename T>
T TruncateFloat(float value)
{
    if (value != value)
        return 0;
    if (value <= static_cast<float>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (value >= static_cast<float>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

}  // namespace

size_t ConfigBinaryValueBytes(int table, size_t count)
{
    if (table == 5)
        return (count + 7) / 8;
    return kEntrySizes[table] * count;
}

bool FindBinaryKey(uint32_t hash, const std::vector<uint32_t>& keys, size_t& index)
{
    const auto range = std::equal_range(keys.begin(), keys.end(), hash);
    if (range.second - range.first != 1)
        return false;
    index = static_cast<size_t>(range.first - keys.begin());
    return true;
}

bool ConfigBinaryTables::LoadBinaryBytes(const uint8_t* data, size_t size, std::string& error)
{
    size_t position = 0;
    auto take = [&](size_t count, const uint8_t*& out) {
        if (count > size - position)
            return false;
        out = data + position;
        position += count;
        return true;
    };

    const uint8_t* header = nullptr;
    if (!take(5, header)) {
        error = "the header is cut short (" + std::to_string(size) + " of 5 bytes)";
        return false;
    }
    const uint16_t stringLength = ReadLittle<uint16_t>(header + 1);
    const uint16_t flags = ReadLittle<uint16_t>(header + 3);

    std::array<std::vector<uint32_t>, kConfigBinaryTableCount> newKeys;
    std::array<std::vector<uint8_t>, kConfigBinaryTableCount> newEntries;
    for (int table = 0; table < kConfigBinaryTableCount; ++table) {
        if ((flags & (1u << table)) == 0)
            continue;
        const uint8_t* countBytes = nullptr;
        const uint8_t* keyBytes = nullptr;
        const uint8_t* valueBytes = nullptr;
        if (!take(2, countBytes)) {
            error = "table " + std::to_string(table) + " is cut short before its entry count";
            return false;
        }
        const size_t count = ReadLittle<uint16_t>(countBytes);
        if (!take(4 * count, keyBytes)) {
            error = "table " + std::to_string(table) + " is cut short in its keys";
            return false;
        }
        const size_t valueSize = ConfigBinaryValueBytes(table, count);
        if (!take(valueSize, valueBytes)) {
            error = "table " + std::to_string(table) + " is cut short in its values";
            return false;
        }
        newKeys[table].resize(count);
        for (size_t i = 0; i < count; ++i)
            newKeys[table][i] = ReadLittle<uint32_t>(keyBytes + 4 * i);
        newEntries[table].assign(valueBytes, valueBytes + valueSize);
    }
    const uint8_t* stringBytes = nullptr;
    if (!take(stringLength, stringBytes)) {
        error = "the string data is cut short (" + std::to_string(size - position) + " of " +
                std::to_string(stringLength) + " bytes)";
        return false;
    }

    keys = std::move(newKeys);
    entries = std::move(newEntries);
    strings.assign(stringBytes, stringBytes + stringLength);
    return true;
}

bool ConfigBinaryTables::LoadBinary(const char* path)
{
    if (path == nullptr)
        return false;
    const std::string binaryPath = std::string(path) + "bin";
    std::unique_ptr<StdioStream> stream = OpenProviderFile(binaryPath.c_str(), "rb");
    if (!stream)
        return false;
    std::vector<uint8_t> bytes;
    const int64_t size = stream->Size();
    if (size > 0 && stream->Seek(0, 0) == 0) {
        bytes.resize(static_cast<size_t>(size));
        bytes.resize(stream->Read(bytes.data(), 1, bytes.size()));
    }
    stream.reset();

    std::string error;
    if (!LoadBinaryBytes(bytes.data(), bytes.size(), error)) {
        LogMessage(kLogLevelError, kLogCategoryDbg | kLogCategoryDsk,
                   "Ignoring damaged settings file %s: %s\n", binaryPath.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool ConfigBinaryTables::IsEmpty() const
{
    for (const auto& list : keys)
        if (!list.empty())
            return false;
    return strings.empty();
}

const uint8_t* ConfigBinaryTables::FindEntry(int table, uint32_t hash) const
{
    size_t index = 0;
    if (!FindBinaryKey(hash, keys[table], index))
        return nullptr;
    return entries[table].data() + kEntrySizes[table] * index;
}

bool ConfigBinaryTables::FindBit(uint32_t hash, bool& out) const
{
    size_t index = 0;
    if (!FindBinaryKey(hash, keys[5], index))
        return false;
    out = ((entries[5][index / 8] >> (index % 8)) & 1) != 0;
    return true;
}

bool ConfigBinaryTables::GetBinaryInt(uint32_t hash, int64_t& out) const
{
    if (const uint8_t* entry = FindEntry(13, hash)) {
        out = ReadLittle<int64_t>(entry);
        return true;
    }
    if (const uint8_t* entry = FindEntry(0, hash)) {
        out = ReadLittle<int32_t>(entry);
        return true;
    }
    if (const uint8_t* entry = FindEntry(3, hash)) {
        out = ReadLittle<int16_t>(entry);
        return true;
    }
    if (const uint8_t* entry = FindEntry(4, hash)) {
        out = *entry;
        return true;
    }
    return false;
}

bool ConfigBinaryTables::GetBinaryFloat(uint32_t hash, float& out) const
{
    if (const uint8_t* entry = FindEntry(1, hash)) {
        out = ReadLittle<float>(entry);
        return true;
    }
    if (const uint8_t* entry = FindEntry(2, hash)) {
        out = Tenths(*entry);
        return true;
    }
    return false;
}

bool ConfigBinaryTables::GetBinaryBool(uint32_t hash, bool& out) const { return FindBit(hash, out); }

namespace {

template <int N>
bool GetVector(const ConfigBinaryTables&, const uint8_t* floats, const uint8_t* bytes, float* out)
{
    if (floats != nullptr) {
        for (int i = 0; i < N; ++i)
            out[i] = ReadLittle<float>(floats + 4 * i);
        return true;
    }
    if (bytes != nullptr) {
        for (int i = 0; i < N; ++i)
            out[i] = Tenths(bytes[i]);
        return true;
    }
    return false;
}

}  // namespace

bool ConfigBinaryTables::GetBinaryVec2(uint32_t hash, float out[2]) const
{
    const uint8_t* floats = FindEntry(9, hash);
    return GetVector<2>(*this, floats, floats ? nullptr : FindEntry(8, hash), out);
}

bool ConfigBinaryTables::GetBinaryVec3(uint32_t hash, float out[3]) const
{
    const uint8_t* floats = FindEntry(7, hash);
    return GetVector<3>(*this, floats, floats ? nullptr : FindEntry(6, hash), out);
}

bool ConfigBinaryTables::GetBinaryVec4(uint32_t hash, float out[4]) const
{
    const uint8_t* floats = FindEntry(11, hash);
    return GetVector<4>(*this, floats, floats ? nullptr : FindEntry(10, hash), out);
}

bool ConfigBinaryTables::GetBinaryString(uint32_t hash, std::string& out) const
{
    const uint8_t* entry = FindEntry(12, hash);
    if (entry == nullptr)
        return false;
    const size_t offset = ReadLittle<uint16_t>(entry);
    if (offset >= strings.size())
        return false;
    const void* end = std::memchr(strings.data() + offset, 0, strings.size() - offset);
    if (end == nullptr)
        return false;
    out.assign(strings.data() + offset, static_cast<const char*>(end));
    return true;
}

bool ConfigBinaryTables::GetBinaryAsInt(uint32_t hash, int32_t& out) const
{
    int64_t integer = 0;
    float number = 0;
    bool flag = false;
    std::string text;
    if (GetBinaryInt(hash, integer)) {
        out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(integer)));
        return true;
    }
    if (GetBinaryFloat(hash, number)) {
        out = TruncateFloat<int32_t>(number);
        return true;
    }
    if (GetBinaryBool(hash, flag)) {
        out = flag ? 1 : 0;
        return true;
    }
    if (GetBinaryString(hash, text)) {
        out = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
        return true;
    }
    return false;
}

bool ConfigBinaryTables::GetBinaryAsInt64(uint32_t hash, int64_t& out) const
{
    int64_t integer = 0;
    float number = 0;
    bool flag = false;
    std::string text;
    if (GetBinaryInt(hash, integer)) {
        out = integer;
        return true;
    }
    if (GetBinaryFloat(hash, number)) {
        out = TruncateFloat<int64_t>(number);
        return true;
    }
    if (GetBinaryBool(hash, flag)) {
        out = flag ? 1 : 0;
        return true;
    }
    if (GetBinaryString(hash, text)) {
        long long parsed = 0;
        if (std::sscanf(text.c_str(), "%lli", &parsed) == 1)
            out = parsed;
        return true;  // found, even when no number could be read
    }
    return false;
}

bool ConfigBinaryTables::GetBinaryAsFloat(uint32_t hash, float& out) const
{
    int64_t integer = 0;
    float number = 0;
    bool flag = false;
    std::string text;
    if (GetBinaryFloat(hash, number)) {
        out = number;
        return true;
    }
    if (GetBinaryInt(hash, integer)) {
        out = static_cast<float>(integer);
        return true;
    }
    if (GetBinaryBool(hash, flag)) {
        out = flag ? 1.0f : 0.0f;
        return true;
    }
    if (GetBinaryString(hash, text)) {
        out = static_cast<float>(std::atof(text.c_str()));
        return true;
    }
    return false;
}

bool ConfigBinaryTables::GetBinaryAsBool(uint32_t hash, bool& out) const
{
    bool flag = false;
    std::string text;
    if (GetBinaryBool(hash, flag)) {
        out = flag;
        return true;
    }
    if (GetBinaryString(hash, text)) {
        out = !text.empty() && text[0] == '1';
        return true;
    }
    return false;
}

bool ConfigBinaryTables::GetBinaryAsText(uint32_t hash, std::string& out) const
{
    int64_t integer = 0;
    float number = 0;
    bool flag = false;
    float vector[4] = {};
    char buffer[160];
    if (GetBinaryString(hash, out))
        return true;
    if (GetBinaryInt(hash, integer)) {
        std::snprintf(buffer, sizeof buffer, "%lli", static_cast<long long>(integer));
    } else if (GetBinaryFloat(hash, number)) {
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(number));
    } else if (GetBinaryBool(hash, flag)) {
        std::snprintf(buffer, sizeof buffer, "%s", flag ? "1" : "0");
    } else if (GetBinaryVec2(hash, vector)) {
        std::snprintf(buffer, sizeof buffer, "%g %g", static_cast<double>(vector[0]),
                      static_cast<double>(vector[1]));
    } else if (GetBinaryVec3(hash, vector)) {
        std::snprintf(buffer, sizeof buffer, "%g %g %g", static_cast<double>(vector[0]),
                      static_cast<double>(vector[1]), static_cast<double>(vector[2]));
    } else if (GetBinaryVec4(hash, vector)) {
        std::snprintf(buffer, sizeof buffer, "%g %g %g %g", static_cast<double>(vector[0]),
                      static_cast<double>(vector[1]), static_cast<double>(vector[2]),
                      static_cast<double>(vector[3]));
    } else {
        return false;
    }
    out = buffer;
    return true;
}

}  // namespace Vesk
