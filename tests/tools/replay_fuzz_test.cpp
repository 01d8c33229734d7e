// kvt-replay's reading and reporting against hostile input, in the process: a seeded mutation run over the
// fixture traces (bounded in time; KVT_FUZZ_SECONDS and KVT_FUZZ_SEED change the budget and the seed), and
// the inputs that once went wrong, each with the exact message it must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "measure/figure_text.h"
#include "tools/replay/trace_input.h"
#include "tools/replay/trace_replay.h"

namespace {

namespace fs = std::filesystem;

// code stays -1 until run returns.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

Outcome replayText(const std::string& trace) {
    // Fixing the separator on every run keeps the expected messages from depending on a separator
    // left by another test.
    measure::setDecimalSeparator(".");
    std::istringstream in(trace);
    std::ostringstream out, err;
    Outcome o;
    o.code = replay::run(in, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

// Printable ASCII is 0x20 to 0x7E; tabs also admits tab and line feed. Where char is signed, bytes
// from 0x80 up are negative and fail the first test.
bool allPrintable(const std::string& text, bool tabs) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return (c >= 0x20 && c < 0x7F) || (tabs && (c == '\t' || c == '\n')); });
}

// What every run must satisfy, whatever the input: exit 0 in silence, or exit 2 with one bounded,
// printable line naming a line of the input; and output lines that are events.
std::string violation(const std::string& trace, const Outcome& o) {
    // Output may hold tabs and line ends; the refusal, checked below, may not.
    if (!allPrintable(o.out, true)) {
        return "unprintable output";
    }
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
        // rfind(x, 0) == 0 tests for a prefix.
        if (line.rfind("start", 0) != 0 && line.rfind("tick", 0) != 0 && line.rfind("stop", 0) != 0) {
            return "output line is no event: " + line.substr(0, 80);
        }
    }
    // An empty string means the run satisfied every rule.
    if (o.code == 0) {
        return o.err.empty() ? "" : "exit 0 with a message: " + o.err;
    }
    if (o.code != 2) {
        return "exit code " + std::to_string(o.code);
    }
    const std::string prefix = "kvt-replay: line ";
    // The prefix test comes first, so back() is never reached on an empty err. The only line feed
    // must be the last byte.
    if (o.err.rfind(prefix, 0) != 0 || o.err.back() != '\n' || o.err.find('\n') != o.err.size() - 1) {
        return "refusal is not one 'line N:' line: " + o.err.substr(0, 200);
    }
    // The 300-byte bound includes the line feed.
    if (!allPrintable(o.err.substr(0, o.err.size() - 1), false) || o.err.size() > 300) {
        return "refusal is not printable and bounded: " + replay::printable(o.err);
    }
    const std::uint64_t line = std::stoull(o.err.substr(prefix.size()));
    // Line feeds plus one, so both "a\nb" and "a\n" count 2 lines, and a named last line without a
    // line feed is accepted.
    const std::uint64_t lineCount =
        static_cast<std::uint64_t>(std::count(trace.begin(), trace.end(), '\n')) + 1;
    // The number must also be followed somewhere by ": " and the reason.
    if (line < 1 || line > lineCount || o.err.find(": ", prefix.size()) == std::string::npos) {
        return "refusal names no line of the input: " + o.err;
    }
    return "";
}

// Read from KVT_SOURCE_DIR, or else relative to this source file. Only .trace files are used, and
// they are sorted because directory order is unspecified, so a seed replays the same runs.
std::vector<std::string> fixtures() {
    const char* source = std::getenv("KVT_SOURCE_DIR");
    const fs::path folder = source != nullptr ? fs::path(source) / "tests/measure/traces"
                                              : fs::path(__FILE__).parent_path() / "../measure/traces";
    std::vector<std::string> traces;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".trace") {
            std::ifstream in(entry.path(), std::ios::binary);
            traces.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    std::sort(traces.begin(), traces.end());
    return traces;
}

// Draws every choice from one seeded mt19937_64, so a seed and a run number reproduce a mutated
// input exactly.
class Mutator {
  public:
    explicit Mutator(std::uint64_t seed) : random_(seed) {}

    std::string mutate(std::string text) {
        // Between 1 and 4 mutations are applied on top of each other.
        const int rounds = 1 + static_cast<int>(below(4));
        for (int i = 0; i < rounds; ++i) {
            text = once(std::move(text));
        }
        return text;
    }

