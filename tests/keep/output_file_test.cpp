// The files the program keeps a run in: always new, never through a link, given to the user who started a
// root process, written line by line, and a write error reported once.
#include "keep/output_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using support::readFile;
using support::TempDir;
using support::writeFile;

// What is at a path, without following a link: a file's text, a link's target, a folder, or nothing.
std::string whatIsAt(const std::string& path) {
    struct stat st {};
    // lstat is used rather than stat, so a link, even a dangling one, is described as itself and
    // never followed.
    if (::lstat(path.c_str(), &st) != 0) {
        return "<nothing>";
    }
    if (S_ISLNK(st.st_mode)) {
        // readlink does not add a terminator. The zeroed buffer, together with a size one short of
        // the buffer, keeps one at the end.
        char target[4096] = {};
        ::readlink(path.c_str(), target, sizeof target - 1);
        return std::string("<link to ") + target + ">";
    }
    if (S_ISDIR(st.st_mode)) {
        return "<folder>";
    }
    return readFile(path);
}

// One kind of object already at the output path, how to make it, and a phrase that the refusal
// message must contain.
struct Refusal {
    const char* name;
    void (*prepare)(const TempDir& dir);  // puts something at dir/"out"
    const char* says;
};

// Both create and refuseExisting must throw FileRefused, naming the file's role and its path.
// Neither dir/out nor dir/target may change, so a link's target is never written, truncated or
// created.
TEST(OutputFile, WhatIsAlreadyThereIsRefusedAndLeftAsItWas) {
    const Refusal cases[] = {
        {"a file", [](const TempDir& d) { writeFile(d / "out", "earlier run\n"); }, "already exists"},
        {"an empty file", [](const TempDir& d) { writeFile(d / "out", ""); }, "already exists"},
        {"a folder", [](const TempDir& d) { ::mkdir((d / "out").c_str(), 0755); }, "already exists"},
        {"a link to a file",
         [](const TempDir& d) {
             writeFile(d / "target", "precious\n");
             // An ASSERT inside this void lambda only returns from the lambda on failure. It does
             // not end the test.
             ASSERT_EQ(::symlink((d / "target").c_str(), (d / "out").c_str()), 0);
         },
         "symbolic link"},
        {"a dangling link",
         [](const TempDir& d) { ASSERT_EQ(::symlink((d / "target").c_str(), (d / "out").c_str()), 0); },
         "symbolic link"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        // The state is captured once, before both attempts, so anything either call leaves behind
        // shows up as a difference.
        const std::string before = whatIsAt(dir / "target") + "|" + whatIsAt(dir / "out");
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0) {
                    keep::OutputFile::create(dir / "out", "log");
                } else {
                    keep::OutputFile::refuseExisting(dir / "out", "log");
                }
                ADD_FAILURE() << "not refused";
            } catch (const keep::FileRefused& refused) {
                const std::string message = refused.what();
                EXPECT_NE(message.find("The log file " + (dir / "out")), std::string::npos) << message;
                EXPECT_NE(message.find(c.says), std::string::npos) << message;
            }
        }
        EXPECT_EQ(whatIsAt(dir / "target") + "|" + whatIsAt(dir / "out"), before);
    }
}

TEST(OutputFile, AFolderThatIsNotThereIsNamedWithTheReason) {
    TempDir dir;
    try {
        // Opening inside a missing folder fails, and the message ends with the system's error
        // text.
        keep::OutputFile::create(dir / "missing/out.csv", "recording");
        ADD_FAILURE() << "created";
    } catch (const keep::FileRefused& refused) {
        EXPECT_EQ(std::string(refused.what()), "Cannot create the recording file " +
                                                   (dir / "missing/out.csv") + ": No such file or directory");
    }
    // refuseExisting finds nothing at the path, so it must not throw. The missing folder is only
    // reported when creating.
    EXPECT_NO_THROW(keep::OutputFile::refuseExisting(dir / "missing/out.csv", "recording"));
}

