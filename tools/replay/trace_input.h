// Where kvt-replay reads its trace from, and how it reads it: a file or standard input through read(2),
// so that a failed read (a folder given as the trace, a closed standard input) is an error with its
// reason instead of looking like the end of the trace; and one bounded line at a time.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

namespace replay {

// The longest line read: a trace line is a few dozen bytes, so a longer one is refused, not stored.
constexpr std::size_t LineLimit = 65536;

// A trace opened from a path, or from standard input for "-".
class TraceInput {
  public:
    explicit TraceInput(const std::string& path);
    ~TraceInput();
    TraceInput(const TraceInput&) = delete;
    TraceInput& operator=(const TraceInput&) = delete;

    // Empty when the trace is open, else why it could not be opened.
    const std::string& failure() const { return failure_; }
    // A read that fails later throws std::runtime_error naming the trace and the reason.
    std::istream& stream() { return stream_; }

  private:
    std::string failure_;
    std::unique_ptr<std::streambuf> buffer_;
    std::istream stream_;
};

enum class LineRead { Line, TooLong, End };

// Reads the next line (without its newline) into `line`, holding at most LineLimit bytes: a longer line
// is TooLong and is left unread after the limit. Read failures of the stream's buffer propagate.
LineRead readLine(std::istream& in, std::string& line);

// text as it can be shown in a message: printable ASCII kept, anything else as \xHH, and cut after
// `shown` bytes with the full length said. A token of the trace is cut short; a file name the user gave is
// shown whole up to the longest path.
constexpr std::size_t TokenShown = 32;
constexpr std::size_t PathShown = 4096;
std::string printable(const std::string& text, std::size_t shown = TokenShown);

}  // namespace replay