  private:
    // Returns a value in [0, n); zero gives 0 instead of taking a remainder by zero.
    std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : random_() % n; }
    // Returns a position from 0 to size inclusive, so inserts can land at the end; case 0 takes it
    // modulo the size to stay inside the text.
    std::size_t at(const std::string& text) { return static_cast<std::size_t>(below(text.size() + 1)); }

    std::string once(std::string text) {
        // The first twelve entries are the numeric tokens that the default case draws with
        // below(12); the rest are event words, whitespace, control and encoding bytes, and whole
        // event lines.
        static const std::vector<std::string> tokens = {"0",
                                                        "1",
                                                        "2",
                                                        "10",
                                                        "11",
                                                        "0x",
                                                        "-1",
                                                        "0xFFFFFFFFFF",
                                                        "0x10000000000",
                                                        "18446744073709551615",
                                                        "18446744073709551616",
                                                        "0x1FFFFFFFFFFFFFFFF",
                                                        "start",
                                                        "tick",
                                                        "fault",
                                                        "stop",
                                                        "#",
                                                        "\n",
                                                        " ",
                                                        "\t",
                                                        "\r\n",
                                                        std::string("\0", 1),
                                                        "\xEF\xBB\xBF",
                                                        "\xFF\xFE",
                                                        "\x1B[31m",
                                                        "\\",
                                                        "'",
                                                        "start 10 1 1 0 1000\n",
                                                        "start 1 0 0 0 0\n",
                                                        "tick 0 0 0\n",
                                                        "fault 0\n",
                                                        "stop\n"};
        // Values 0 to 7: 7 falls to default.
        switch (below(8)) {
            case 0:  // flip a byte
                if (!text.empty()) {
                    // Flips one bit of one byte.
                    text[at(text) % text.size()] ^= static_cast<char>(1u << below(8));
                }
                break;
            case 1:  // a random byte
                text.insert(at(text), 1, static_cast<char>(below(256)));
                break;
            case 2:  // an interesting token
                text.insert(at(text), tokens[below(tokens.size())]);
                break;
            case 3: {  // delete a range
                const std::size_t from = at(text);
                // erase clamps the count to what remains, so a range starting at the end removes
                // nothing.
                text.erase(from, static_cast<std::size_t>(below(64)));
                break;
            }
            case 4: {  // repeat a range
                const std::size_t from = at(text);
                // substr clamps the length, and the piece is inserted at a second, independently
                // drawn position.
                const std::string piece = text.substr(from, static_cast<std::size_t>(below(200)));
                text.insert(at(text), piece);
                break;
            }
            case 5:  // truncate
                // The new length is at most the current size, so this only shortens.
                text.resize(at(text));
                break;
            case 6: {  // a long run of one byte, sometimes past the line limit
                // Half the time the run is under 300 bytes; otherwise it is LineLimit plus up to
                // 999, always past the limit.
                const std::size_t length = below(2) == 0 ? below(300) : replay::LineLimit + below(1000);
                text.insert(at(text), length, static_cast<char>(below(2) == 0 ? '7' : below(256)));
                break;
            }
            default: {  // replace a number with an interesting one
                // The number is searched for from a random position, and its extent includes hex
                // letters and x, so a whole literal like 0x1F is replaced; when nothing follows,
                // it is replaced to the end.
                const std::size_t digit = text.find_first_of("0123456789", at(text));
                if (digit != std::string::npos) {
                    const std::size_t end = text.find_first_not_of("0123456789abcdefxABCDEFX", digit);
                    text.replace(digit, end == std::string::npos ? std::string::npos : end - digit,
                                 tokens[below(12)]);
                }
                break;
            }
        }
        return text;
    }

    std::mt19937_64 random_;
};

