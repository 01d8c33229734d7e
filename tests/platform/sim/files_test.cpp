// kvt-sim's file test: its own view of the file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

// fileExists follows symlinks and accepts only a regular file: a link to the file counts, while a
// folder, a dangling link, a missing path and nullptr all give false.
TEST(SimFiles, OnlyAnExistingFileExists) {
    support::TempDir dir;
    support::writeFile(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_TRUE(platform::fileExists((dir / "file").c_str()));
    EXPECT_TRUE(platform::fileExists((dir / "link").c_str()));
    EXPECT_FALSE(platform::fileExists((dir / "folder").c_str()));
    EXPECT_FALSE(platform::fileExists((dir / "dangling").c_str()));
    EXPECT_FALSE(platform::fileExists((dir / "missing").c_str()));
    EXPECT_FALSE(platform::fileExists(nullptr));
}

}  // namespace
