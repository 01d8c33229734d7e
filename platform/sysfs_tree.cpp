// sysfs read from a folder of the real file system.
#include "platform/sysfs_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace platform {
namespace {

class FolderTree final : public SysfsTree {
  public:
    explicit FolderTree(std::string root) : root_(std::move(root)) {}

    // Open or read failure gives nothing; an empty file gives an empty text. Every trailing
    // newline and space is stripped, not just one.
    std::optional<std::string> read(const std::string& path) const override {
        std::ifstream in(root_ + "/" + path);
        if (!in) {
            return std::nullopt;
        }
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) {
            return std::nullopt;
        }
        std::string s = text.str();
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
            s.pop_back();
        }
        return s;
    }

    // A missing folder, or an error part-way through, ends the listing with the names read so far.
    // Sorting keeps callers independent of the file system's order.
    std::vector<std::string> list(const std::string& folder) const override {
        std::vector<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator it(root_ + "/" + folder, error), end; !error && it != end;
             it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string root_;
};

}  // namespace

std::unique_ptr<SysfsTree> folderTree(std::string root) {
    return std::make_unique<FolderTree>(std::move(root));
}

}  // namespace platform