// Sets or clears environment variables for a scope.
class Environment {
  public:
    // The earlier value, or its absence, is saved before the change so that the destructor can put
    // it back. A null value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        // Values are restored in reverse order, so a name set twice ends with the first value
        // saved for it.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The three variables as a root process would see them, and the owner and group that the new file
// must get.
struct Ownership {
    const char* sudoUid;
    const char* sudoGid;
    const char* pkexecUid;
    unsigned uid;  // expected owner
    unsigned gid;
};

TEST(OutputFile, ANewFileBelongsToTheUserARootProcessActsFor) {
    // A mask of 077 makes 0600 the expected mode whatever the runner's own mask is.
    const mode_t oldMask = ::umask(077);
    const unsigned root = 0;
    // In these cases the file is given away only for a well-formed SUDO_UID and SUDO_GID pair or
    // for a PKEXEC_UID. Zero, empty, malformed, all-ones or half-set values leave it with root.
    const Ownership cases[] = {
        {nullptr, nullptr, nullptr, root, root},  // root by itself keeps its files
        {"12345", "23456", nullptr, 12345, 23456},
        {nullptr, nullptr, "12345", 12345, 12345},  // no such user: its own number as the group
        {"0", "0", nullptr, root, root},
        {"12x", "23456", nullptr, root, root},  // not a number: nobody's
        {"", "", nullptr, root, root},
        {"4294967295", "1", nullptr, root, root},  // the "leave it" value of chown
        {"12345", nullptr, nullptr, root, root},   // sudo always sets both
    };
    for (const Ownership& c : cases) {
        SCOPED_TRACE(std::string(c.sudoUid ? c.sudoUid : "-") + "/" + (c.sudoGid ? c.sudoGid : "-") + "/" +
                     (c.pkexecUid ? c.pkexecUid : "-"));
        // env lives inside the loop, so its destructor restores the three variables before the
        // next case.
        Environment env;
        env.set("SUDO_UID", c.sudoUid);
        env.set("SUDO_GID", c.sudoGid);
        env.set("PKEXEC_UID", c.pkexecUid);
        TempDir dir;
        keep::OutputFile::create(dir / "out", "log");
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "out").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The owner and group are checked only when the test runs as root. Otherwise the file must
        // stay with the effective user, whatever the variables say.
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_uid, c.uid);
            EXPECT_EQ(st.st_gid, c.gid);
        } else {
            EXPECT_EQ(st.st_uid, ::geteuid());  // only root gives files away
        }
    }
    ::umask(oldMask);
}

TEST(OutputFile, ANewFileHasMode0666LessTheUmask) {
    // The mode is 0666 with the mask's bits cleared. 022 gives 0644, and 0277 clears the owner's
    // write bit and every group and other bit, leaving 0400.
    const std::pair<mode_t, mode_t> cases[] = {
        {022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}, {0277, 0400}};
    for (const auto& [mask, mode] : cases) {
        const mode_t oldMask = ::umask(mask);
        TempDir dir;
        keep::OutputFile::create(dir / "out", "log");
        ::umask(oldMask);
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "out").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mask;
    }
}

// A file-size limit for a scope: a write beyond it fails with EFBIG, as a full disk fails with ENOSPC.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored so that passing the limit makes write fail with EFBIG instead of killing
    // the test. Only the soft limit is lowered, so the old one can be restored.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// Under a 100-byte limit, two 46-byte lines fit in 92 bytes. The third line would only get 8 bytes
// in, yet the file must end up holding exactly the two whole lines.
TEST(OutputFile, AWriteErrorIsReportedOnceAndTheFileEndsWithAWholeLine) {
    TempDir dir;
    auto file = keep::OutputFile::create(dir / "log.csv", "log");
    std::vector<std::string> reports;
    // Each report is collected so that the test can count them.
    file->setErrorReporter([&](const std::string& message) { reports.push_back(message); });
    const std::string line = "2026-12-17T05:21:00.123+01:00,0.781,12.5,3,4\r\n";  // 46 bytes
    std::string written;
    {
        FileSizeLimit limit(100);
        EXPECT_TRUE(file->write(line));
        EXPECT_TRUE(file->write(line));
        written = line + line;
        EXPECT_FALSE(file->write(line));  // 8 bytes fit, the rest does not
        EXPECT_FALSE(file->write("x\n"));
        EXPECT_TRUE(file->failed());
    }
    // With the limit lifted, a write would succeed, but the failed state persists and every later
    // write returns false.
    EXPECT_FALSE(file->write(line)) << "nothing is written after the first error, even when it could be";
    // Three failing writes must yield a single report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Cannot write to the log file " + (dir / "log.csv") +
                              ": File too large. Nothing more is written to it; the measurement goes on.");
    EXPECT_EQ(readFile(dir / "log.csv"), written);
}

}  // namespace
