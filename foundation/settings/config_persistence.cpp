// The JSON files of the persisted-value store: rules from "SettingsToPersist.json", values in
// "PersistedSettings.json".
#include <algorithm>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "foundation/files/file_system.h"
#include "foundation/files/json_file.h"
#include "foundation/files/paths.h"
#include "foundation/settings/config_file.h"
#include "foundation/settings/settings_keys.h"

namespace Vesk {
namespace {

constexpr const char* kPersistedSettingsDescription =
    "The settings in this file are persisted server-side. This file is generated automatically. "
    "Editing it is not recommended. Modify SettingsToPersist.json to specify which settings are "
    "persisted.";

const rapidjson::Value* ArrayMember(const rapidjson::Value& object, const char* name)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsArray())
        return nullptr;
    return &member->value;
}

const char* StringMember(const rapidjson::Value& object, const char* name)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString())
        return nullptr;
    return member->value.GetString();
}

// The value of a boolean member; absent (false) for any other type.
bool BoolMember(const rapidjson::Value& object, const char* name, bool& out)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsBool())
        return false;
    out = member->value.GetBool();
    return true;
}

}  // namespace

void ConfigPersistence::ReadRulesFile(const char* path)
{
    rapidjson::Document document;
    LoadJsonFile(document, path);
    if (document.HasParseError() || !document.IsObject())
        return;
    const rapidjson::Value* files = ArrayMember(document, "files");
    if (files == nullptr)
        return;
    for (const auto& file : files->GetArray()) {
        if (!file.IsObject())
            continue;
        const char* fileName = StringMember(file, "name");
        if (fileName == nullptr)
            continue;
        PersistFileRule& fileRule = rules[NameHash(MakeConfigFilePath(fileName).Data())];
        bool persisted = false;
        if (BoolMember(file, "persisted", persisted)) {
            fileRule.persisted = persisted;
            fileRule.sections.clear();
        }
        const rapidjson::Value* sections = ArrayMember(file, "sections");
        if (sections == nullptr)
            continue;
        for (const auto& section : sections->GetArray()) {
            if (!section.IsObject())
                continue;
            const char* sectionName = StringMember(section, "name");
            if (sectionName == nullptr)
                continue;
            PersistSectionRule& sectionRule = fileRule.sections[NameHash(sectionName)];
            if (BoolMember(section, "persisted", persisted)) {
                sectionRule.persisted = persisted;
                sectionRule.settings.clear();
            }
            const rapidjson::Value* settings = ArrayMember(section, "settings");
            if (settings == nullptr)
                continue;
            for (const auto& setting : settings->GetArray()) {
                if (!setting.IsObject())
                    continue;
                const char* settingName = StringMember(setting, "name");
                if (settingName != nullptr && BoolMember(setting, "persisted", persisted))
                    sectionRule.settings[NameHash(settingName)] = persisted;
            }
        }
    }
}

void ConfigPersistence::LoadPersistedSettings()
{
    rapidjson::Document document;
    LoadJsonFile(document, GetPersistedSettingsPath().c_str());
    if (!document.HasParseError() && document.IsObject()) {
        const rapidjson::Value* files = ArrayMember(document, "files");
        if (files == nullptr)
            return;
        for (const auto& file : files->GetArray()) {
            const char* fileName = file.IsObject() ? StringMember(file, "name") : nullptr;
            const rapidjson::Value* sections = fileName ? ArrayMember(file, "sections") : nullptr;
            if (sections == nullptr)
                continue;
            const AString filePath = MakeConfigFilePath(fileName);
            for (const auto& section : sections->GetArray()) {
                const char* sectionName = section.IsObject() ? StringMember(section, "name") : nullptr;
                const rapidjson::Value* settings =
                    sectionName ? ArrayMember(section, "settings") : nullptr;
                if (settings == nullptr)
                    continue;
                for (const auto& setting : settings->GetArray()) {
                    if (!setting.IsObject())
                        continue;
                    const char* name = StringMember(setting, "name");
                    const char* value = StringMember(setting, "value");
                    if (name != nullptr && value != nullptr)
                        RecordValue(filePath.Data(), sectionName, name, value);
                }
            }
        }
        return;
    }

    // No stored values: gather the persisted keys from the players' own files.
    ConfigFileCache cache;
    for (const char* path : {GetGameCfgPath(), GetInputIniPath()}) {
        ConfigFile* file = cache.Open(path, true);
        if (file == nullptr || file->UserPath().empty())
            continue;
        file->ClearTextValues();
        const std::string userPath = file->UserPath();
        file->ParseText(userPath.c_str(), ParseRecordPersisted);
    }
    cache.Clear();
}

std::string ConfigPersistence::BuildPersistedSettingsText() const
{
    std::vector<const PersistedValue*> sorted;
    sorted.reserve(values.size());
    for (const auto& entry : values)
        sorted.push_back(&entry.second);
    std::sort(sorted.begin(), sorted.end(), [](const PersistedValue* a, const PersistedValue* b) {
        if (int order = a->file.Compare(b->file))
            return order < 0;
        if (int order = a->section.Compare(b->section))
            return order < 0;
        return a->setting.Compare(b->setting) < 0;
    });

    rapidjson::StringBuffer buffer(nullptr, 256);
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    auto writeString = [&writer](const AString& text) {
        writer.String(text.Data(), static_cast<rapidjson::SizeType>(text.Length()));
    };
    writer.StartObject();
    writer.Key("description");
    writer.String(kPersistedSettingsDescription);
    writer.Key("files");
    writer.StartArray();
    for (size_t i = 0; i < sorted.size();) {
        const AString& file = sorted[i]->file;
        AString fileName;
        PathGetFileName(file, fileName);
        writer.StartObject();
        writer.Key("name");
        writeString(fileName);
        writer.Key("sections");
        writer.StartArray();
        while (i < sorted.size() && sorted[i]->file == file) {
            const AString& section = sorted[i]->section;
            writer.StartObject();
            writer.Key("name");
            writeString(section);
            writer.Key("settings");
            writer.StartArray();
            while (i < sorted.size() && sorted[i]->file == file && sorted[i]->section == section) {
                writer.StartObject();
                writer.Key("name");
                writeString(sorted[i]->setting);
                writer.Key("value");
                writeString(sorted[i]->value);
                writer.EndObject();
                ++i;
            }
            writer.EndArray();
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();

    // The file keeps the CR LF line breaks it has always had; JSON strings hold no raw LF.
    std::string text;
    text.reserve(buffer.GetSize() + buffer.GetSize() / 16);
    for (const char* p = buffer.GetString(); *p != '\0'; ++p) {
        if (*p == '\n')
            text.push_back('\r');
        text.push_back(*p);
    }
    return text;
}

MaybeType<Failure, void> ConfigPersistence::SavePersistedSettings()
{
    if (!dirty)
        return {};
    LocalFileSystem fileSystem;
    auto written = fileSystem.WriteWholeFile(ToSystemPath(GetPersistedSettingsPath().c_str()),
                                             BuildPersistedSettingsText());
    if (written.IsFailed())
        return written.TakeFailure().AddContext("Saving persisted settings");
    dirty = false;
    return {};
}

}  // namespace Vesk
