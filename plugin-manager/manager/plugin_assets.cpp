// Plug-in asset bundles (mount and unmount) and the asset routes.
#include "plugin-manager/manager/plugin_assets.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/app_routes.h"
#include "foundation/clocks.h"
#include "foundation/encodings.h"
#include "foundation/files/file_provider.h"
#include "foundation/files/streams.h"
#include "foundation/files/wad_file_manager.h"
#include "foundation/log_message.h"
#include "modules/utilities/app_utilities.h"
#include "plugin-manager/plugin_metadata.h"
#include "plugin-manager/plugin_names.h"

namespace Vesk::Client {
namespace {

// An asset read whole is at most this big; larger files are not served.
constexpr int64_t kMaxAssetBytes = 256LL * 1024 * 1024;

std::atomic<int32_t> mountOrderCounter{0};

void Log(uint32_t level, const std::string& text) { LogPluginManagerMessage(level, text); }

uint32_t BeginPhase(App* app, const std::string& name) { return app != nullptr ? app->BeginPhase(name, true) : 0; }
void EndPhase(App* app, uint32_t phase)
{
    if (app != nullptr)
        app->EndPhase(phase);
}

bool IsPluginShortName(const std::string& name)
{
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Where the disk holds an asset's path: nowhere (it may still be an entry of a mounted bundle),
// inside the plug-in's folder once every symbolic link is resolved (`resolved` is then that path),
// or outside it (a link leading out, or a path that cannot be resolved).
enum class DiskPlace { kNone, kInside, kOutside };

DiskPlace PlaceOnDisk(const std::string& folder, const std::string& path, std::string& resolved)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
        return errno == ENOENT || errno == ENOTDIR ? DiskPlace::kNone : DiskPlace::kOutside;
    resolved = buffer;
    char base[PATH_MAX];
    if (::realpath(folder.c_str(), base) == nullptr)
        return DiskPlace::kOutside;
    const std::string inside = std::string(base) + "/";
    return resolved.compare(0, inside.size(), inside) == 0 ? DiskPlace::kInside : DiskPlace::kOutside;
}

}  // namespace

PluginAssets::PluginAssets(const PluginFileSystem& fileSystem, RegionLocaleSource source)
    : files(fileSystem), regionLocale(std::move(source))
{
}

// ---- Bundles

void PluginAssets::MountAll(App* app, std::vector<PluginAssetBundles*> plugins)
{
    const uint32_t phase = BeginPhase(app, "Mounting WadFiles");
    const uint64_t start = GetPerformanceCounter();
    for (PluginAssetBundles* plugin : plugins)
        Mount(app, plugin);
    const double elapsed = static_cast<double>(GetPerformanceCounter() - start) * 1000.0 /
                           static_cast<double>(std::max<uint64_t>(GetPerformanceFrequency(), 1));
    LogMessage(kLogLevelAlways, kLogCategoryGen, "Mounted all WadFiles in %.3f milliseconds.", elapsed);
    EndPhase(app, phase);
}

void PluginAssets::UnmountAll(App* app, std::vector<PluginAssetBundles*> plugins)
{
    const uint32_t phase = BeginPhase(app, "Unmounting WadFiles");
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
        Unmount(app, *it);
    EndPhase(app, phase);
}

void PluginAssets::Mount(App* app, PluginAssetBundles* plugin)
{
    if (plugin == nullptr) {
        Log(kLogLevelError, "MountWadFile() called with a null pb");
        return;
    }
    if (plugin->globalAssetBundles.empty() && plugin->perLocaleAssetBundles.empty())
        return;
    const uint32_t phase = BeginPhase(app, "Mounting WadFiles for " + plugin->fullName);
    size_t tried = 0;
    auto mountList = [&](const std::vector<std::string>& names) {
        for (const std::string& bundle : names) {
            const uint32_t inner = BeginPhase(app, "Mounting " + bundle);
            MountBundle(*plugin, bundle);
            EndPhase(app, inner);
            ++tried;
        }
    };
    mountList(plugin->globalAssetBundles);
    if (!plugin->perLocaleAssetBundles.empty()) {
        const std::string locale = regionLocale ? regionLocale().second : std::string();
        if (auto found = plugin->perLocaleAssetBundles.find(locale); found != plugin->perLocaleAssetBundles.end())
            mountList(found->second);
    }
    EndPhase(app, phase);
    if (!plugin->mountedAssetBundles.empty())
        plugin->orderWadFileMounted = mountOrderCounter.fetch_add(1);
    if (tried != plugin->mountedAssetBundles.size())
        Log(kLogLevelError, "Could not mount all asset bundles for " + plugin->fullName);
}

bool PluginAssets::MountBundle(PluginAssetBundles& plugin, const std::string& bundle)
{
    WadFileManager* archives = WadFileManager::Get();
    // A bundle name becomes part of a path: only plain file names are mounted.
    if (archives != nullptr && IsSafeAssetPath(bundle) && bundle.find('/') == std::string::npos) {
        WadMountOptions options;
        options.corruptionCallback = [](const char* archive, uint64_t pathHash, uint64_t, uint64_t, uint32_t) {
            LogMessage(kLogLevelError, kLogCategoryDbg,
                       "VQE-B6EBA733 Data corruption detected. WadFile chunk verification failed: %s chunk %llu",
                       archive != nullptr ? archive : "", static_cast<unsigned long long>(pathHash));
        };
        for (const std::string& candidate : files.GetAssetBundleCandidatePaths(plugin.fullName, bundle)) {
            if (archives->Mount(candidate, options) == kWadMountOk) {
                plugin.mountedAssetBundles[bundle] = candidate;
                return true;
            }
        }
    }
    Log(kLogLevelError, "Could not mount " + bundle + " for " + plugin.fullName);
    return false;
}

void PluginAssets::Unmount(App* app, PluginAssetBundles* plugin)
{
    if (plugin == nullptr) {
        Log(kLogLevelError, "UnmountWadFile() called with a null pb");
        return;
    }
    if (plugin->mountedAssetBundles.empty())
        return;
    const uint32_t phase = BeginPhase(app, "Unmounting WadFiles for " + plugin->fullName);
    WadFileManager* archives = WadFileManager::Get();
    for (const auto& [bundle, path] : plugin->mountedAssetBundles) {
        const uint32_t inner = BeginPhase(app, "Unmounting " + bundle);
        if (archives == nullptr || !archives->Unmount(path))
            Log(kLogLevelError, "Could not Unmount asset bundle file " + bundle + " from " + path + " for " +
                                    plugin->fullName);
        EndPhase(app, inner);
    }
    EndPhase(app, phase);
    plugin->mountedAssetBundles.clear();
}

// ---- Serving

bool PluginAssets::IsSafeAssetPath(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos ||
        path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
        return false;
    // A drive ("C:") or any other colon would name something outside the plug-in's folder.
    return path.find(':') == std::string::npos;
}

bool PluginAssets::IsSafeRegionOrLocale(const std::string& text)
{
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string PluginAssets::ETagOf(const std::string& content)
{
    std::string etag(1, '"');
    etag += Base64Encode(Sha1Digest(content));
    etag.push_back('"');
    return etag;
}

std::vector<std::string> PluginAssets::Candidates(const std::string& plugin, const std::string& path) const
{
    std::vector<std::string> candidates;
    if (!IsPluginShortName(plugin) || !IsSafeAssetPath(path))
        return candidates;
    const std::string fullName = std::string(kBackendPluginPrefix) + plugin;
    std::pair<std::string, std::string> current;
    if (regionLocale)
        current = regionLocale();
    for (const auto& [a, b] : GetAssetLookupCandidates(current.first, current.second)) {
        // A region or locale that is not a plain name is skipped with its pairs.
        if (!IsSafeRegionOrLocale(a) || !IsSafeRegionOrLocale(b))
            continue;
        candidates.push_back(fullName + "/" + a + "/" + b + "/" + path);
    }
    return candidates;
}

bool PluginAssets::ReadCandidate(const std::string& candidate, std::string& content) const
{
    const std::string pluginFolder = candidate.substr(0, candidate.find('/'));
    for (const std::string& root : files.PluginPaths()) {
        std::string path = root + candidate;
        std::string resolved;
        switch (PlaceOnDisk(root + pluginFolder, path, resolved)) {
            case DiskPlace::kNone:
                break;  // perhaps an entry of a mounted bundle
            case DiskPlace::kInside:
                path = std::move(resolved);  // opened without following links again
                break;
            case DiskPlace::kOutside:
                Log(kLogLevelWarning, "Not serving " + root + candidate + ": it leads outside " + root + pluginFolder);
                continue;
        }
        std::unique_ptr<StdioStream> stream = OpenProviderFile(path.c_str(), "rb");
        if (!stream || !stream->IsOpen())
            continue;
        const int64_t size = stream->Size();
        if (size < 0 || size > kMaxAssetBytes)
            continue;
        content.assign(static_cast<size_t>(size), '\0');
        const size_t read = size > 0 ? stream->Read(content.data(), 1, static_cast<size_t>(size)) : 0;
        if (read != static_cast<size_t>(size))
            continue;
        return true;
    }
    return false;
}

void PluginAssets::SetHeaders(RemotingResult& result, const std::string& candidate, const std::string& etag,
                              const std::string& ifNoneMatch) const
{
    RemotingResponseInfo& info = result.GetResponseInfo();
    info.headers["ETag"] = etag;
    info.headers["Content-Type"] = MimeTypeForPath(candidate);
    info.headers["Cache-Control"] = "no-cache, private, max-age=31536000";
    if (etag == ifNoneMatch)
        info.statusCode = 304;
}

RemotingResult PluginAssets::GetAsset(const std::string& plugin, const std::string& path,
                                      const std::string& ifNoneMatch) const
{
    for (const std::string& candidate : Candidates(plugin, path)) {
        std::string content;
        if (!ReadCandidate(candidate, content))
            continue;
        RemotingResult result;
        const std::string etag = ETagOf(content);
        SetHeaders(result, candidate, etag, ifNoneMatch);
        if (etag != ifNoneMatch) {
            // The bytes as the answer's value, written unchanged (no serialisation format).
            result.value.SetBlob(BindingProperty::Blob(content.begin(), content.end()));
            result.GetFormatOverride().Set(RemotingSerializedFormat::None);
            result.GetResponseInfo().contentEncoding = "identity";
        } else {
            result.GetFormatOverride().Set(RemotingSerializedFormat::None);
        }
        return result;
    }
    RemotingResult failed;
    failed.Reset();
    failed.SetError("Failed to serve /" + plugin + "/assets/" + path);
    failed.GetResponseInfo().statusCode = 404;
    return failed;
}

RemotingResult PluginAssets::HeadAsset(const std::string& plugin, const std::string& path,
                                       const std::string& ifNoneMatch) const
{
    for (const std::string& candidate : Candidates(plugin, path)) {
        std::string content;
        if (!ReadCandidate(candidate, content))
            continue;
        RemotingResult result;
        SetHeaders(result, candidate, ETagOf(content), ifNoneMatch);
        result.GetFormatOverride().Set(RemotingSerializedFormat::None);
        // A head without a body is still the head of a 200 answer, not a 204.
        if (result.GetResponseInfo().statusCode == 0)
            result.GetResponseInfo().statusCode = 200;
        return result;
    }
    const std::string message = "Failed to find /" + plugin + "/assets/" + path;
    Log(kLogLevelWarning, message);
    RemotingResult failed;
    failed.SetError(message);
    failed.GetResponseInfo().statusCode = 404;
    return failed;
}

void RegisterAssetRoutes(RemotingServer& server, const PluginAssets& assets)
{
    const PluginAssets* serving = &assets;
    auto describe = [](RemotingFunctionRegistrar registrar, const char* help) {
        registrar.AddArgument("plugin", "Plugin name to serve from", kArgumentLocationPath)
            .AddArgument("path", "Path to the asset to serve", kArgumentLocationPath)
            .AddHeaderArgument("if-none-match", "optional ETag of the asset that the caller has cached")
            .SetHelp(help)
            .AddTags("Plugins", "Plugin Manager", "Plugin Asset Serving", "");
    };
    describe(RouteDetail::Register<RemotingResult, const std::string&, const std::string&, const std::string*>(
                 server, kHttpMethodHead, "/{plugin}/assets/{+path}",
                 [serving](const std::string& plugin, const std::string& path, const std::string* etag) {
                     return serving->HeadAsset(plugin, path, etag != nullptr ? *etag : std::string());
                 }),
             "Download the header for a backend asset");
    describe(RouteDetail::Register<RemotingResult, const std::string&, const std::string&, const std::string*>(
                 server, kHttpMethodGet, "/{plugin}/assets/{+path}",
                 [serving](const std::string& plugin, const std::string& path, const std::string* etag) {
                     return serving->GetAsset(plugin, path, etag != nullptr ? *etag : std::string());
                 }),
             "Download a backend asset");
}

}  // namespace Vesk::Client
