// Which driver images the Linux service manager loads, and how.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helper/host.h"
#include "tests/helper/fake_host.h"

namespace {

using helper::host::LoadResult;

class ModuleImage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "images must be owned by root";
        }
        support::writeFile(image, fake::moduleImage("msr"));
        ::chmod(image.c_str(), 0644);
    }

    fake::Host host;
    std::string image = host.dir / "msr.sys";
};

TEST_F(ModuleImage, RefusesAnImageThatSomeoneElseCouldHavePlaced) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> arrange;  // returns the path to load
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a good image",
         [](const std::string& good) {
             std::filesystem::create_symlink(good, good + ".link");
             return good + ".link";
         }},
        {"a directory",
         [](const std::string& good) {
             std::filesystem::create_directory(good + ".dir");
             return good + ".dir";
         }},
        {"writable by its group",
         [](const std::string& good) {
             ::chmod(good.c_str(), 0664);
             return good;
         }},
        {"writable by others",
         [](const std::string& good) {
             ::chmod(good.c_str(), 0646);
             return good;
         }},
        {"owned by another user",
         [](const std::string& good) {
             EXPECT_EQ(::chown(good.c_str(), 1000, 1000), 0);
             return good;
         }},
        {"missing", [](const std::string& good) { return good + ".missing"; }},
        {"an xz stream that does not decompress",
         [](const std::string& good) {
             support::writeFile(good, std::string("\xFD"
                                                  "7zXZ\0broken",
                                                  12));
             return good;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::writeFile(image, fake::moduleImage("msr"));
        ::chmod(image.c_str(), 0644);
        ASSERT_EQ(::chown(image.c_str(), 0, 0), 0);
        fake::modules() = {};
        const helper::host::Load load = helper::host::loadModuleImage(c.arrange(image));
        EXPECT_EQ(load.result, LoadResult::Refused);
        EXPECT_EQ(fake::modules().finitCalls + fake::modules().initCalls, 0);
    }
}

TEST_F(ModuleImage, LoadsAPlainImageFromTheCheckedFile) {
    struct stat status {};
    ASSERT_EQ(::stat(image.c_str(), &status), 0);
    const helper::host::Load load = helper::host::loadModuleImage(image);
    EXPECT_EQ(load.result, LoadResult::Loaded);
    EXPECT_EQ(load.moduleName, "msr");
    EXPECT_EQ(fake::modules().finitCalls, 1);
    EXPECT_EQ(fake::modules().initCalls, 0);
    EXPECT_EQ(fake::modules().finitInode, status.st_ino);
}

TEST_F(ModuleImage, DecompressesAnXzImageAndLoadsItsContents) {
    const std::string plain = fake::moduleImage("msr_xz");
    std::vector<unsigned char> packed(plain.size() + 1024);
    std::size_t packedSize = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr,
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                                      packed.data(), &packedSize, packed.size()),
              LZMA_OK);
    support::writeFile(image, std::string(packed.begin(), packed.begin() + static_cast<long>(packedSize)));

    const helper::host::Load load = helper::host::loadModuleImage(image);
    EXPECT_EQ(load.result, LoadResult::Loaded);
    EXPECT_EQ(load.moduleName, "msr_xz");
    EXPECT_EQ(fake::modules().finitCalls, 0);
    EXPECT_EQ(std::string(fake::modules().initImage.begin(), fake::modules().initImage.end()), plain);
}

TEST_F(ModuleImage, TellsWhyTheKernelDidNotLoadIt) {
    const std::vector<std::pair<int, LoadResult>> answers = {
        {0, LoadResult::Loaded},      {EEXIST, LoadResult::AlreadyLoaded}, {ENOSYS, LoadResult::NoModules},
        {EPERM, LoadResult::Refused}, {ENOEXEC, LoadResult::Refused},
    };
    for (const auto& [error, expected] : answers) {
        SCOPED_TRACE(error);
        fake::modules() = {};
        fake::modules().answer = error;
        EXPECT_EQ(helper::host::loadModuleImage(image).result, expected);
    }
}

TEST_F(ModuleImage, TheRealKernelNeverLoadsAnImageThatIsNoModule) {
    helper::host::moduleCalls() = helper::host::kernelModuleCalls();
    const LoadResult result = helper::host::loadModuleImage(image).result;
    // Without module support the kernel answers ENOSYS; with it, it refuses the image.
    if (!std::filesystem::exists("/proc/modules")) {
        EXPECT_EQ(result, LoadResult::NoModules);
    } else {
        EXPECT_EQ(result, LoadResult::Refused);
    }
}

TEST(ModuleName, ComesFromTheNameEntryOfTheModuleInformation) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {fake::moduleImage("msr"), "msr"},
        {"name=first\0other=1\0"s, "first"},
        {"\0filename=x\0name=\0name=kept\0"s, "kept"},
        {"\0name=unterminated"s, ""},
        {"no information at all"s, ""},
    };
    for (const auto& [image, name] : cases) {
        EXPECT_EQ(
            helper::host::moduleNameOf(reinterpret_cast<const unsigned char*>(image.data()), image.size()),
            name)
            << image;
    }
}

}  // namespace
