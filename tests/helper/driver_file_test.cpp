// The helper's file test of the driver image: only a regular file named as the image, by an absolute path,
// and only as far as the one who asks could see it by themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/operations.h"
#include "tests/support/temp_dir.h"

namespace {

const helper::Peer Root{0, 0, {}};

TEST(HelperDriverFile, IsARegularFileNamedAsTheImageByAnAbsolutePath) {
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
        {dir / "link/msr.sys", false},  // a link, even to the image: it could name what the asker cannot see
        {dir / "folder/msr.sys", false},
        {dir / "missing/msr.sys", false},
        {dir / "image/other.sys", false},  // no other file is tested
        {dir / "image/msr.sys/", false},
        {"msr.sys", false},  // relative: the helper's current directory is not the program's
        {"", false},
    };
    for (const auto& [path, exists] : cases) {
        EXPECT_EQ(helper::driverFileExists(path.c_str(), Root), exists) << path;
    }
    EXPECT_FALSE(helper::driverFileExists(nullptr, Root));
}

// Root's folders seen by root, by a user, and by a user whose supplementary group may search one of them.
TEST(HelperDriverFile, AnswersOnlyWhatTheAskerCouldLearnItself) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make folders a user may not search";
    }
    constexpr gid_t Staff = 4242;  // no user's primary group here
    const helper::Peer user{65534, 65534, {}};
    const helper::Peer staff{65534, 65534, {Staff}};
    const helper::Peer staffFirst{65534, Staff, {}};
    support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const auto folder = [&](const std::string& name, mode_t mode, gid_t group = 0) {
        std::filesystem::create_directories(dir / name);
        ASSERT_EQ(::chown((dir / name).c_str(), 0, group), 0);
        ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
    };
    folder("open", 0755);
    folder("closed", 0700);
    folder("closed/sub", 0755);
    folder("staff", 0710, Staff);
    folder("links", 0755);
    for (const char* image : {"open/msr.sys", "closed/msr.sys", "staff/msr.sys"}) {
        support::writeFile(dir / image, "x");
        ASSERT_EQ(::chmod((dir / image).c_str(), 0644), 0);
    }
    support::writeFile(dir / "closed/shadow", "x");
    std::filesystem::create_symlink(dir / "closed/shadow", dir / "links/msr.sys");

    struct Case {
        std::string path;
        bool root, user, inStaff;
    };
    const std::vector<Case> cases = {
        {dir / "open/msr.sys", true, true, true},
        {dir / "closed/msr.sys", true, false, false},
        // The user's own link to a root-only file: nobody is told through it.
        {dir / "links/msr.sys", false, false, false},
        // Up through a folder the user may not search, and down again to one it may.
        {dir / "closed/sub/../../open/msr.sys", true, false, false},
        {dir / "closed/sub/../msr.sys", true, false, false},
        {dir / "staff/msr.sys", true, false, true},
        {dir / "open/missing/msr.sys", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(helper::driverFileExists(c.path.c_str(), Root), c.root) << "root: " << c.path;
        EXPECT_EQ(helper::driverFileExists(c.path.c_str(), user), c.user) << "user: " << c.path;
        EXPECT_EQ(helper::driverFileExists(c.path.c_str(), staff), c.inStaff) << "staff: " << c.path;
        EXPECT_EQ(helper::driverFileExists(c.path.c_str(), staffFirst), c.inStaff)
            << "staff first: " << c.path;
    }
}

}  // namespace
