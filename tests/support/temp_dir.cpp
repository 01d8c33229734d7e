/*
 * Makes a mkdtemp folder that is removed recursively on destruction, and provides whole-file
 * writing and reading, a tree writer built on writeFile, and a scoped change of current directory
 * that restores the previous one.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the six X's.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kvt-test-XXXXXX";
    // mkdtemp rewrites the template in place, so it needs a writable NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = name.data();
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeTree(const std::string& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) {
        const std::string full = folder + "/" + path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        writeFile(full, text + "\n");
    }
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream is checked after writing, so a failed open and a failed write both throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CurrentDirectory::CurrentDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

CurrentDirectory::~CurrentDirectory() {
    // If the old directory cannot be entered again, the process stays where it is, silently.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace support
