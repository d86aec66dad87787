// DataStoreSettings: the system settings from "system.yaml", the local settings tree (whose
// member "install" holds the install settings), and the choice of region and locale, checked
// against the regions of the system settings.
//
// Threads: start-up and the main-thread routes change it; region and locale are also read from
// dispatcher threads (asset serving), so every access to the local settings holds the lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/values/binding_property.h"

namespace Vesk {

class TelemetrySender;

// "en_US" form for five-character texts (characters 1-2 lower, 4-5 upper); any other length is
// logged ("Invalid locale specified, '%s'") and returned unchanged.
std::string NormalizeLocale(const std::string& text);

class DataStoreSettings {
public:
    // Called after a region or locale change was accepted and saved: (region, locale). The plug-in
    // manager sets it to remount the per-locale asset bundles.
    using RegionLocaleHook = std::function<void(const std::string& region, const std::string& locale)>;

    // Validates region and locale. On an impossible fallback nothing is returned and `fatalCode`
    // holds "VQE-F0C5341E" (no region) or "VQE-9B74F61F" (no locale).
    static std::unique_ptr<DataStoreSettings> Create(TelemetrySender* telemetry, std::string installDirectory,
                                                     std::string localSettingsPath,
                                                     const BindingProperty& systemSettings,
                                                     const BindingProperty& localSettings, std::string& fatalCode);

    std::string GetRegion() const;
    std::string GetLocale() const;
    bool IsAvailableLocale(const std::string& locale) const;
    // Applies a change under the lock and saves; false when the save failed (the change stays in
    // memory and the next save writes it).
    bool UpdateInstallSettings(const std::function<void(BindingProperty& install)>& change);

    // What WriteInstallSettings did.
    enum class WriteOutcome { kStored, kInvalidRegionOrLocale, kSaveFailed };
    // A change asked for from outside (the data store's route), all or nothing: under the lock the
    // change is applied; a region or locale under "globals" that it changed must pass the checks
    // of SetRegion and SetLocale (the locale is stored normalised); then the settings are saved.
    // A refused change, or one whose save failed, leaves the settings as they were and tells
    // nobody; an accepted change of region or locale goes to telemetry and the hook after the save.
    WriteOutcome WriteInstallSettings(const std::function<void(BindingProperty& install)>& change);
    // A copy of the value at the "/"-separated path under "install" (empty when missing).
    BindingProperty GetInstallValue(const std::string& path) const;
    // A copy of the whole "install" member.
    BindingProperty InstallSettingsCopy() const;
    const BindingProperty& SystemSettings() const { return systemSettings; }
    const std::string& InstallDirectory() const { return installDirectory; }
    const std::string& LocalSettingsPath() const { return localSettingsPath; }

    bool Save();
    void SetRegion(const std::optional<std::string>& region);
    void SetLocale(const std::string& locale);
    // Each with its own check; one save when either was accepted. True when something changed.
    bool SetRegionAndLocale(const std::string& region, const std::string& locale);
    void SetRegionLocaleHook(RegionLocaleHook hook);

private:
    DataStoreSettings() = default;
    bool SaveLocked();
    bool IsRegionListed(const std::string& region) const;
    bool AcceptRegionLocked(const std::string& region);
    bool AcceptLocaleLocked(const std::string& locale);
    void NotifyRegionLocale();

    BindingProperty systemSettings;
    BindingProperty localSettings;
    TelemetrySender* telemetry = nullptr;
    std::string localSettingsPath;
    // The text this object last wrote to the file: a save of the same text is not written again
    // (each write waits for the disk).
    std::string savedText;
    std::string installDirectory;
    mutable std::recursive_mutex mutex;
    RegionLocaleHook regionLocaleHook;
};

// The telemetry's view of the install: region and locale common data, the shard label and the
// installation id from the "telemetry" section (created when missing, then saved).
void ApplyInstallSettings(TelemetrySender& sender, DataStoreSettings& settings);

}  // namespace Vesk
