/*
 * Replays a text trace through the measurement engine line by line. run reads bounded lines and
 * splits each into blank-separated fields, then hands the non-empty ones to a Replay. Replay
 * checks each event against the display's state and drives measure::start, tick and stop on a
 * TraceProcessor that holds the trace's values. After each engine call it prints either a
 * TAB-separated line with the display's contents and the recorded register writes, or a CSV row
 * through CsvOutput. A Malformed error stops the replay at its line with status 2, while engine
 * errors during start and tick appear in the output instead.
 */
#include "tools/replay/trace_replay.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "measure/engine.h"
#include "measure/recording_display.h"
#include "platform/processor.h"
#include "tools/replay/csv_output.h"
#include "tools/replay/trace_input.h"
#include "tools/replay/trace_processor.h"

namespace replay {
namespace {

// The kernel numbers at most this many logical processors (its largest NR_CPUS).
constexpr std::uint64_t MaxProcessor = 8191;

// Only this type ends the replay as a malformed line; start and tick catch the engine's own
// exceptions and print them.
class Malformed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Everything from the first '#' is a comment, and fields split on whitespace, so a blank or
// comment-only line gives no fields and run skips it.
std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> out;
    std::string field;
    while (in >> field) {
        out.push_back(field);
    }
    return out;
}

// A token of the trace in a message: quoted, escaped and bounded, whatever bytes it holds.
std::string quoted(const std::string& text) {
    return "'" + printable(text) + "'";
}

// Unsigned 64-bit, decimal or 0x-prefixed hex; nothing else, no overflow.
std::uint64_t number(const std::string& text) {
    // "0x" alone is not taken as hex, since the size must exceed 2; it is parsed as decimal and
    // fails on the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::uint64_t base = hex ? 16 : 10;
    const std::size_t first = hex ? 2 : 0;
    if (text.size() == first) {
        throw Malformed(quoted(text) + " is not a number");
    }
    std::uint64_t value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        std::uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint64_t>(c - 'A' + 10);
        } else {
            throw Malformed(quoted(text) + " is not a number");
        }
        // The overflow test comes before the multiply. In decimal, 18446744073709551615 is
        // accepted, but ending in 6 instead, value 1844674407370955161 exceeds (2^64−1−6)/10 =
        // 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / base) {
            throw Malformed(quoted(text) + " does not fit in 64 bits");
        }
        value = value * base + digit;
    }
    return value;
}

// Accepts 0 or 1 in any form number accepts, so 0x1 is true too.
bool flag(const std::string& text, const char* name) {
    const std::uint64_t value = number(text);
    if (value > 1) {
        throw Malformed(std::string(name) + " must be 0 or 1, not " + printable(text));
    }
    return value == 1;
}

void expectCount(const std::vector<std::string>& f, std::size_t count, const char* usage) {
    if (f.size() != count) {
        throw Malformed(std::string("expected '") + usage + "'");
    }
}

class Replay {
  public:
    Replay(std::ostream& out, CsvOutput* csv) : out_(out), csv_(csv) {}

    // For each kind the field count and the numbers are checked before the run state, so a line
    // that is both malformed and out of order reports the format fault.
    void event(const std::vector<std::string>& f) {
        const std::string& kind = f[0];
        if (kind == "start") {
            expectCount(f, 6, "start P OS USER CAL0 CAL1");
            const std::uint64_t position = number(f[1]);
            if (position < 1 || position > 10) {
                throw Malformed("the track-bar position must be 1..10, not " + printable(f[1]));
            }
            const measure::StartOptions options{static_cast<int>(position), flag(f[2], "OS"),
                                                flag(f[3], "USER")};
            const std::uint64_t cal0 = number(f[4]);
            const std::uint64_t cal1 = number(f[5]);
            // Start is refused while the display shows a run, just as the window's Start button is
            // disabled then.
            if (display_.running) {
                throw Malformed("start during a run (Start is disabled until Stop)");
            }
            start(options, cal0, cal1);
        } else if (kind == "tick" || kind == "fault" || kind == "shared") {
            const Refusal refusal = kind == "fault"    ? Refusal::Instruction
                                    : kind == "shared" ? Refusal::Shared
                                                       : Refusal::None;
            // A shared tick names the counts it left out; a recording of an older kind gives none.
            const bool counts = kind == "tick" || (kind == "shared" && f.size() == 4);
            if (kind == "shared") {
                if (f.size() != 2 && f.size() != 4) {
                    throw Malformed("expected 'shared TSC' or 'shared TSC R0 R1'");
                }
            } else {
                expectCount(f, counts ? 4 : 2, kind == "fault" ? "fault TSC" : "tick TSC R0 R1");
            }
            const std::uint64_t tsc = number(f[1]);
            const std::uint64_t r0 = counts ? number(f[2]) : 0;
            const std::uint64_t r1 = counts ? number(f[3]) : 0;
            // A tick needs the display's timer to be enabled, not just a run marked as running.
            if (!display_.timerEnabled) {
                throw Malformed(kind + " outside a run (the timer is off)");
            }
            tick(tsc, r0, r1, refusal, counts);
        } else if (kind == "processor") {
            expectCount(f, 2, "processor N");
            const std::uint64_t processor = number(f[1]);
            if (processor > MaxProcessor) {
                throw Malformed("the processor must be 0.." + std::to_string(MaxProcessor) + ", not " +
                                printable(f[1]));
            }
            // The processor line matters only for the CSV's last column; in line format it is
            // checked, then ignored.
            if (csv_ != nullptr) {
                csv_->processor(static_cast<int>(processor));
            }
        } else if (kind == "stop") {
            expectCount(f, 1, "stop");
            if (!display_.running) {
                throw Malformed("stop outside a run (Stop is disabled)");
            }
            measure::stop(state_, processor_, display_);
            // In CSV mode the stop's writes are drained and nothing is printed, so the CSV holds
            // only the header and tick rows.
            if (csv_ != nullptr) {
                processor_.takeWrites();
                return;
            }
            out_ << "stop";
            writes();
            out_ << '\n';
        } else {
            throw Malformed("unknown event " + quoted(kind));
        }
    }

