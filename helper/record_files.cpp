/*
 * Opens files without following a final symbolic link and passes each descriptor to readFrom or
 * writeTo, which close any descriptor they get; a failed open's -1 becomes nothing or false there.
 */
#include "helper/record_files.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace helper {
namespace {

std::optional<std::string> readFrom(int fd) {
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    // Reading stops once 64 KiB is gathered; the chunk read at that moment is dropped, so at most
    // 64 KiB plus 4095 bytes are kept.
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0 && text.size() < 65536) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (got < 0) {
        return std::nullopt;
    }
    return text;
}

bool writeTo(int fd, const std::string& text) {
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure, and the descriptor is closed either way, so a failing close
    // also fails the write.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

}  // namespace

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::optional<std::string> readText(const std::string& path) {
    return readFrom(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<std::string> readRecord(int folder, const char* name) {
    // O_NONBLOCK keeps the open from waiting when the record is a FIFO.
    return readFrom(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool writeText(const std::string& path, const std::string& text) {
    return writeTo(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC), text);
}

bool writeRecord(int folder, const std::string& name, const std::string& text, int extraFlags) {
    return writeTo(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600), text);
}

std::vector<std::string> entriesOf(int folder) {
    std::vector<std::string> names;
    // A fresh descriptor for the folder, since closedir closes the one fdopendir took and the
    // caller's folder must stay open.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (entries == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(entries);
    return names;
}

}  // namespace helper
