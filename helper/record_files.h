// The small files the service manager reads and writes: the records in a registration's folder and the
// kernel's settings. None is followed through a symbolic link.
#pragma once

#include <fcntl.h>

#include <optional>
#include <string>
#include <vector>

namespace helper {

// The text without its trailing newlines and spaces.
std::string trimmed(std::string text);

// A whole file (up to 64 KiB and a little), or nothing when it cannot be read.
std::optional<std::string> readText(const std::string& path);
// A record in a registration's folder.
std::optional<std::string> readRecord(int folder, const char* name);

// Writes an existing file, truncated; true when all of it was written and the file closed cleanly.
bool writeText(const std::string& path, const std::string& text);
// Writes a record in a registration's folder, root's alone, created if need be; extraFlags O_EXCL for a
// record that must be new.
bool writeRecord(int folder, const std::string& name, const std::string& text, int extraFlags = O_TRUNC);

// The names in a folder, without . and ..
std::vector<std::string> entriesOf(int folder);

}  // namespace helper
