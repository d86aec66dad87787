// PluginAssets: the plug-ins' asset bundles (archives mounted for every locale and for the current
// one) and the serving of plug-in assets under "/{plugin}/assets/{+path}".
//
// An asset is looked up under the plug-in's own folder of each root folder, for the pairs
// (region, locale), (region, "default"), ("global", locale), ("global", "default"), through the
// registered file sources (the disk and the mounted archives). A path is refused unless it is a
// plain relative path: no "..", no leading "/", no drive, no backslash, no NUL; and a file on disk
// is served only when its path, every symbolic link resolved, stays inside the plug-in's folder
// (itself resolved). The ETag is the quoted base64 SHA-1 of the asset's bytes, so it changes with
// the content.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "remoting/bindings/remoting_result.h"

namespace Vesk {
class RemotingServer;
}

namespace Vesk::Client {

class App;
class PluginFileSystem;

// One plug-in's bundles and what was mounted for it.
struct PluginAssetBundles {
    std::string fullName;
    std::vector<std::string> globalAssetBundles;
    std::unordered_map<std::string, std::vector<std::string>> perLocaleAssetBundles;
    std::map<std::string, std::string> mountedAssetBundles;  // bundle name -> archive path
    int32_t orderWadFileMounted = -1;
};

class PluginAssets {
public:
    // (region, locale) of the player, read at every request.
    using RegionLocaleSource = std::function<std::pair<std::string, std::string>()>;

    PluginAssets(const PluginFileSystem& files, RegionLocaleSource regionLocale);
    // Replaces the source (main thread, before the manager starts: requests read it unlocked).
    void SetRegionLocaleSource(RegionLocaleSource source) { regionLocale = std::move(source); }

    // Bundles (main thread). Mounting needs the process's archive manager; without one every
    // bundle is reported as not mounted.
    void MountAll(App* app, std::vector<PluginAssetBundles*> plugins);
    void UnmountAll(App* app, std::vector<PluginAssetBundles*> plugins);
    void Mount(App* app, PluginAssetBundles* plugin);
    void Unmount(App* app, PluginAssetBundles* plugin);
    bool MountBundle(PluginAssetBundles& plugin, const std::string& bundle);

    // The routes' handlers; any thread.
    RemotingResult GetAsset(const std::string& plugin, const std::string& path, const std::string& ifNoneMatch) const;
    RemotingResult HeadAsset(const std::string& plugin, const std::string& path, const std::string& ifNoneMatch) const;

    // The candidate paths (relative to a root folder) of an asset, in lookup order; empty when the
    // plug-in name or the path is refused.
    std::vector<std::string> Candidates(const std::string& plugin, const std::string& path) const;

    static bool IsSafeAssetPath(const std::string& path);
    static bool IsSafeRegionOrLocale(const std::string& text);
    static std::string ETagOf(const std::string& content);

private:
    bool ReadCandidate(const std::string& candidate, std::string& content) const;
    void SetHeaders(RemotingResult& result, const std::string& candidate, const std::string& etag,
                    const std::string& ifNoneMatch) const;

    const PluginFileSystem& files;
    RegionLocaleSource regionLocale;
};

// Registers HEAD and GET "/{plugin}/assets/{+path}" on the server (main thread). The assets must
// outlive the server's routes.
void RegisterAssetRoutes(RemotingServer& server, const PluginAssets& assets);

}  // namespace Vesk::Client
