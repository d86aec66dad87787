#include "modules/data-store/data_store_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "foundation/log_message.h"
#include "foundation/system/string_utils.h"
#include "modules/telemetry/machine_settings.h"
#include "modules/telemetry/telemetry_sender.h"
#include "remoting/formats/yaml_conversion.h"

namespace Vesk {
namespace {

BindingProperty& Install(BindingProperty& local)
{
    if (!local.IsStructure())
        local.MakeStructure();
    BindingProperty& install = local["install"];
    if (!install.IsStructure())
        install.MakeStructure();
    return install;
}

BindingProperty& Globals(BindingProperty& local)
{
    BindingProperty& globals = Install(local)["globals"];
    if (!globals.IsStructure())
        globals.MakeStructure();
    return globals;
}

}  // namespace

std::string NormalizeLocale(const std::string& text)
{
    std::string locale = text;
    if (locale.size() != 5) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Invalid locale specified, '%s'", text.c_str());
        return locale;
    }
    for (size_t i : {0u, 1u})
        locale[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(locale[i])));
    for (size_t i : {3u, 4u})
        locale[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(locale[i])));
    return locale;
}

std::unique_ptr<DataStoreSettings> DataStoreSettings::Create(TelemetrySender* telemetry, std::string installDirectory,
                                                             std::string localSettingsPath,
                                                             const BindingProperty& systemSettings,
                                                             const BindingProperty& localSettings,
                                                             std::string& fatalCode)
{
    std::unique_ptr<DataStoreSettings> settings(new DataStoreSettings());
    settings->systemSettings.CopyFrom(systemSettings);
    settings->localSettings.CopyFrom(localSettings);
    settings->telemetry = telemetry;
    settings->installDirectory = std::move(installDirectory);
    settings->localSettingsPath = std::move(localSettingsPath);

    BindingProperty& globals = Globals(settings->localSettings);
    const BindingProperty& regions = settings->systemSettings.GetMember("region_data");
    bool changed = false;
    const bool regionValid = globals.HasMember("region") && regions.IsStructure() &&
                             regions.HasMember(globals.GetMember("region").ToString());
    if (!regionValid) {
        if (!settings->systemSettings.HasMember("default_region")) {
            fatalCode = "VQE-F0C5341E";
            return nullptr;
        }
        globals["region"].SetString(settings->systemSettings.GetMember("default_region").ToString());
        changed = true;
    }
    const bool localeValid = globals.HasMember("locale") &&
                             settings->IsAvailableLocale(NormalizeLocale(globals.GetMember("locale").ToString()));
    if (!localeValid) {
        const BindingProperty& entry = regions.GetMember(globals.GetMember("region").ToString());
        if (!entry.HasMember("default_locale")) {
            fatalCode = "VQE-9B74F61F";
            return nullptr;
        }
        globals["locale"].SetString(entry.GetMember("default_locale").ToString());
        changed = true;
    }
    if (changed)
        settings->Save();
    return settings;
}

std::string DataStoreSettings::GetRegion() const
{
    std::lock_guard lock(mutex);
    return localSettings.GetMember("install").GetMember("globals").GetMember("region").ToString();
}

std::string DataStoreSettings::GetLocale() const
{
    std::string stored;
    {
        std::lock_guard lock(mutex);
        stored = localSettings.GetMember("install").GetMember("globals").GetMember("locale").ToString();
    }
    return NormalizeLocale(stored);
}

bool DataStoreSettings::IsAvailableLocale(const std::string& locale) const
{
    const BindingProperty& regions = systemSettings.GetMember("region_data");
    if (!regions.IsStructure())
        return false;
    for (auto it = regions.MembersBegin(); it != regions.MembersEnd(); ++it) {
        const BindingProperty& locales = it.Value().GetMember("available_locales");
        if (!locales.IsCollection())
            continue;
        for (size_t i = 0; i < locales.GetSize(); ++i) {
            const BindingProperty& element = locales.GetElement(i);
            if (element.IsString() && element.ToString() == locale)
                return true;
        }
    }
    return false;
}

