// --log and --record at start-up: two files or none, nothing left behind by a refusal, a first line that
// cannot be written ends the start, and "-" is standard output.
#include "app/run_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "keep/run_keeper.h"
#include "tests/support/temp_dir.h"
#include "ui/error_later.h"

namespace {

using support::readFile;
using support::TempDir;

// Standard output sent to `path` for a scope.
class StandardOutputTo {
  public:
    explicit StandardOutputTo(const std::string& path) : saved_(::dup(STDOUT_FILENO)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StandardOutputTo() {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

struct Opened {
    bool ok;
    std::string errors;
};

Opened open(const std::string& log, const std::string& record) {
    testing::internal::CaptureStderr();
    const bool ok = app::openRunFiles(log, record, "kvt-sim", ui::showErrorLater);
    Opened o{ok, testing::internal::GetCapturedStderr()};
    // The program's keeper lets go of the files again.
    keep::runKeeper().keepLog(nullptr);
    keep::runKeeper().keepRecording(nullptr, "");
    return o;
}

std::size_t entries(const TempDir& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++n;
    }
    return n;
}

TEST(RunFiles, OneFileForBothIsRefusedAndNothingStaysBehind) {
    TempDir dir;
    struct Case {
        std::string log, record, says;
    };
    const Case cases[] = {
        {dir / "run", dir / "run",
         "kvt-sim: The log and the recording need two files, not both " + (dir / "run") + ".\n"},
        {dir / "run", dir.path() + "/./run",
         "kvt-sim: The log and the recording need two files, not both " + (dir / "run") + " and " +
             dir.path() + "/./run.\n"},
        {"-", "-", "kvt-sim: The log and the recording need two files, not both -.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const Opened o = open(c.log, c.record);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.errors, c.says);
        EXPECT_EQ(entries(dir), 0u);
    }
}

TEST(RunFiles, AFirstLineThatCannotBeWrittenEndsTheStartAndTakesItsFilesBack) {
    TempDir dir;
    {
        // A file-size limit below the header's length: the new file takes no first line (EFBIG); the message
        // (to a captured standard error, a file too) still fits.
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        limit.rlim_cur = 150;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const Opened o = open(dir / "run.csv", "");
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.errors,
                  "kvt-sim: Cannot write to the log file " + (dir / "run.csv") + ": File too large.\n");
        EXPECT_EQ(entries(dir), 0u);
    }
    {
        StandardOutputTo full("/dev/full");
        const Opened o = open("", "-");
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.errors,
                  "kvt-sim: Cannot write the recording to standard output: No space left on device.\n");
    }
}

TEST(RunFiles, ADashIsStandardOutput) {
    TempDir dir;
    {
        StandardOutputTo out(dir / "out");
        const Opened o = open("-", dir / "run.trace");
        EXPECT_TRUE(o.ok) << o.errors;
    }
    EXPECT_EQ(readFile(dir / "out").rfind("time,elapsed_s,cpu_usage_pct,", 0), 0u) << readFile(dir / "out");
    EXPECT_EQ(readFile(dir / "run.trace").rfind("# kvt-sim counter recording", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists("-"));
}

}  // namespace
