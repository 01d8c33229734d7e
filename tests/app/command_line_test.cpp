// The command line of kvt and kvt-sim, and the check for a display that comes before the application object.
#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>

#include <chrono>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "app/command_line.h"
#include "app/display_check.h"

namespace {

// Every test against this program expects its name "kvt-sim" to open the usage line and each error
// line, its summary on the line after the usage, and its driver text as a paragraph of its own in
// the help.
const app::ProgramText Program{"kvt-sim", "Shows the counters.",
                               "The driver: msr.sys in the current folder."};

// compare(0, n, prefix) yields 0 only when the first n characters of text equal prefix, so a text
// shorter than the prefix never matches.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// With no arguments the parse asks for a run with exit code 0 and leaves both the output and the
// error text empty.
TEST(CommandLine, NoArgumentsRuns) {
    const app::CommandLine line = app::parseCommandLine(Program, {});
    EXPECT_TRUE(line.run);
    EXPECT_EQ(line.exitCode, 0);
    EXPECT_EQ(line.output, "");
    EXPECT_EQ(line.errors, "");
}

// Both spellings stop the program with success and print only to the output; the help must name
// the program's own options but neither the word executable_name nor Qt's --help-all.
TEST(CommandLine, HelpNamesTheProgramItsOptionsAndTheDriverImage) {
    for (const char* option : {"--help", "-h"}) {
        // The trace tags each failure with the option, so the two passes of the loop can be told
        // apart.
        SCOPED_TRACE(option);
        const app::CommandLine line = app::parseCommandLine(Program, {option});
        EXPECT_FALSE(line.run);
        EXPECT_EQ(line.exitCode, 0);
        EXPECT_EQ(line.errors, "");
        EXPECT_TRUE(startsWith(line.output, "Usage: kvt-sim [options]\nShows the counters.\n"))
            << line.output;
        EXPECT_NE(line.output.find("--version"), std::string::npos);
        EXPECT_NE(line.output.find("--help"), std::string::npos);
        EXPECT_NE(line.output.find("\nThe driver: msr.sys in the current folder.\n"), std::string::npos);
        EXPECT_EQ(line.output.find("executable_name"), std::string::npos);
        EXPECT_EQ(line.output.find("--help-all"), std::string::npos) << "Qt's own options are not taken";
    }
}

// The version line is the program name, a space, app::Version and a newline; the check that
// Version is not empty keeps the equality from passing on a build with no version in it.
TEST(CommandLine, VersionComesFromTheBuild) {
    for (const char* option : {"--version", "-v"}) {
        const app::CommandLine line = app::parseCommandLine(Program, {option});
        EXPECT_FALSE(line.run);
        EXPECT_EQ(line.exitCode, 0);
        EXPECT_EQ(line.output, std::string("kvt-sim ") + app::Version + "\n");
        EXPECT_NE(std::string(app::Version), "");
    }
}

// Each mistake ends the parse with exit code 2, nothing on the output, and exactly two error
// lines: the case's own line and a fixed pointer to --help. An option written as --bogus=1 is
// named without its value, several unknown options share one line, and after -- an option counts
// as an argument. With --log or --record the interval must be 0.077 times a whole position, so
// 0.0775 is refused while 0.231, position 3, is accepted further down.
TEST(CommandLine, AMistakeIsNamedInOneLineFollowedByWhereTheHelpIs) {
    struct Case {
        std::vector<std::string> arguments;
        // The whole first error line expected, without its newline.
        const char* firstLine;
    };
    const Case cases[] = {
        // An unknown option as it was written, dashes and all.
        {{"--bogus"}, "kvt-sim: Unknown option '--bogus'."},
        {{"-x"}, "kvt-sim: Unknown option '-x'."},
        {{"--bogus=1"}, "kvt-sim: Unknown option '--bogus'."},
        {{"--bogus", "-y", "--log", "a"}, "kvt-sim: Unknown options: --bogus, -y."},
        {{"--", "--bogus"}, "kvt-sim: Unexpected argument '--bogus'."},
        {{"file"}, "kvt-sim: Unexpected argument 'file'."},
        {{"--help-all"}, "kvt-sim: Unknown option '--help-all'."},
        {{"--help=yes"}, "kvt-sim: Unexpected value after '--help'."},
        // Qt's own options are not taken: the window system is chosen by the environment.
        {{"-platform", "offscreen"}, "kvt-sim: Unknown option '-platform'."},
        {{"-hv"}, "kvt-sim: Unknown option '-hv'."},
        {{"--log"}, "kvt-sim: Missing value after '--log'."},
        {{"--log", "a.csv", "--log", "b.csv"}, "kvt-sim: --log is given more than once."},
        {{"--record", "a", "--log", "b", "--record", "a"}, "kvt-sim: --record is given more than once."},
        {{"--log", ""}, "kvt-sim: --log needs a file name."},
        {{"--log="}, "kvt-sim: --log needs a file name."},
        {{"--record", ""}, "kvt-sim: --record needs a file name."},
        // A headless run's options.
        {{"--json"}, "kvt-sim: --json needs --headless."},
        {{"--serve", "9100"}, "kvt-sim: --serve needs --headless."},
        {{"--headless", "--headless"}, "kvt-sim: --headless is given more than once."},
        {{"--headless", "--json", "--json"}, "kvt-sim: --json is given more than once."},
        {{"--headless", "--interval", "0"}, "kvt-sim: --interval takes seconds from 0.05 to 86400, not '0'."},
        {{"--headless", "--interval", "1s"},
         "kvt-sim: --interval takes seconds from 0.05 to 86400, not '1s'."},
        {{"--headless", "--interval", "nan"},
         "kvt-sim: --interval takes seconds from 0.05 to 86400, not 'nan'."},
        {{"--headless", "--interval", "1e9"},
         "kvt-sim: --interval takes seconds from 0.05 to 86400, not '1e9'."},
        {{"--headless", "--log", "a.csv", "--interval", "1"},
         "kvt-sim: --log and --record keep the window's ticks: --interval takes 0.077 times a track-bar "
         "position "
         "from 1 to 10, not '1'."},
        {{"--headless", "--record", "a", "--interval", "0.0775"},
         "kvt-sim: --log and --record keep the window's ticks: --interval takes 0.077 times a track-bar "
         "position "
         "from 1 to 10, not '0.0775'."},
        {{"--headless", "--count", "0"},
         "kvt-sim: --count takes a whole number of intervals from 1 on, not '0'."},
        {{"--headless", "--count", "-3"},
         "kvt-sim: --count takes a whole number of intervals from 1 on, not '-3'."},
        {{"--headless", "--count", "+3"},
         "kvt-sim: --count takes a whole number of intervals from 1 on, not '+3'."},
        {{"--headless", "--no-user", "--no-os"},
         "kvt-sim: --no-user and --no-os together leave nothing to count."},
        {{"--headless", "--json", "--log", "-"}, "kvt-sim: --json and --log - both want standard output."},
        {{"--cpus", "0"}, "kvt-sim: --cpus needs --headless."},
        {{"--headless", "--cpus", "0", "--cpus", "1"}, "kvt-sim: --cpus is given more than once."},
        {{"--headless", "--cpus", ""},
         "kvt-sim: --cpus takes processor numbers and ranges such as 0-3,8: the list is empty."},
        {{"--headless", "--cpus", "0-3,x"},
         "kvt-sim: --cpus takes processor numbers and ranges such as 0-3,8: 'x' is not a number or a range."},
        {{"--headless", "--cpus=3-1"},
         "kvt-sim: --cpus takes processor numbers and ranges such as 0-3,8: the range '3-1' runs backwards."},
        {{"--headless", "--cpus", "0,"},
         "kvt-sim: --cpus takes processor numbers and ranges such as 0-3,8: a comma has no processor beside "
         "it."},
        {{"--headless", "--serve", "0"}, "kvt-sim: --serve takes PORT or ADDRESS:PORT, not '0'."},
        {{"--headless", "--serve", "65536"}, "kvt-sim: --serve takes PORT or ADDRESS:PORT, not '65536'."},
        {{"--headless", "--serve", "::1:9100"},
         "kvt-sim: --serve takes PORT or ADDRESS:PORT, not '::1:9100'."},
        {{"--headless", "--serve", "[]:9100"}, "kvt-sim: --serve takes PORT or ADDRESS:PORT, not '[]:9100'."},
        {{"--headless", "--serve", "localhost:"},
         "kvt-sim: --serve takes PORT or ADDRESS:PORT, not 'localhost:'."},
    };
    for (const Case& c : cases) {
        // Many cases begin with --headless, so the trace joins the first argument with the
        // argument count to tell them apart.
        SCOPED_TRACE(c.arguments.front() + " " + std::to_string(c.arguments.size()));
        const app::CommandLine line = app::parseCommandLine(Program, c.arguments);
        EXPECT_FALSE(line.run);
        EXPECT_EQ(line.exitCode, 2);
        EXPECT_EQ(line.output, "");
        // The pointer to --help always follows the first line, so the expected text is built here
        // rather than written in every case.
        EXPECT_EQ(line.errors, std::string(c.firstLine) + "\nTry 'kvt-sim --help' for more information.\n");
    }
}

// File names are kept as written, "-" and a path with a space included, in both the "--log x" and
// the "--log=x" form; an option that is not given leaves its name empty.
TEST(CommandLine, TheFilesOfARunAreTakenAsGiven) {
    struct Case {
        std::vector<std::string> arguments;
        const char* log;
        const char* record;
    };
    const Case cases[] = {
        {{"--log", "run.csv"}, "run.csv", ""},
        {{"--log=run.csv", "--record", "run.trace"}, "run.csv", "run.trace"},
        {{"--log", "-"}, "-", ""},
        {{"--record", "-", "--log", "/tmp/a b.csv"}, "/tmp/a b.csv", "-"},
    };
    for (const Case& c : cases) {
        const app::CommandLine line = app::parseCommandLine(Program, c.arguments);
        EXPECT_TRUE(line.run) << line.errors;
        EXPECT_EQ(line.options.log, c.log);
        EXPECT_EQ(line.options.record, c.record);
    }
}

TEST(CommandLine, AHeadlessRunTakesItsIntervalCountModesAndAddress) {
    struct Case {
        std::vector<std::string> arguments;
        int interval;  // headlessIntervalMilliseconds
        int position;  // headlessPosition
        // Zero where --count is not given.
        std::uint64_t count;
        bool user, os, json;
        const char* address;
        int port;
    };
    const Case cases[] = {
        {{"--headless"}, 1000, 10, 0, true, true, false, "", 0},
        {{"--headless", "--interval", "2.5", "--count", "3", "--no-os"},
         2500,
         10,
         3,
         true,
         false,
         false,
         "",
         0},
        {{"--headless", "--interval=0.05", "--no-user", "--json"}, 50, 10, 0, false, true, true, "", 0},
        {{"--headless", "--log", "a.csv"}, 770, 10, 0, true, true, false, "", 0},
        {{"--headless", "--record", "a", "--interval", "0.231"}, 231, 3, 0, true, true, false, "", 0},
        {{"--headless", "--interval", "0.077"}, 77, 1, 0, true, true, false, "", 0},
        {{"--headless", "--serve", "9100"}, 1000, 10, 0, true, true, false, "127.0.0.1", 9100},
        {{"--headless", "--serve", ":9100"}, 1000, 10, 0, true, true, false, "0.0.0.0", 9100},
        {{"--headless", "--serve", "10.1.2.3:80"}, 1000, 10, 0, true, true, false, "10.1.2.3", 80},
        {{"--headless", "--serve", "[::1]:65535"}, 1000, 10, 0, true, true, false, "::1", 65535},
        {{"--headless", "--serve", "host.example:9100"},
         1000,
         10,
         0,
         true,
         true,
         false,
         "host.example",
         9100},
    };
    for (const Case& c : cases) {
        // The last argument is enough to tell the cases apart here.
        SCOPED_TRACE(c.arguments.back());
        const app::CommandLine line = app::parseCommandLine(Program, c.arguments);
        // ASSERT ends the whole test on a refused parse, so no field of a failed line is compared.
        ASSERT_TRUE(line.run) << line.errors;
        EXPECT_TRUE(line.options.headless);
        EXPECT_EQ(app::headlessIntervalMilliseconds(line.options), c.interval);
        EXPECT_EQ(app::headlessPosition(line.options), c.position);
        EXPECT_EQ(line.options.count, c.count);
        EXPECT_EQ(line.options.userMode, c.user);
        EXPECT_EQ(line.options.osMode, c.os);
        EXPECT_EQ(line.options.json, c.json);
        EXPECT_EQ(line.options.serveAddress, c.address);
        EXPECT_EQ(line.options.servePort, c.port);
    }
    // Without --headless the flag stays off.
    EXPECT_FALSE(app::parseCommandLine(Program, {}).options.headless);
}

// The list comes back sorted and without repeats: "8,0-3" gives 0, 1, 2, 3 and 8, and "1,1,0"
// gives 0 and 1; without --cpus it is empty.
TEST(CommandLine, AHeadlessRunTakesTheProcessorsToShow) {
    const struct Case {
        std::vector<std::string> arguments;
        std::vector<int> cpus;
    } cases[] = {
        {{"--headless"}, {}},
        {{"--headless", "--cpus", "3"}, {3}},
        {{"--headless", "--cpus", "8,0-3"}, {0, 1, 2, 3, 8}},
        {{"--headless", "--cpus=1,1,0"}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const app::CommandLine line = app::parseCommandLine(Program, c.arguments);
        ASSERT_TRUE(line.run) << line.errors;
        EXPECT_EQ(line.options.cpus, c.cpus);
    }
}

// Without a log or recording a headless run samples at the interval asked; with one it keeps the window's
// ticks, whose timer delivers the interval rounded up to its 15.625 ms steps.
TEST(CommandLine, AHeadlessRunsIntervalIsAskedOrTheWindowTimersPeriod) {
    using std::chrono::nanoseconds;
    // With a log or record the window's 770 ms is 49.28 steps of 15.625 ms, rounded up to 50
    // steps, 781.25 ms; 77 ms becomes 5 steps, 78.125 ms, and 231 ms becomes 15 steps, 234.375 ms.
    // Without either, the interval asked comes back exact.
    const struct Case {
        std::vector<std::string> arguments;
        nanoseconds interval;
    } cases[] = {
        {{"--headless"}, nanoseconds{1'000'000'000}},
        {{"--headless", "--interval", "0.1"}, nanoseconds{100'000'000}},
        {{"--headless", "--interval", "0.077"}, nanoseconds{77'000'000}},
        {{"--headless", "--interval", "2.5"}, nanoseconds{2'500'000'000}},
        {{"--headless", "--log", "a.csv"}, nanoseconds{781'250'000}},
        {{"--headless", "--log", "a.csv", "--interval", "0.077"}, nanoseconds{78'125'000}},
        {{"--headless", "--record", "a", "--interval", "0.77"}, nanoseconds{781'250'000}},
        {{"--headless", "--record", "a", "--interval", "0.231"}, nanoseconds{234'375'000}},
    };
    for (const Case& c : cases) {
        // Cases share both their first and their last arguments, so the trace carries the whole
        // command line, each argument after a space.
        std::string arguments;
        for (const std::string& argument : c.arguments) {
            arguments += ' ' + argument;
        }
        SCOPED_TRACE(arguments);
        const app::CommandLine line = app::parseCommandLine(Program, c.arguments);
        ASSERT_TRUE(line.run) << line.errors;
        EXPECT_EQ(app::headlessInterval(line.options), c.interval);
    }
}

// Every help line must fit in 79 characters and end without a blank. A long path has no space to
// break at, so it must stand whole with a space on each side. The command's words are joined by
// app::NoBreak so wrapping cannot split them, and each NoBreak must come out as a plain space,
// with none left in the text.
TEST(CommandLine, HelpWrapsAtSpacesOnlyAndKeepsACommandWhole) {
    const std::string command = std::string("sudo") + app::NoBreak + "/usr/libexec/kvt/prepare-msr-sys" +
                                app::NoBreak + "/var/lib/kvt";
    const app::ProgramText program{
        "kvt",
        "A summary long enough to be wrapped over more than one line of the help, with a path "
        "/usr/share/kvt-sim/a-rather-long-folder-name/msr.sys in it.",
        "The menu entry starts kvt in /var/lib/kvt; prepare msr.sys there once per kernel with: " + command +
            ". kvt needs the right to load kernel modules."};
    const std::string help = app::parseCommandLine(program, {"--help"}).output;
    std::size_t from = 0;
    // The loop walks the help one line at a time: end is the next newline, and from moves just
    // past it, so only text ended by a newline is checked.
    for (std::size_t end; (end = help.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = help.substr(from, end - from);
        EXPECT_LE(line.size(), 79u) << line;
        // The last non-blank character must be the line's last character; an empty line gives npos
        // on both sides.
        EXPECT_EQ(line.find_last_not_of(' '), line.empty() ? std::string::npos : line.size() - 1)
            << "a blank at the end: [" << line << "]";
    }
    EXPECT_NE(help.find(" /usr/share/kvt-sim/a-rather-long-folder-name/msr.sys "), std::string::npos) << help;
    EXPECT_NE(help.find("sudo /usr/libexec/kvt/prepare-msr-sys /var/lib/kvt."), std::string::npos) << help;
    EXPECT_EQ(help.find(app::NoBreak), std::string::npos);
    // Each option on a line of its own, its description in the column after it, continued beneath.
    EXPECT_NE(help.find("\n  -h, --help            Displays this help and exits.\n"), std::string::npos)
        << help;
    // Options begin in column 2 and descriptions in column 24, and a description that wraps
    // continues under that column, indented by 24 spaces.
    EXPECT_NE(help.find("\n  --log <file>          Writes the figures of every tick to <file>, a new CSV\n"
                        "                        file: the wall-clock"),
              std::string::npos)
        << help;
}

// An empty summary still leaves the usage line at the start and the driver text in the help.
TEST(CommandLine, BothProgramsExplainWhereTheyLookForTheDriverImage) {
    const app::CommandLine line =
        app::parseCommandLine(app::ProgramText{"kvt", "", "Looks in the folder."}, {"-h"});
    EXPECT_TRUE(startsWith(line.output, "Usage: kvt [options]\n")) << line.output;
    EXPECT_NE(line.output.find("Looks in the folder."), std::string::npos);
}

// One row of the window-system table: the environment, how the three probes answer, and the
// problem and platform expected. An empty problem means a window can be opened.
struct DisplayCase {
    const char* what;
    app::DisplayEnvironment environment;
    bool xServer;     // the X server of DISPLAY answers
    bool compositor;  // the Wayland compositor answers
    bool plugin;      // Qt's Wayland plugin is installed
    std::string problem;
    std::string platform;
};

// The rows run from no variable set, through X alone, XWayland and Wayland alone, to an explicit
// QT_QPA_PLATFORM. In every row where that variable is set the expected platform is empty, and
// where XWayland is up and the session type is wayland, X (xcb) wins over Wayland.
TEST(DisplayCheck, ChoosesAWindowSystemThatCanShowTheWindowOrSaysWhyNone) {
    const std::string NoX = "DISPLAY is not set (no X server to show the window on)";
    const std::string XDown = "the X server of DISPLAY=:7 cannot be reached";
    const std::string NoPlugin =
        "Qt's Wayland platform plugin is not installed (the package qt6-wayland), and there is no X server "
        "(DISPLAY) to use instead";
    const std::string NoCompositor = "the Wayland compositor of WAYLAND_DISPLAY=wayland-0 cannot be reached";
    // The arguments are QT_QPA_PLATFORM, WAYLAND_DISPLAY, XDG-style session type and DISPLAY in
    // that order; nullopt is an unset variable, and the rows show an empty DISPLAY or platform
    // treated as unset.
    const auto env = [](std::optional<std::string> platform, std::optional<std::string> wayland,
                        std::optional<std::string> session, std::optional<std::string> display) {
        return app::DisplayEnvironment{platform, wayland, session, display};
    };
    const std::nullopt_t none = std::nullopt;
    const DisplayCase cases[] = {
        {"no variable at all", {}, true, true, true, NoX, ""},
        {"empty DISPLAY", env(none, none, none, ""), true, true, true, NoX, ""},
        {"X server down", env(none, none, none, ":7"), false, true, true, XDown, ""},
        {"X server up", env(none, none, none, ":7"), true, true, true, "", ""},
        // A Wayland session with XWayland: X, where the window is placed and faded as it asks.
        {"XWayland", env(none, "wayland-0", "wayland", ":7"), true, true, true, "", "xcb"},
        {"XWayland down, Wayland up", env(none, "wayland-0", none, ":7"), false, true, true, "", "wayland"},
        {"XWayland down, no plugin", env(none, "wayland-0", none, ":7"), false, true, false, XDown, ""},
        // Wayland alone: natively where the plugin is installed, else one line.
        {"Wayland only", env(none, "wayland-0", none, none), true, true, true, "", "wayland"},
        {"Wayland only, no plugin", env(none, "wayland-0", none, none), true, true, false, NoPlugin, ""},
        {"Wayland only, compositor gone", env(none, "wayland-0", none, none), true, false, true, NoCompositor,
         ""},
        {"a Wayland session type alone", env(none, none, "wayland", none), true, true, true, "", "wayland"},
        // A choice in QT_QPA_PLATFORM is followed, each entry checked in turn.
        {"X11 asked for", env("xcb", none, none, none), true, true, true, NoX, ""},
        {"X11 first in a list", env("xcb;wayland", "wayland-0", none, ":7"), false, true, true, "", ""},
        {"X11 first in a list, nothing", env("xcb;wayland", "wayland-0", none, ":7"), false, true, false,
         XDown, ""},
        {"Wayland asked for, no plugin", env("wayland", "wayland-0", none, ":7"), true, true, false, NoPlugin,
         ""},
        {"Wayland asked for", env("wayland", "wayland-0", none, none), true, true, true, "", ""},
        {"offscreen", env("offscreen", none, none, none), false, false, false, "", ""},
        {"an empty platform is the default", env("", none, none, none), true, true, true, NoX, ""},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each probe checks the name it is given, so a probe asked about any display other than
        // ":7" or "wayland-0" fails the row. In the offscreen row every probe answers false, yet
        // no problem is expected.
        const app::DisplayProbes probes{[&](const std::string& display) {
                                            EXPECT_EQ(display, ":7");
                                            return c.xServer;
                                        },
                                        [&](const std::string& name) {
                                            EXPECT_EQ(name, "wayland-0");
                                            return c.compositor;
                                        },
                                        [&] { return c.plugin; }};
        const app::WindowSystem choice = app::chooseWindowSystem(c.environment, probes);
        EXPECT_EQ(choice.problem, c.problem);
        EXPECT_EQ(choice.platform, c.platform);
    }
}

// EXPECT_EXIT runs the block in a child process, so setenv and the installed handler leave this
// process untouched. The handler must turn Qt's warning and then its fatal message into one line
// on standard error and exit with code 1; the abort after them is reached only if the handler
// returns, and would then end the child without code 1. The pattern requires the whole error text,
// a colon first and two blanks before --headless.
TEST(DisplayCheck, QtsFailureToReachTheWindowSystemEndsInOneLineWithExitCodeOne) {
    // An X server that went away between the check and Qt's own connection: Qt warns, then aborts.
    EXPECT_EXIT(
        {
            ::setenv("DISPLAY", ":93", 1);
            ::unsetenv("QT_QPA_PLATFORM");
            qInstallMessageHandler(app::windowSystemMessage);
            app::windowSystemMessage(QtWarningMsg, QMessageLogContext(),
                                     QStringLiteral("could not connect to display :93"));
            app::windowSystemMessage(
                QtFatalMsg, QMessageLogContext(),
                QStringLiteral("This application failed to start because no Qt platform plugin could be "
                               "initialized. Reinstalling the application may fix this problem."));
            std::abort();
        },
        testing::ExitedWithCode(1),
        "^: cannot open a window: the X server of DISPLAY=:93 cannot be reached;  --headless measures "
        "without a window\n$");
}

// A socket path with nothing behind it must read as unreachable.
TEST(DisplayCheck, AWaylandSocketThatIsNotThereCannotBeReached) {
    EXPECT_FALSE(app::compositorReachable("/nonexistent-kvt-test-socket"));
}

// Both a display whose socket is missing and a name that is not a display read as unreachable.
TEST(DisplayCheck, AServerThatIsNotThereCannotBeReached) {
    EXPECT_FALSE(app::xServerReachable("unix:/nonexistent-kvt-test-socket:0"));
    EXPECT_FALSE(app::xServerReachable("not a display name"));
}

}  // namespace
