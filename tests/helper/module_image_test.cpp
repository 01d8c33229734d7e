// Which driver images the Linux service manager loads, and how.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helper/host.h"
#include "tests/helper/fake_host.h"
#include "tests/helper/fuse_file.h"

namespace {

using helper::host::LoadResult;

// Packs with liblzma's preset 6 and a CRC32 check into a buffer 64 KiB larger than the input. On
// any encoder failure it returns an empty string, which no test case expects as a valid image.
std::string xz(const std::string& plain) {
    std::vector<unsigned char> packed(plain.size() + 65536);
    std::size_t packedSize = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr,
                                reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                                packed.data(), &packedSize, packed.size()) != LZMA_OK) {
        return {};
    }
    return std::string(packed.begin(), packed.begin() + static_cast<long>(packedSize));
}

// Skipped unless running as root, because a good image must be owned by root. SetUp writes a fresh
// msr image with mode 0644 before each test.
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
    // This is built after host because members are initialised in declaration order; it reads
    // host.dir.
    std::string image = host.dir / "msr.sys";
};

// Each case spoils the good image in one way and returns the path to load. Every case must end
// Refused with no load call recorded in fake::modules().
TEST_F(ModuleImage, RefusesAnImageThatSomeoneElseCouldHavePlaced) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> arrange;  // returns the path to load
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a good image",
         [](const std::string& good) {
             // The link points at a good image, so refusing it shows that a link is refused as a
             // link.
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
             // Any non-zero uid works here; chown to it needs the root that SetUp requires.
             EXPECT_EQ(::chown(good.c_str(), 1000, 1000), 0);
             return good;
         }},
        {"missing", [](const std::string& good) { return good + ".missing"; }},
        {"with a second name (a hard link)",
         [](const std::string& good) {
             // The same path is returned, but the file now has a link count of 2.
             std::filesystem::create_hard_link(good, good + ".second");
             return good;
         }},
        {"in a folder that another user owns",
         [](const std::string& good) {
             const std::string folder = good + ".users";
             std::filesystem::create_directory(folder);
             std::filesystem::copy_file(good, folder + "/msr.sys");
             EXPECT_EQ(::chown(folder.c_str(), 1000, 1000), 0);
             return folder + "/msr.sys";
         }},
        {"in a folder that its group can write",
         [](const std::string& good) {
             const std::string folder = good + ".group";
             std::filesystem::create_directory(folder);
             std::filesystem::copy_file(good, folder + "/msr.sys");
             ::chmod(folder.c_str(), 0775);
             return folder + "/msr.sys";
         }},
        {"below a folder that others can write, reached through a link",
         [](const std::string& good) {
             // The returned path passes through a link whose own folder is harmless. The
             // world-writable, sticky folder lies above the link's target, so it is caught only if
             // the resolved path's folders are checked.
             const std::string open = good + ".open", inner = open + "/inner";
             std::filesystem::create_directories(inner);
             std::filesystem::copy_file(good, inner + "/msr.sys");
             ::chmod(open.c_str(), 01777);
             std::filesystem::create_directory_symlink(inner, good + ".via");
             return good + ".via/msr.sys";
         }},
        {"another module",
         [](const std::string& good) {
             support::writeFile(good, fake::moduleImage("evil"));
             return good;
         }},
        {"a name=msr outside the module information",
         [](const std::string& good) {
             using namespace std::string_literals;
             // The module information names evil, so a name=msr found anywhere else in the bytes
             // must not count.
             support::writeFile(good, fake::elfImage("license=GPL\0name=evil\0"s, "\0name=msr\0"s));
             return good;
         }},
        {"name=msr in a module information section that the kernel does not load",
         [](const std::string& good) {
             using namespace std::string_literals;
             // The first section lacks SHF_ALLOC, so the kernel would read the second one, which
             // names evil.
             support::writeFile(good, fake::elfFile({{".modinfo", "name=msr\0"s, 0},
                                                     {".modinfo", "name=evil\0"s, SHF_ALLOC}}));
             return good;
         }},
        {"no ELF file at all, only the name",
         [](const std::string& good) {
             using namespace std::string_literals;
             support::writeFile(good, "\0name=msr\0"s);
             return good;
         }},
        {"an xz stream that unpacks to more than a few MiB",
         [](const std::string& good) {
             // 5 << 20 adds 5 MiB of zeros. They compress to little, but the unpacked size goes
             // past the limit.
             support::writeFile(good, xz(fake::moduleImage("msr") + std::string(std::size_t{5} << 20, '\0')));
             return good;
         }},
        {"an xz stream that does not decompress",
         [](const std::string& good) {
             // The literal is split so that the hex escape does not swallow the following 7. The
             // count 12 keeps the embedded NUL: 1 + 4 + 1 + 6 bytes.
             support::writeFile(good, std::string("\xFD"
                                                  "7zXZ\0broken",
                                                  12));
             return good;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file each time (an earlier case's hard link keeps the old one), which loads before it is
        // spoiled: each case is refused for its own reason alone.
        std::filesystem::remove(image);
        support::writeFile(image, fake::moduleImage("msr"));
        ::chmod(image.c_str(), 0644);
        // Loading first shows that the fresh image passes on its own, so a refusal below comes
        // from arrange alone.
        ASSERT_EQ(helper::host::loadModuleImage(image).result, LoadResult::Loaded);
        // Counters are reset so that only the spoiled load's calls count.
        fake::modules() = {};
        const helper::host::Load load = helper::host::loadModuleImage(c.arrange(image));
        EXPECT_EQ(load.result, LoadResult::Refused);
        EXPECT_EQ(fake::modules().finitCalls + fake::modules().initCalls, 0);
    }
}

// A FIFO or a device node named as the image is never opened, even in a folder only root can change:
// opening a FIFO can block and opening a device can act (a watchdog reboots the machine). The good image,
// watched the same way, shows that the watch sees an open.
TEST_F(ModuleImage, OpensNothingButARegularFile) {
    // A type of 0 means the good image itself, and no node is made for it.
    struct Case {
        const char* what;
        mode_t type;
        dev_t device;
        bool loaded;
    };
    const std::vector<Case> cases = {
        {"the good image", 0, 0, true},
        {"a FIFO", S_IFIFO, 0, false},
        {"a character device (as /dev/null)", S_IFCHR, makedev(1, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::modules() = {};
        const std::string path = c.type == 0 ? image : host.dir / "node.sys";
        if (c.type != 0) {
            ASSERT_EQ(::mknod(path.c_str(), c.type | 0644, c.device), 0);
        }
        // Non-blocking, so that when nothing opened the path the read below returns at once
        // instead of waiting. IN_OPEN reports any open of the watched path.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
        const LoadResult result = helper::host::loadModuleImage(path).result;
        char events[4096];
        const bool opened = ::read(watch, events, sizeof events) > 0;
        ::close(watch);
        EXPECT_EQ(result, c.loaded ? LoadResult::Loaded : LoadResult::Refused);
        EXPECT_EQ(opened, c.loaded);
        // The node is removed so that the next case's mknod on the same name succeeds.
        if (c.type != 0) {
            ::unlink(path.c_str());
        }
    }
}

// A 0700 folder that only root can enter; checking the folders on the path must not require that
// others can read them.
TEST_F(ModuleImage, LoadsFromAFolderOnlyRootCanRead) {
    const std::string folder = host.dir / "private";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    std::filesystem::copy_file(image, folder + "/msr.sys");
    EXPECT_EQ(helper::host::loadModuleImage(folder + "/msr.sys").result, LoadResult::Loaded);
}

// An equal inode shows that the kernel got a descriptor of the very file that was checked. With
// initCalls at 0, no in-memory copy was handed over.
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

TEST_F(ModuleImage, HandsAnXzImageToTheKernelAsAFileAndUnpacksItOnlyForAKernelThatCannot) {
    const std::string plain = fake::moduleImage("msr");
    support::writeFile(image, xz(plain));
    struct stat status {};
    ASSERT_EQ(::stat(image.c_str(), &status), 0);

    helper::host::Load load = helper::host::loadModuleImage(image);
    EXPECT_EQ(load.result, LoadResult::Loaded);
    EXPECT_EQ(load.moduleName, "msr");
    EXPECT_EQ(fake::modules().finitCalls, 1);
    EXPECT_EQ(fake::modules().finitFlags, 4);  // MODULE_INIT_COMPRESSED_FILE
    EXPECT_EQ(fake::modules().finitInode, status.st_ino);
    EXPECT_EQ(fake::modules().initCalls, 0);

    // These errors stand for a kernel that rejects compressed files. The load then falls back to
    // one init_module call with the unpacked bytes, which must equal plain.
    for (int old : {EINVAL, EOPNOTSUPP}) {
        fake::modules() = {};
        fake::modules().compressedAnswer = old;
        load = helper::host::loadModuleImage(image);
        EXPECT_EQ(load.result, LoadResult::Loaded);
        EXPECT_EQ(fake::modules().initCalls, 1);
        EXPECT_EQ(std::string(fake::modules().initImage.begin(), fake::modules().initImage.end()), plain);
    }
}

TEST_F(ModuleImage, RefusesAnImageOnAFileSystemThatAUserMounted) {
    // A user's mount (udisks, a loop image, fuse) carries nosuid and nodev; make one in a private namespace.
    const std::string mountPoint = host.dir / "media";
    std::filesystem::create_directory(mountPoint);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A private copy of the mount tree keeps the tmpfs out of the parent's view. Exit code 3
        // marks a setup the system does not allow, and the parent skips on it.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
            ::_exit(3);
        }
        support::writeFile(mountPoint + "/msr.sys", fake::moduleImage("msr"));
        ::chmod((mountPoint + "/msr.sys").c_str(), 0644);
        const bool refused =
            helper::host::loadModuleImage(mountPoint + "/msr.sys").result == LoadResult::Refused;
        ::_exit(refused && fake::modules().finitCalls + fake::modules().initCalls == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "no mount namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file system served by a process (FUSE) can answer differently each time it is asked, so what was checked
// need not be what the kernel reads: an image there is refused even when the mount has neither nosuid nor
// nodev, as root's own FUSE mounts may.
TEST_F(ModuleImage, RefusesAnImageOnAFileSystemInUserSpace) {
    const std::string mountPoint = host.dir / "fuse";
    std::filesystem::create_directory(mountPoint);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);  // a file system that stopped answering ends the test rather than hanging it
        fake::FuseFile file;
        // file is declared before the mount so that it outlives it; its serving thread runs in
        // this child until _exit.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !file.mount(mountPoint, "msr.sys", fake::moduleImage("msr"))) {
            ::_exit(3);
        }
        struct stat status {};
        // A root-owned file with the right contents makes the file system's type the only reason
        // left for a refusal. Exit code 4 is neither 0 nor 3, so the parent reports it as a
        // failure.
        if (::stat((mountPoint + "/msr.sys").c_str(), &status) != 0 || status.st_uid != 0 ||
            support::readFile(mountPoint + "/msr.sys") != fake::moduleImage("msr")) {
            ::_exit(4);  // the file system does not serve the file
        }
        const helper::host::Load load = helper::host::loadModuleImage(mountPoint + "/msr.sys");
        ::_exit(load.result == LoadResult::Refused &&
                        fake::modules().finitCalls + fake::modules().initCalls == 0
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "no FUSE mount here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ModuleImage, TellsWhyTheKernelDidNotLoadIt) {
    // Each fake kernel answer, and the load result it must map to; EPERM and ENOEXEC both count as
    // Refused.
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
    // Swaps the fake calls for the real system calls, so the test image goes to this machine's
    // kernel.
    helper::host::moduleCalls() = helper::host::kernelModuleCalls();
    const LoadResult result = helper::host::loadModuleImage(image).result;
    // Without module support the kernel answers ENOSYS; with it, it refuses the image.
    if (!std::filesystem::exists("/proc/modules")) {
        EXPECT_EQ(result, LoadResult::NoModules);
    } else {
        EXPECT_EQ(result, LoadResult::Refused);
    }
}

// A name entry must begin an entry: filename=x does not count, an empty name= is passed over, and
// an entry without a closing NUL is ignored. A section with any name other than .modinfo is not
// read.
TEST(ModuleName, ComesFromTheNameEntryOfTheModuleInformationSection) {
    using namespace std::string_literals;
    const std::string good = fake::moduleImage("msr");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {good, "msr"},
        {fake::elfImage("name=first\0other=1\0"s), "first"},
        {fake::elfImage("filename=x\0name=\0name=kept\0"s), "kept"},
        {fake::elfImage("name=unterminated"s), ""},
        {fake::elfImage("license=GPL\0"s, "\0name=msr\0"s), ""},
        {fake::elfImage("name=msr\0"s, "\0"s, ".modinfx"), ""},
        // The kernel reads the first .modinfo section loaded with the module, and no other.
        {fake::elfFile({{".modinfo", "name=msr\0"s, 0}, {".modinfo", "name=evil\0"s, SHF_ALLOC}}), "evil"},
        {fake::elfFile({{".modinfo", "name=first\0"s, SHF_ALLOC}, {".modinfo", "name=msr\0"s, SHF_ALLOC}}),
         "first"},
        {fake::elfFile({{".modinfo", "name=msr\0"s, 0}}), ""},
        {good.substr(0, good.size() - 10), ""},  // the section table cut short
        {"\0name=msr\0"s, ""},
        {"no information at all"s, ""},
    };
    // moduleNameOf takes raw bytes and a size, and returns an empty string whenever no name entry
    // is found.
    for (const auto& [image, name] : cases) {
        EXPECT_EQ(
            helper::host::moduleNameOf(reinterpret_cast<const unsigned char*>(image.data()), image.size()),
            name)
            << image;
    }
}

}  // namespace
