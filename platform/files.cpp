/*
 * Resolves names against the process's current directory lexically, folding "." and ".." without
 * looking at the file. getFullPathName answers in the buffer-size style: the length when the path
 * fits, the size needed when it does not, 0 when the name is empty or the current directory cannot
 * be read.
 */
#include "platform/files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

std::string currentDirectory() {
    std::vector<char> buffer(256);
    // Starts at 256 bytes and doubles on ERANGE; any other error gives an empty string.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Joins name to the current directory and folds "." and ".." lexically, as a path resolution that does not
// look at the file itself.
std::string fullPath(const std::string& name) {
    std::string joined = name;
    // Absolute names skip the current directory.
    if (name.empty() || name.front() != '/') {
        const std::string base = currentDirectory();
        if (base.empty()) {
            return {};
        }
        joined = base + "/" + name;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` lets the part after the last slash be handled; empty parts from "//" are dropped, and
    // ".." at the root stays at the root. With cwd /home/u, "../x/./y" gives /home/x/y.
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) {
            end = joined.size();
        }
        const std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string path;
    for (const std::string& part : parts) {
        path += "/" + part;
    }
    // Nothing left means the root "/"; a trailing slash in the name is kept: "dir/" gives
    // "/cwd/dir/".
    if (path.empty() || (!name.empty() && name.back() == '/')) {
        path += "/";
    }
    return path;
}

}  // namespace

std::string currentFolder() {
    const std::string folder = currentDirectory();
    return folder.empty() ? "." : folder;
}

std::uint32_t getFullPathName(const char* fileName, std::uint32_t bufferLength, char* buffer,
                              char** filePart) {
    if (fileName == nullptr || fileName[0] == '\0') {
        return 0;
    }
    const std::string path = fullPath(fileName);
    if (path.empty()) {
        return 0;
    }
    if (buffer == nullptr || path.size() + 1 > bufferLength) {
        return static_cast<std::uint32_t>(path.size() + 1);
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    if (filePart != nullptr) {
        // filePart is null when the path ends in '/', having no last component.
        const std::size_t slash = path.rfind('/');
        *filePart = slash + 1 < path.size() ? buffer + slash + 1 : nullptr;
    }
    // "/a/b" returns 4 here, while a buffer of 4 would have got 5 back.
    return static_cast<std::uint32_t>(path.size());
}

}  // namespace platform
