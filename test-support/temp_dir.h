// A temporary directory that a test owns and that is removed with everything in it.
#pragma once

#include <string>

namespace Vesk::Testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of a name inside the directory.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file below the directory (creating folders on the way) and returns its path.
    std::string WriteFile(const std::string& relativePath, const std::string& content) const;
    // Reads a whole file; empty when it cannot be read.
    static std::string ReadFile(const std::string& path);

private:
    std::string path_;
};

}  // namespace Vesk::Testing
