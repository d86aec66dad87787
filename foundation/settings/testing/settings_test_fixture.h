// Test fixture of the settings tests: a private game directory and working directory, the disk
// file provider registered, every fixed path and the process-wide cache forgotten, and the log
// lines captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/files/file_provider.h"
#include "foundation/files/paths.h"
#include "foundation/log_message.h"
#include "foundation/settings/config_file.h"
#include "test-support/temp_dir.h"

namespace Vesk::Testing {

struct CapturedLine {
    uint32_t level;
    uint64_t categories;
    std::string text;
};

inline std::vector<CapturedLine>& CapturedLog()
{
    static std::vector<CapturedLine> lines;
    return lines;
}

inline void CaptureLogLine(uint32_t level, uint64_t categories, const char* format, va_list args)
{
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    CapturedLog().push_back({level, categories, buffer});
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        previousDirectory = cwd;
        ASSERT_EQ(::chdir(work.Path().c_str()), 0);
        previousGameDirectory = GetGameDirectory();
        SetGameDirectory(work.Path());
        Detail::ResetSettingsPaths();
        GetConfigFileCache().Clear();
        RegisterFileProvider(&disk);
        CapturedLog().clear();
        SetLogWriter(&CaptureLogLine);
    }

    void TearDown() override
    {
        SetLogWriter(nullptr);
        ClearFileProviders();
        GetConfigFileCache().Clear();
        Detail::ResetSettingsPaths();
        SetGameDirectory(previousGameDirectory);
        ASSERT_EQ(::chdir(previousDirectory.c_str()), 0);
    }

    // The configuration directory of this test's game directory.
    std::string ConfigDir() const { return work.Path() + "/Config/"; }

    // Captured lines containing the text.
    size_t LogCount(const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : CapturedLog())
            count += line.text.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    TempDir work;
    DiskFileProvider disk;

private:
    std::string previousDirectory;
    std::string previousGameDirectory;
};

}  // namespace Vesk::Testing

#include <cstring>
#include <map>

#include "foundation/settings/settings_keys.h"

namespace Vesk::Testing {

// Builds the binary form of a settings file: entries per table, keys sorted as the format wants
// (unless the test asks for its own order), and the string data.
class BinaryTableBuilder {
public:
    template <typename T>
    BinaryTableBuilder& Add(int table, const char* section, const char* key, const T& value)
    {
        std::string bytes(sizeof(T), '\0');
        std::memcpy(bytes.data(), &value, sizeof(T));
        return AddRaw(table, ConfigKeyHash(section, key), bytes);
    }
    BinaryTableBuilder& AddBytes(int table, const char* section, const char* key,
                                 std::initializer_list<uint8_t> bytes)
    {
        return AddRaw(table, ConfigKeyHash(section, key), std::string(bytes.begin(), bytes.end()));
    }
    BinaryTableBuilder& AddBit(const char* section, const char* key, bool value)
    {
        return AddRaw(5, ConfigKeyHash(section, key), std::string(1, value ? '\1' : '\0'));
    }
    // A text entry: the text goes into the string data, its offset into table 12.
    BinaryTableBuilder& AddText(const char* section, const char* key, const std::string& text)
    {
        const uint16_t offset = static_cast<uint16_t>(strings.size());
        strings += text;
        strings.push_back('\0');
        return Add<uint16_t>(12, section, key, offset);
    }
    BinaryTableBuilder& AddRaw(int table, uint32_t hash, const std::string& bytes)
    {
        tables[table].push_back({hash, bytes});
        return *this;
    }
    BinaryTableBuilder& KeepOrder() { sortKeys = false; return *this; }
    BinaryTableBuilder& RawStrings(const std::string& data) { strings = data; return *this; }

    std::string Build() const
    {
        std::string out;
        uint16_t flags = 0;
        for (const auto& table : tables)
            flags = static_cast<uint16_t>(flags | (1u << table.first));
        const uint16_t stringLength = static_cast<uint16_t>(strings.size());
        out.push_back('\1');
        out.append(reinterpret_cast<const char*>(&stringLength), 2);
        out.append(reinterpret_cast<const char*>(&flags), 2);
        for (auto [number, entries] : tables) {
            if (sortKeys)
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            const uint16_t count = static_cast<uint16_t>(entries.size());
            out.append(reinterpret_cast<const char*>(&count), 2);
            for (const auto& entry : entries)
                out.append(reinterpret_cast<const char*>(&entry.first), 4);
            if (number == 5) {
                std::string bits((entries.size() + 7) / 8, '\0');
                for (size_t i = 0; i < entries.size(); ++i)
                    if (entries[i].second[0] != 0)
                        bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
                out += bits;
            } else {
                for (const auto& entry : entries)
                    out += entry.second;
            }
        }
        out += strings;
        return out;
    }

private:
    std::map<int, std::vector<std::pair<uint32_t, std::string>>> tables;
    std::string strings;
    bool sortKeys = true;
};

}  // namespace Vesk::Testing
