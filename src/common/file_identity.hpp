#pragma once
// Which file a name designates, so that two names, or a name and an open stream, can
// be recognised as the same file whatever path or link leads to it.
#include <cstdint>
#include <optional>
#include <string>

namespace veska {

/// A file as the file system knows it: device and inode.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

/// The file an existing name leads to (through any links); none when it does not exist.
std::optional<FileId> existing_file(const std::string& name);

/// The regular file open on a descriptor (standard input redirected from a file);
/// none for a terminal, a pipe or a device.
std::optional<FileId> regular_file_on(int fd);

/// The folder part of a path ("." for a bare name, "/" at the root) and its last component.
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);

/// Where a name that does not lead to an existing file will be created: a dangling
/// link followed to its target, a bounded number of steps as the system allows; the
/// name itself when it is no link.
std::string creation_path(const std::string& name);

/// A key that is equal for two output names exactly when writing them would write one
/// file: the device and inode of an existing file, otherwise the absolute path the file
/// will be created at (its folder resolved, links followed). Empty for a device such as
/// /dev/null, which any number of outputs may share.
std::string output_key(const std::string& name);

}  // namespace veska
