// The plug-in manifest of a development install: the given plug-ins and, before each of them, the
// plug-ins it depends on (by the built-in descriptions), in an order the manager's load-order check
// accepts. A dependency without a built-in description (the game-data asset plug-in) is preloaded
// and gets a description file of its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vesk::Client {

struct DevelopmentManifest {
    std::string manifest;  // the text of "plugin-manifest.json"
    // Relative paths ("<id>/description.json") and texts of the description files it needs.
    std::vector<std::pair<std::string, std::string>> descriptionFiles;
};

// `ids`: full plug-in ids; ids unknown to the built-in descriptions are listed as given. Every id
// is a safe file name ([a-z0-9-]); others are left out.
DevelopmentManifest MakeDevelopmentManifest(std::span<const std::string_view> ids);

}  // namespace Vesk::Client
