/*
 * Reads the trace through a streambuf that calls read(2) on a file descriptor, so a read error
 * becomes a std::runtime_error carrying the strerror text instead of a quiet end of stream.
 * TraceInput opens the path, or takes standard input for "-", and plugs that buffer into its
 * istream. readLine pulls bytes from the buffer one at a time up to a length cap, and printable
 * escapes text for use in messages.
 */
#include "tools/replay/trace_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace replay {
namespace {

class FdBuffer : public std::streambuf {
  public:
    // owned is false for standard input, whose descriptor is left open when the buffer is
    // destroyed.
    FdBuffer(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
    ~FdBuffer() override {
        if (owned_) {
            ::close(fd_);
        }
    }

  protected:
    // Refills the 64 KiB buffer with one read, retrying when a signal interrupts it; a read of
    // zero bytes is end of file.
    int_type underflow() override {
        ssize_t got = 0;
        do {
            got = ::read(fd_, data_, sizeof data_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            throw std::runtime_error("cannot read " + name_ + ": " + std::strerror(errno));
        }
        if (got == 0) {
            return traits_type::eof();
        }
        setg(data_, data_, data_ + got);
        return traits_type::to_int_type(data_[0]);
    }

  private:
    int fd_;
    std::string name_;
    bool owned_;
    char data_[65536];
};

}  // namespace

// stream_ is given a buffer only when the open succeeds, so callers check failure() before
// reading.
TraceInput::TraceInput(const std::string& path) : stream_(nullptr) {
    if (path == "-") {
        buffer_ = std::make_unique<FdBuffer>(STDIN_FILENO, "standard input", false);
    } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            failure_ = "cannot read " + printable(path, PathShown) + ": " + std::strerror(errno);
            return;
        }
        buffer_ = std::make_unique<FdBuffer>(fd, printable(path, PathShown), true);
    }
    stream_.rdbuf(buffer_.get());
}

TraceInput::~TraceInput() = default;

// Reads through sbumpc on the buffer itself rather than the istream, so exceptions from underflow
// reach the caller. A last line with no newline still comes back as Line, and End is returned only
// when nothing was read.
LineRead readLine(std::istream& in, std::string& line) {
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const std::streambuf::int_type c = buffer->sbumpc();
        if (c == std::streambuf::traits_type::eof()) {
            return line.empty() ? LineRead::End : LineRead::Line;
        }
        if (c == '\n') {
            return LineRead::Line;
        }
        // The test comes before the push, so a line of exactly LineLimit bytes is accepted; on a
        // longer one, the byte after the limit is consumed without being stored.
        if (line.size() == LineLimit) {
            return LineRead::TooLong;
        }
        line.push_back(std::streambuf::traits_type::to_char_type(c));
    }
}

// For example, a tab becomes \x09 and a quote becomes \'; a 40-byte token under the default limit
// of 32 keeps 32 bytes and gains "... (40 bytes)".
std::string printable(const std::string& text, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            // escaped has room for the four characters of \xHH plus the terminator.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (text.size() > shown) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

}  // namespace replay
