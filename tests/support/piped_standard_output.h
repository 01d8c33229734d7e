// The program's standard output as a pipe this test holds the reading end of: a log or recording written
// to "-" whose reader can be made to go away, as `kvt --log - | head` ends.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "keep/output_file.h"

namespace support {

class PipedStandardOutput {
  public:
    // An OutputFile on standard output, made while standard output is the pipe; the test's own standard
    // output is back as it was when this returns.
    std::unique_ptr<keep::OutputFile> open(const std::string& kind) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        std::unique_ptr<keep::OutputFile> file = keep::OutputFile::standardOutput(kind);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(ends[1]);
        reader_ = ends[0];
        return file;
    }
    // The reader goes away: every later write into the pipe fails with EPIPE.
    void closeReader() {
        if (reader_ >= 0) {
            ::close(reader_);
            reader_ = -1;
        }
    }
    ~PipedStandardOutput() { closeReader(); }

  private:
    int reader_ = -1;
};

}  // namespace support
