#pragma once
// Temporary working folders and small file helpers for tests.
#include <filesystem>
#include <string>
#include <string_view>

namespace veska::test {

/// A fresh folder under the system temporary folder, removed when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

/// Writes text or bytes to a file, replacing it.
void write_file(const std::string& path, std::string_view content);
/// Reads a whole file; empty when it does not exist.
std::string read_file(const std::string& path);

}  // namespace veska::test
