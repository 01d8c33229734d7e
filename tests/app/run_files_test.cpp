// --log and --record at start-up: what the files report to once the start-up has given up on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "app/run_files.h"
#include "keep/csv_table.h"
#include "keep/run_keeper.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "measure/recording_display.h"
#include "tests/support/temp_dir.h"

namespace {

// A processor whose every write succeeds, so that Stop gets as far as the recording.
class QuietProcessor final : public measure::Processor {
  public:
    std::uint64_t readTsc() override { return 0; }
    std::uint64_t readPmc(std::int32_t) override { return 0; }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }
};

// The process's file-size limit for one scope, with SIGXFSZ ignored so that a write past it fails instead.
class FileSizeLimit {
  public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void set(rlim_t bytes) {
        const rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }

  private:
    rlimit saved_{};
    sighandler_t previous_ = SIG_DFL;
};

// Standard error into a pipe for one scope: a pipe, unlike a capture file, knows no file-size limit.
class StderrPipe {
  public:
    StderrPipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        read_ = ends[0];
        saved_ = ::dup(2);
        ::dup2(ends[1], 2);
        ::close(ends[1]);
    }
    ~StderrPipe() {
        restore();
        ::close(read_);
    }
    StderrPipe(const StderrPipe&) = delete;
    StderrPipe& operator=(const StderrPipe&) = delete;
    // What was written since the scope began; standard error is back as it was.
    std::string text() {
        restore();
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(read_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    int read_ = -1;
    int saved_ = -1;
};

TEST(RunFiles, AFileKeptAfterTheStartUpGaveUpReportsToStandardError) {
    support::TempDir dir;
    {
        FileSizeLimit limit;
        // The log's header row does not fit, the recording's first line does: the start-up gives up.
        limit.set(keep::headerRow(true).size() - 1);
        StderrPipe startErrors;
        const bool opened = app::openRunFiles(dir / "run.csv", dir / "run.trace", "kvt");
        const std::string atStart = startErrors.text();
        ASSERT_FALSE(opened);
        EXPECT_NE(atStart.find("kvt: Cannot write to the log file " + dir / "run.csv"), std::string::npos)
            << atStart;
        ASSERT_LT(support::readFile(dir / "run.trace").size(), keep::headerRow(true).size());

        // The keeper still holds the recording; its next write fails, and the error still has a reader.
        limit.set(1);
        measure::MeasurementState state;
        QuietProcessor processor;
        measure::RecordingDisplay display;
        StderrPipe laterErrors;
        keep::runKeeper().stop(state, processor, display);
        const std::string later = laterErrors.text();
        EXPECT_NE(later.find("kvt: Cannot write to the recording file " + dir / "run.trace"),
                  std::string::npos)
            << later;
    }
    keep::runKeeper().keepLog(nullptr);
    keep::runKeeper().keepRecording(nullptr, "kvt");
}

}  // namespace
