// Test fixture of the hand-off tests: an install folder with its settings store, the shared folder
// of the launcher's installs file, private temporary and socket folders, a copy of the launcher
// client's stand-in, and a telemetry sink that writes every event to a file.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/launcher/direct_launch.h"
#include "modules/data-store/data_store_settings.h"
#include "remoting/formats/yaml_conversion.h"
#include "test-support/temp_dir.h"
#include "test-support/wait.h"
#include "test-support/source_root.h"

namespace Vesk::Client::Testing {

inline const char* const kSystemYaml =
    "default_region: EUW\n"
    "region_data:\n"
    "  EUW: {default_locale: en_GB, available_locales: [en_GB], vxj_platform_id: EUW1}\n"
    "  euw: {default_locale: en_GB, available_locales: [en_GB], vxj_platform_id: EUW1}\n"
    "  VESK: {default_locale: en_US, available_locales: [en_US], vxj_platform_id: VSK1}\n"
    "veskclient: {patchline: live, environment: beta}\n"
    "products: [{id: Ombrel_Game}]\n"
    "build: {patchline: live}\n";

inline BindingProperty Yaml(const std::string& text)
{
    BindingResult result = ParseYamlToBindingProperty(text);
    EXPECT_TRUE(result.IsOk()) << text;
    return std::move(result.value);
}

using RecordedEvent = std::pair<std::string, std::map<std::string, std::string>>;

class HandOffFixture {
public:
    explicit HandOffFixture(const std::string& localYaml = "install: {}\n", const std::string& systemYaml = kSystemYaml)
    {
        installDir = dir / "install";
        for (const std::string& folder : {installDir, dir / "shared", dir / "tmp", dir / "run", dir / "launcher"}) {
            std::filesystem::create_directories(folder);
            ::chmod(folder.c_str(), folder == dir / "run" ? 0700 : 0755);
        }
        localSettingsPath = dir / "local.yaml";
        std::string fatal;
        store = DataStoreSettings::Create(nullptr, installDir, localSettingsPath, Yaml(systemYaml), Yaml(localYaml),
                                          fatal);
        EXPECT_TRUE(store) << fatal;
        locations.appPath = installDir + "/OmbrelClient";
        locations.installsFolder = dir / "shared";
        locations.tempFolder = dir / "tmp";
        locations.recoveryFolder = dir / "run";
        locations.workingFolder = installDir;
        eventsPath = dir / "events.txt";
    }

    // Writes every event to the events file: "event <type>", then "<name>=<value>" per field.
    LaunchEventSender Telemetry()
    {
        const std::string path = eventsPath;
        return [path](const std::string& type, const LaunchEventFields& fields) {
            std::ofstream out(path, std::ios::app);
            out << "event " << type << '\n';
            for (const auto& [name, value] : fields)
                out << name << '=' << value << '\n';
        };
    }

    std::vector<RecordedEvent> Events() const
    {
        std::vector<RecordedEvent> events;
        std::ifstream in(eventsPath);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("event ", 0) == 0) {
                events.push_back({line.substr(6), {}});
            } else if (!events.empty()) {
                const size_t equals = line.find('=');
                events.back().second[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return events;
    }

    std::unique_ptr<DirectLaunch> MakeDirectLaunch(bool clientPatcherAvailable = true)
    {
        return std::make_unique<DirectLaunch>(*store, Telemetry(), clientPatcherAvailable, locations);
    }
    std::unique_ptr<DirectLaunchKZV> MakeKzv(bool clientPatcherAvailable = true)
    {
        return std::make_unique<DirectLaunchKZV>(*store, Telemetry(), clientPatcherAvailable, locations);
    }

    // Copies the launcher client's stand-in into the launcher folder under the name and returns
    // its path.
    std::string InstallFakeLauncher(const std::string& name = "VeskClient") const
    {
        const std::string path = dir / ("launcher/" + name);
        std::filesystem::copy_file(Vesk::Testing::BuildRoot() + "/app/launcher/vesk_fake_launcher", path, std::filesystem::copy_options::overwrite_existing);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    void WriteInstallsFile(const std::string& json) const
    {
        const std::string path = dir.WriteFile("shared/VeskClientInstalls.json", json);
        ::chmod(path.c_str(), 0644);
    }

    // The arguments the stand-in recorded, once it has written them.
    static std::vector<std::string> RecordedArguments(const std::string& launcherPath)
    {
        const std::string record = launcherPath + ".record";
        EXPECT_TRUE(Vesk::Testing::WaitFor([&] { return std::filesystem::exists(record); })) << record;
        std::vector<std::string> lines;
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    std::string LocalSettingsText() const { return Vesk::Testing::TempDir::ReadFile(localSettingsPath); }

    Vesk::Testing::TempDir dir;
    std::string installDir;
    std::string localSettingsPath;
    std::string eventsPath;
    std::unique_ptr<DataStoreSettings> store;
    HandOffLocations locations;
};

}  // namespace Vesk::Client::Testing