TEST(ReplayFuzz, MutatedTracesEndInSilenceOrWithOneNamedRefusal) {
    const std::vector<std::string> traces = fixtures();
    ASSERT_FALSE(traces.empty());
    const char* secondsText = std::getenv("KVT_FUZZ_SECONDS");
    const char* seedText = std::getenv("KVT_FUZZ_SEED");
    const double seconds = secondsText != nullptr ? std::atof(secondsText) : 20.0;
    // Base 0 lets the seed be given in hex with 0x, or in octal with a leading 0.
    const std::uint64_t seed = seedText != nullptr ? std::strtoull(seedText, nullptr, 0) : 20261217;
    Mutator mutator(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uint64_t runs = 0, refusals = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Fixtures are taken in turn by run number.
        const std::string trace = mutator.mutate(traces[runs % traces.size()]);
        const Outcome o = replayText(trace);
        const std::string fault = violation(trace, o);
        if (!fault.empty()) {
            // The failing input is kept next to the seed and run number in the message, so it can
            // be replayed; FAIL ends the test.
            const fs::path kept = fs::temp_directory_path() / "kvt-replay-fuzz-failure.trace";
            std::ofstream(kept, std::ios::binary) << trace;
            FAIL() << "seed " << seed << ", run " << runs << ": " << fault << " (input kept in " << kept
                   << ")";
        }
        refusals += o.code == 2 ? 1 : 0;
        ++runs;
    }
    std::cout << runs << " mutated traces in " << seconds << " s (seed " << seed << "), " << refusals
              << " refused\n";
    EXPECT_GT(runs, 0u);
    EXPECT_GT(refusals, 0u);    // the mutations reach the refusals ...
    EXPECT_LT(refusals, runs);  // ... and the replay of what stays well formed
}

TEST(ReplayHostileInput, EachRefusalShowsTheTokenEscapedAndBounded) {
    struct Case {
        std::string trace;
        std::string message;
    };
    const std::string hugeToken(50'000, 'A');
    const std::vector<Case> cases = {
        {std::string("\n\0tick\n", 7), "kvt-replay: line 2: unknown event '\\x00tick'\n"},
        {"st\x1b[2Jart 1 1 1 0 1\n", "kvt-replay: line 1: unknown event 'st\\x1b[2Jart'\n"},
        {"start 10 1 1 0 12\xff\n", "kvt-replay: line 1: '12\\xff' is not a number\n"},
        {"start 10 \xc3\xa9 1 0 1\n", "kvt-replay: line 1: '\\xc3\\xa9' is not a number\n"},
        {"start 10 1 1 0 1\nstop\n\xEF\xBB\xBFstop\n",
         "kvt-replay: line 3: unknown event '\\xef\\xbb\\xbfstop'\n"},
        {"quote'back\\slash\n", "kvt-replay: line 1: unknown event 'quote\\'back\\\\slash'\n"},
        {hugeToken + "\n",
         "kvt-replay: line 1: unknown event '" + std::string(32, 'A') + "... (50000 bytes)'\n"},
        {"# ok\n" + std::string(replay::LineLimit + 1, ' ') + "\n",
         "kvt-replay: line 2: longer than 65536 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(replay::printable(c.trace));
        const Outcome o = replayText(c.trace);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, c.message);
    }
}

// Only a mark at the very start is skipped.
TEST(ReplayHostileInput, AByteOrderMarkAtTheStartIsSkipped) {
    const Outcome plain = replayText("start 10 1 1 0 1000\nstop\n");
    const Outcome marked = replayText("\xEF\xBB\xBFstart 10 1 1 0 1000\nstop\n");
    EXPECT_EQ(marked.code, 0) << marked.err;
    EXPECT_EQ(marked.out, plain.out);
    // A non-empty output keeps the equality above from passing between two empty outputs.
    ASSERT_FALSE(plain.out.empty());
}

// A stream with no end and no newline: reading must stop at the limit instead of storing it all.
class Endless : public std::streambuf {
  protected:
    // Refills the 4096 bytes with 'x' on every call and never reports end of file, so only a
    // reader that stops at its limit returns.
    int_type underflow() override {
        std::fill(std::begin(data_), std::end(data_), 'x');
        setg(data_, data_, data_ + sizeof data_);
        return 'x';
    }

  private:
    char data_[4096];
};

TEST(ReplayHostileInput, AnEndlessLineIsRefusedAtTheLimit) {
    Endless endless;
    std::istream in(&endless);
    std::ostringstream out, err;
    EXPECT_EQ(replay::run(in, out, err), 2);
    EXPECT_EQ(err.str(), "kvt-replay: line 1: longer than 65536 bytes\n");
}

}  // namespace
