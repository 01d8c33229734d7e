// The helper's file test of the driver image: only a file named as the image, by an absolute path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/operations.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(HelperDriverFile, IsAFileNamedAsTheImageByAnAbsolutePath) {
    support::TempDir dir;
    std::filesystem::create_directories(dir / "image");
    support::writeFile(dir / "image/msr.sys", "x");
    support::writeFile(dir / "image/other.sys", "x");
    std::filesystem::create_directories(dir / "folder/msr.sys");
    std::filesystem::create_directories(dir / "link");
    std::filesystem::create_symlink(dir / "image/msr.sys", dir / "link/msr.sys");
    support::CurrentDirectory inImage(dir / "image");
    const std::vector<std::pair<std::string, bool>> cases = {
        {dir / "image/msr.sys", true},
        {dir / "link/msr.sys", true},  // the loader, not the file test, refuses a link
        {dir / "folder/msr.sys", false},
        {dir / "missing/msr.sys", false},
        {dir / "image/other.sys", false},  // no other file is tested
        {dir / "image/msr.sys/", false},
        {"msr.sys", false},  // relative: the helper's current directory is not the program's
        {"", false},
    };
    for (const auto& [path, exists] : cases) {
        EXPECT_EQ(helper::driverFileExists(path.c_str()), exists) << path;
    }
    EXPECT_FALSE(helper::driverFileExists(nullptr));
}

}  // namespace
