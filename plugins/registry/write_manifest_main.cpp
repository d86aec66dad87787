// Writes the development install's plug-in manifest (and the description files it needs) into a
// plug-ins folder: write_manifest <folder> <plug-in id>...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "plugin-manager/development_manifest.h"

namespace {

bool Write(const std::filesystem::path& path, const std::string& text)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "write_manifest: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: write_manifest <plug-ins folder> <plug-in id>...\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::vector<std::string_view> ids(argv + 2, argv + argc);
    const Vesk::Client::DevelopmentManifest manifest = Vesk::Client::MakeDevelopmentManifest(ids);
    bool written = Write(folder / "plugin-manifest.json", manifest.manifest);
    for (const auto& [relativePath, text] : manifest.descriptionFiles)
        written = Write(folder / relativePath, text) && written;
    return written ? 0 : 1;
}
