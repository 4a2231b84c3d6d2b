/*
 * Compares files by device and inode, and by path text only where no file exists yet. When stat
 * fails, output_key has creation_path walk the links, then resolves the folder of the result.
 * Nothing is cached, so an answer holds only for the moment of the call.
 */
#include "common/file_identity.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace veska {

namespace {

FileId id_of(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For /a the slash is at 0, where substr would give an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string creation_path(const std::string& name)
{
    std::string path = name;
    for (int step = 0; step < 40; ++step) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        // Fails on a missing name or a non-link, ending the walk; the step limit ends circular
        // links.
        if (n <= 0) break;
        const std::string to(target, static_cast<std::size_t>(n));
        // A relative target counts from the link's folder: out/a linked to b gives out/b.
        path = to[0] == '/' ? to : folder_of(path) + "/" + to;
    }
    return path;
}

std::optional<FileId> existing_file(const std::string& name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return std::nullopt;
    return id_of(st);
}

std::optional<FileId> regular_file_on(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return id_of(st);
}

std::string output_key(const std::string& name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) return std::string();
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    // A dangling link is followed to where the file will be created.
    const std::string path = creation_path(name);
    // Only the folder is resolved, since realpath needs an existing path; its malloc result is
    // freed below.
    char* folder = ::realpath(folder_of(path).c_str(), nullptr);
    if (!folder) return "name " + name;  // its creation will fail and say why
    std::string key = std::string("path ") + folder + "/" + base_of(path);
    std::free(folder);
    return key;
}

}  // namespace veska
