// LoadJsonFile: parse errors logged once with RapidJSON's message and offset; missing files silent.
#include "foundation/files/json_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "foundation/files/file_provider.h"
#include "foundation/logging/logger.h"
#include "foundation/testing/json_number_cases.h"
#include "test-support/temp_dir.h"

namespace Vesk {
namespace {

// Collects the messages of every entry while attached.
class CaptureTarget : public LogTarget {
public:
    CaptureTarget()
    {
        settings.minimumLevel = 0;
        EnableWriteHook();
    }
    ~CaptureTarget() override { DetachLocked(); }
    bool Write(const LogEntry& entry) override
    {
        messages.push_back(entry.message);
        levels.push_back(entry.level);
        return true;
    }
    std::vector<std::string> messages;
    std::vector<uint32_t> levels;
};

class JsonFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFileProviders();
        RegisterFileProvider(&disk);
        Logger::Create();
        capture.Attach();
    }
    void TearDown() override
    {
        capture.DetachLocked();
        Logger::Release();
        ClearFileProviders();
    }

    Testing::TempDir dir;
    DiskFileProvider disk;
    CaptureTarget capture;
};

TEST_F(JsonFileTest, ParseErrorsAreLoggedOnceWithMessageAndOffset)
{
    const struct {
        const char* name;
        const char* text;
        const char* message;  // null: no error
        unsigned offset;
    } rows[] = {
        {"empty", "", "The document is empty.", 0},
        {"blank", " \r\n\t", "The document is empty.", 4},
        {"second value", "{\"a\":1} []", "The document root must not be followed by other values.", 8},
        {"trailing comma", "{\"a\":1,}", "Missing a name for object member.", 7},
        {"comment", "// no\n{}", "Invalid value.", 0},
        {"valid", "{\"a\": [1, 2.5, \"x\"]}", nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.messages.clear();
        const std::string path = dir.WriteFile(std::string(row.name) + ".json", row.text);
        rapidjson::Document document;
        LoadJsonFile(document, path.c_str());
        if (row.message == nullptr) {
            EXPECT_FALSE(document.HasParseError());
            ASSERT_TRUE(document.IsObject());
            EXPECT_EQ(document["a"].Size(), 3u);
            EXPECT_TRUE(capture.messages.empty());
            continue;
        }
        EXPECT_TRUE(document.HasParseError());
        EXPECT_TRUE(document.IsNull());  // the value stays as it was
        ASSERT_EQ(capture.messages.size(), 1u);
        EXPECT_EQ(capture.messages[0],
                  path + " parse error: " + row.message + " (" + std::to_string(row.offset) + ")");
        EXPECT_EQ(capture.levels[0], kLogLevelAlways);
    }
}

TEST_F(JsonFileTest, EdgeNumbersReadExactlyAndOverflowIsLogged)
{
    int index = 0;
    for (const Testing::JsonNumberCase& row : Testing::JsonNumberCases()) {
        SCOPED_TRACE(row.name);
        capture.messages.clear();
        const std::string path = dir.WriteFile("n" + std::to_string(index++) + ".json", "[" + row.text + "]");
        rapidjson::Document document;
        LoadJsonFile(document, path.c_str());
        if (row.kind == JsonNumber::Kind::TooBig) {
            EXPECT_EQ(document.GetParseError(), rapidjson::kParseErrorNumberTooBig);
            ASSERT_EQ(capture.messages.size(), 1u);
            EXPECT_EQ(capture.messages[0], path + " parse error: Number too big to be stored in double. (1)");
            continue;
        }
        ASSERT_FALSE(document.HasParseError());
        EXPECT_TRUE(Testing::HoldsJsonNumber(document[0], row));
        EXPECT_TRUE(capture.messages.empty());
    }
}

TEST_F(JsonFileTest, FileNoProviderOpensIsSilentAndLeavesTheDocument)
{
    rapidjson::Document document;
    document.SetInt(5);
    LoadJsonFile(document, (dir / "missing.json").c_str());
    LoadJsonFile(document, nullptr);
    EXPECT_TRUE(document.IsInt());
    EXPECT_FALSE(document.HasParseError());
    EXPECT_TRUE(capture.messages.empty());

    ClearFileProviders();  // nothing registered: even an existing file is not found
    LoadJsonFile(document, dir.WriteFile("there.json", "{}").c_str());
    EXPECT_TRUE(document.IsInt());
}

}  // namespace
}  // namespace Vesk