bool DataStoreSettings::UpdateInstallSettings(const std::function<void(BindingProperty& install)>& change)
{
    std::lock_guard lock(mutex);
    change(Install(localSettings));
    return SaveLocked();
}

DataStoreSettings::WriteOutcome DataStoreSettings::WriteInstallSettings(
    const std::function<void(BindingProperty& install)>& change)
{
    std::string region;
    std::string locale;
    bool regionChanged = false;
    bool localeChanged = false;
    bool regionRefused = false;
    bool localeRefused = false;
    bool saved = false;
    {
        std::lock_guard lock(mutex);
        BindingProperty& install = Install(localSettings);
        BindingProperty before;
        before.CopyFrom(install);
        change(install);
        const BindingProperty& oldGlobals = before.GetMember("globals");
        BindingProperty& globals = Globals(localSettings);
        region = globals.GetMember("region").ToString();
        locale = globals.GetMember("locale").ToString();
        regionChanged = region != oldGlobals.GetMember("region").ToString();
        localeChanged = locale != oldGlobals.GetMember("locale").ToString();
        regionRefused = regionChanged && !IsRegionListed(region);
        localeRefused = localeChanged && !IsAvailableLocale(locale);
        if (!regionRefused && !localeRefused) {
            // Region and locale as their checks store them; unchanged ones exactly as they were.
            if (regionChanged)
                globals["region"].SetString(region);
            else
                globals["region"].CopyFrom(oldGlobals.GetMember("region"));
            if (localeChanged) {
                locale = NormalizeLocale(locale);
                globals["locale"].SetString(locale);
            } else {
                globals["locale"].CopyFrom(oldGlobals.GetMember("locale"));
            }
            saved = SaveLocked();
        }
        if (!saved) {
            install = std::move(before);
        } else if (telemetry != nullptr) {
            if (regionChanged)
                telemetry->SetCommonData("region", region);
            if (localeChanged)
                telemetry->SetCommonData("locale", locale);
        }
    }
    if (regionRefused)
        LogMessage(kLogLevelError, kLogCategoryDbg, "Will not use invalid region '%s'", region.c_str());
    if (localeRefused)
        LogMessage(kLogLevelError, kLogCategoryDbg, "Will not use invalid locale '%s'", locale.c_str());
    if (regionRefused || localeRefused)
        return WriteOutcome::kInvalidRegionOrLocale;
    if (!saved)
        return WriteOutcome::kSaveFailed;
    if (regionChanged || localeChanged)
        NotifyRegionLocale();
    return WriteOutcome::kStored;
}

BindingProperty DataStoreSettings::GetInstallValue(const std::string& path) const
{
    std::lock_guard lock(mutex);
    const BindingProperty* node = &localSettings.GetMember("install");
    for (const std::string& part : SplitString(path, "/"))
        node = &node->GetMember(part);
    BindingProperty copy;
    copy.CopyFrom(*node);
    return copy;
}

BindingProperty DataStoreSettings::InstallSettingsCopy() const
{
    std::lock_guard lock(mutex);
    BindingProperty copy;
    copy.CopyFrom(localSettings.GetMember("install"));
    return copy;
}

bool DataStoreSettings::Save()
{
    std::lock_guard lock(mutex);
    return SaveLocked();
}

bool DataStoreSettings::SaveLocked()
{
    // The whole tree, CR LF line ends, written to a temporary file, synced and renamed; not again
    // when the file already holds that text from this object's last save.
    std::string text = BindingPropertyToYaml(localSettings, nullptr, "\r\n", false);
    if (!savedText.empty() && text == savedText)
        return true;
    auto written = WriteYamlTextToFile(localSettingsPath, text, localSettings);
    if (written.HasValue()) {
        savedText = std::move(text);
        return true;
    }
    savedText.clear();
    const std::string message = std::string("Error saving file: ") + written.GetFailure().GetMessage();
    LogMessage(kLogLevelError, kLogCategoryDbg, "Error saving settings file %s: %s", localSettingsPath.c_str(),
               message.c_str());
    EventStringMap fields{{"event_name", "save_user_settings_failed"},
                          {"filename", localSettingsPath},
                          {"error", message},
                          {"error_code", "0"}};
    const int fd = ::open(localSettingsPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        fields["open_error"] = std::strerror(errno);
        fields["pid"] = std::to_string(::getpid());
    } else {
        ::close(fd);
    }
    if (telemetry != nullptr)
        (void)telemetry->GetEventBuilder().SendCollectorEvent("event", fields);
    return false;
}

