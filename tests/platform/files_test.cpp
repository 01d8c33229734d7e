// Full-path resolution against the current directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Files, ResolvesANameAgainstTheCurrentDirectoryWithoutLookingAtTheFile) {
    support::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    support::CurrentDirectory inSub(dir / "sub");
    const std::string base = std::filesystem::current_path().string();
    const std::string parent = std::filesystem::current_path().parent_path().string();
    // Each name is resolved without the file having to exist. "." and ".." segments are folded,
    // doubled slashes collapse, and ".." at the root stays at the root. For example,
    // "a//b/../msr.sys" becomes base + "/a/msr.sys".
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"msr.sys", base + "/msr.sys"},          {"./msr.sys", base + "/msr.sys"},
        {"../msr.sys", parent + "/msr.sys"},     {"a//b/../msr.sys", base + "/a/msr.sys"},
        {"/etc/../opt/msr.sys", "/opt/msr.sys"}, {"/../../msr.sys", "/msr.sys"},
    };
    for (const auto& [name, expected] : cases) {
        char buffer[platform::MaxPath];
        char* filePart = nullptr;
        // On success, the return value is the length of the result, not counting the terminating
        // null character.
        EXPECT_EQ(platform::getFullPathName(name, platform::MaxPath, buffer, &filePart), expected.size())
            << name;
        EXPECT_EQ(std::string(buffer), expected) << name;
        ASSERT_NE(filePart, nullptr) << name;
        // filePart points into the buffer at the last path segment.
        EXPECT_STREQ(filePart, "msr.sys") << name;
    }
}

TEST(Files, APathThatDoesNotFitLeavesTheBufferAndTellsTheSizeNeeded) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    const std::string path = "/a/long/enough/path/msr.sys";
    // When the result does not fit, the return value is the size needed including the terminator.
    // For example, the 27-character path needs 28. The eight '#' bytes in the buffer stay as they
    // were.
    EXPECT_EQ(platform::getFullPathName(path.c_str(), sizeof buffer, buffer, nullptr), path.size() + 1);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));
    // An empty name or a null pointer gives 0.
    EXPECT_EQ(platform::getFullPathName("", sizeof buffer, buffer, nullptr), 0u);
    EXPECT_EQ(platform::getFullPathName(nullptr, sizeof buffer, buffer, nullptr), 0u);
}

TEST(Files, AVanishedCurrentDirectoryCannotBeResolved) {
    auto dir = std::make_unique<support::TempDir>();
    support::CurrentDirectory inDir(dir->path());
    dir.reset();  // removes the current directory
    char buffer[platform::MaxPath];
    // With the current folder gone, a relative name cannot be resolved, and the result is 0.
    EXPECT_EQ(platform::getFullPathName("msr.sys", platform::MaxPath, buffer, nullptr), 0u);
}

}  // namespace