  private:
    void writes() {
        for (const std::string& w : processor_.takeWrites()) {
            out_ << '\t' << w;
        }
    }

    // Queues the two calibration time-stamps before measure::start; an engine error is kept and
    // printed rather than rethrown, so the replay goes on.
    void start(const measure::StartOptions& options, std::uint64_t cal0, std::uint64_t cal1) {
        position_ = options.position;
        processor_.queueTsc(cal0);
        processor_.queueTsc(cal1);
        std::optional<std::string> error;
        try {
            measure::start(state_, options, processor_, display_);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // calibrated is 1 only when start read both queued values; finishEvent also drops any
        // value left unread.
        const bool calibrated = processor_.finishEvent() == 2;
        if (csv_ != nullptr) {
            processor_.takeWrites();
            // Resets the CSV's tick count, so elapsed times start again from the new run's Start.
            csv_->start(options.position);
            return;
        }
        out_ << "start";
        writes();
        out_ << "\tinterval=" << display_.timerInterval << "\tcalibrated=" << (calibrated ? 1 : 0);
        if (error) {
            out_ << "\terror:" << *error;
        }
        out_ << '\n';
    }

    void tick(std::uint64_t tsc, std::uint64_t r0, std::uint64_t r1, Refusal refusal, bool counts) {
        display_.beginTick();
        processor_.queueTsc(tsc);
        // The trace's values for this tick must be in place before measure::tick reads them.
        processor_.setPmc(r0, r1, refusal, counts);
        std::string status = "ok";
        std::string message = keep::StatusOk;
        bool leftOut = false;
        try {
            measure::tick(state_, position_, processor_, display_);
        } catch (const platform::CountersSharedError& e) {
            status = std::string("error:") + e.what();
            message = e.what();
            leftOut = true;
        } catch (const std::exception& e) {
            status = std::string("error:") + e.what();
            message = e.what();
        }
        // Drops any unread time-stamp so that the next event cannot read it.
        processor_.finishEvent();
        if (csv_ != nullptr) {
            const keep::Figures figures{display_.readouts, display_.bars};
            csv_->tick(leftOut ? nullptr : &figures, message);
            return;
        }
        out_ << "tick";
        // The line holds the readouts, the bars and the chart values in that order, with a missing
        // chart value printed as '-'.
        for (const std::string& text : display_.readouts) {
            out_ << '\t' << text;
        }
        for (const int bar : display_.bars) {
            out_ << '\t' << bar;
        }
        for (const auto& value : display_.chartValues) {
            out_ << '\t';
            if (value) {
                out_ << *value;
            } else {
                out_ << '-';
            }
        }
        out_ << '\t' << status << '\n';
    }

    std::ostream& out_;
    CsvOutput* csv_;
    measure::MeasurementState state_;
    measure::RecordingDisplay display_;
    TraceProcessor processor_;
    int position_ = 10;
};

}  // namespace

int run(std::istream& trace, std::ostream& out, std::ostream& errors, Format format) {
    std::optional<CsvOutput> csv;
    if (format == Format::Csv) {
        // CsvOutput prints its header as soon as it is built, before any trace line is read.
        csv.emplace(out);
    }
    Replay replay(out, csv ? &*csv : nullptr);
    std::string line;
    // 64 bits: a trace of more than 2^31 lines still names its lines right.
    for (std::uint64_t number = 1;; ++number) {
        LineRead read = LineRead::End;
        // What is replayed goes out before the replay waits for more of the trace: rows print as they come.
        if (trace.rdbuf()->in_avail() <= 0 && !out.flush()) {
            break;
        }
        try {
            read = readLine(trace, line);
        } catch (const std::exception& e) {
            out.flush();
            errors << "kvt-replay: " << e.what() << '\n';
            return 2;
        }
        if (read == LineRead::End) {
            break;
        }
        // A UTF-8 byte-order mark that an editor put at the start of the file is not part of the trace.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        try {
            // A line that is too long is reported with its number before its fields are looked at.
            if (read == LineRead::TooLong) {
                throw Malformed("longer than " + std::to_string(LineLimit) + " bytes");
            }
            const std::vector<std::string> f = fields(line);
            if (!f.empty()) {
                replay.event(f);
            }
        } catch (const Malformed& e) {
            out.flush();
            errors << "kvt-replay: line " << number << ": " << e.what() << '\n';
            return 2;
        }
        // A failed write stops reading; the final flush decides the status and the message.
        if (!out) {
            break;
        }
    }
    // Any failed write gives status 1; only the message depends on whether the reader closed the
    // pipe.
    if (!out.flush()) {
        // A reader that has had enough (`| head`) closes the pipe: the replay ends quietly.
        if (errno != EPIPE) {
            errors << "kvt-replay: cannot write the output: " << std::strerror(errno) << '\n';
        }
        return 1;
    }
    return 0;
}

}  // namespace replay