bool DataStoreSettings::IsRegionListed(const std::string& region) const
{
    const BindingProperty& regions = systemSettings.GetMember("region_data");
    return regions.IsStructure() && regions.HasMember(region);
}

bool DataStoreSettings::AcceptRegionLocked(const std::string& region)
{
    if (!IsRegionListed(region)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Will not use invalid region '%s'", region.c_str());
        return false;
    }
    Globals(localSettings)["region"].SetString(region);
    if (telemetry != nullptr)
        telemetry->SetCommonData("region", region);
    return true;
}

bool DataStoreSettings::AcceptLocaleLocked(const std::string& locale)
{
    if (!IsAvailableLocale(locale)) {
        LogMessage(kLogLevelError, kLogCategoryDbg, "Will not use invalid locale '%s'", locale.c_str());
        return false;
    }
    const std::string normalized = NormalizeLocale(locale);
    Globals(localSettings)["locale"].SetString(normalized);
    if (telemetry != nullptr)
        telemetry->SetCommonData("locale", normalized);
    return true;
}

void DataStoreSettings::SetRegion(const std::optional<std::string>& region)
{
    {
        std::lock_guard lock(mutex);
        if (!AcceptRegionLocked(region.value_or(std::string())) || !SaveLocked())
            return;
    }
    NotifyRegionLocale();
}

void DataStoreSettings::SetLocale(const std::string& locale)
{
    {
        std::lock_guard lock(mutex);
        if (!AcceptLocaleLocked(locale) || !SaveLocked())
            return;
    }
    NotifyRegionLocale();
}

bool DataStoreSettings::SetRegionAndLocale(const std::string& region, const std::string& locale)
{
    {
        std::lock_guard lock(mutex);
        const bool regionAccepted = AcceptRegionLocked(region);
        const bool localeAccepted = AcceptLocaleLocked(locale);
        if (!regionAccepted && !localeAccepted)
            return false;
        SaveLocked();
    }
    NotifyRegionLocale();
    return true;
}

void DataStoreSettings::SetRegionLocaleHook(RegionLocaleHook hook)
{
    std::lock_guard lock(mutex);
    regionLocaleHook = std::move(hook);
}

void DataStoreSettings::NotifyRegionLocale()
{
    RegionLocaleHook hook;
    {
        std::lock_guard lock(mutex);
        hook = regionLocaleHook;
    }
    if (hook)
        hook(GetRegion(), GetLocale());
}

void ApplyInstallSettings(TelemetrySender& sender, DataStoreSettings& settings)
{
    const std::string region = settings.GetRegion();
    sender.SetCommonData("region", region);
    sender.SetCommonData("locale", settings.GetLocale());
    const BindingProperty& platform =
        settings.SystemSettings().GetMember("region_data").GetMember(region).GetMember("vxj_platform_id");
    sender.GetSliCollector().AddLabel("qzv_shard_id", platform.ToString());

    BindingProperty install = settings.InstallSettingsCopy();
    if (!install.HasMember("telemetry"))
        return;
    BindingProperty telemetry;
    telemetry.CopyFrom(install.GetMember("telemetry"));
    if (!telemetry.IsStructure())
        telemetry.MakeStructure();
    if (!telemetry.HasMember("installation_id")) {
        telemetry["installation_id"].SetString(NewInstallationId());
        telemetry["fresh_installation"].SetBool(true);
        settings.UpdateInstallSettings([&telemetry](BindingProperty& target) { target["telemetry"].CopyFrom(telemetry); });
    }
    sender.SetCommonData("installation_id", telemetry.GetMember("installation_id").ToString());
}

}  // namespace Vesk
