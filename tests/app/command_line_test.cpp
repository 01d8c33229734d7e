// The command line of kvt and kvt-sim, and the check for a display that comes before the application object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/build_info.h"
#include "app/command_line.h"
#include "app/display_check.h"

namespace {

const app::ProgramText Program{"kvt-sim", "Shows the counters.",
                               "The driver: msr.sys in the current folder."};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(CommandLine, NoArgumentsRuns) {
    const app::CommandLine line = app::parseCommandLine(Program, {});
    EXPECT_TRUE(line.run);
    EXPECT_EQ(line.exitCode, 0);
    EXPECT_EQ(line.output, "");
    EXPECT_EQ(line.errors, "");
}

TEST(CommandLine, HelpNamesTheProgramItsOptionsAndTheDriverImage) {
    for (const char* option : {"--help", "-h"}) {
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

TEST(CommandLine, VersionComesFromTheBuild) {
    for (const char* option : {"--version", "-v"}) {
        const app::CommandLine line = app::parseCommandLine(Program, {option});
        EXPECT_FALSE(line.run);
        EXPECT_EQ(line.exitCode, 0);
        EXPECT_EQ(line.output, std::string("kvt-sim ") + app::Version + "\n");
        EXPECT_NE(std::string(app::Version), "");
    }
}

TEST(CommandLine, AMistakeIsNamedInOneLineFollowedByWhereTheHelpIs) {
    struct Case {
        std::vector<std::string> arguments;
        const char* firstLine;
    };
    const Case cases[] = {
        {{"--bogus"}, "kvt-sim: Unknown option 'bogus'."},
        {{"-x"}, "kvt-sim: Unknown option 'x'."},
        {{"file"}, "kvt-sim: Unexpected argument 'file'."},
        {{"--help-all"}, "kvt-sim: Unknown option 'help-all'."},
        {{"--help=yes"}, "kvt-sim: Unexpected value after '--help'."},
        // Qt's own options are not taken: the window system is chosen by the environment.
        {{"-platform", "offscreen"}, "kvt-sim: Unknown option 'platform'."},
        {{"-hv"}, "kvt-sim: Unknown option 'hv'."},
        {{"--log"}, "kvt-sim: Missing value after '--log'."},
        {{"--log", "a.csv", "--log", "b.csv"}, "kvt-sim: --log is given more than once."},
        {{"--record", "a", "--log", "b", "--record", "a"}, "kvt-sim: --record is given more than once."},
        {{"--log", ""}, "kvt-sim: --log needs a file name."},
        {{"--log="}, "kvt-sim: --log needs a file name."},
        {{"--record", ""}, "kvt-sim: --record needs a file name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front() + " " + std::to_string(c.arguments.size()));
        const app::CommandLine line = app::parseCommandLine(Program, c.arguments);
        EXPECT_FALSE(line.run);
        EXPECT_EQ(line.exitCode, 2);
        EXPECT_EQ(line.output, "");
        EXPECT_EQ(line.errors, std::string(c.firstLine) + "\nTry 'kvt-sim --help' for more information.\n");
    }
}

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
    for (std::size_t end; (end = help.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = help.substr(from, end - from);
        EXPECT_LE(line.size(), 79u) << line;
        EXPECT_EQ(line.find_last_not_of(' '), line.empty() ? std::string::npos : line.size() - 1)
            << "a blank at the end: [" << line << "]";
    }
    EXPECT_NE(help.find(" /usr/share/kvt-sim/a-rather-long-folder-name/msr.sys "), std::string::npos) << help;
    EXPECT_NE(help.find("sudo /usr/libexec/kvt/prepare-msr-sys /var/lib/kvt."), std::string::npos) << help;
    EXPECT_EQ(help.find(app::NoBreak), std::string::npos);
    // Each option on a line of its own, its description in the column after it, continued beneath.
    EXPECT_NE(help.find("\n  -h, --help            Displays this help and exits.\n"), std::string::npos)
        << help;
    EXPECT_NE(help.find("\n  --log <file>          Writes the figures of every tick to <file>, a new CSV\n"
                        "                        file: the wall-clock"),
              std::string::npos)
        << help;
}

TEST(CommandLine, BothProgramsExplainWhereTheyLookForTheDriverImage) {
    const app::CommandLine line =
        app::parseCommandLine(app::ProgramText{"kvt", "", "Looks in the folder."}, {"-h"});
    EXPECT_TRUE(startsWith(line.output, "Usage: kvt [options]\n")) << line.output;
    EXPECT_NE(line.output.find("Looks in the folder."), std::string::npos);
}

struct DisplayCase {
    const char* what;
    app::DisplayEnvironment environment;
    bool serverAnswers;
    std::string problem;
};

TEST(DisplayCheck, SaysWhyNoWindowCanBeOpenedOnX11AndLeavesOtherPlatformsToQt) {
    const std::string NotSet = "DISPLAY is not set (no X server to show the window on)";
    const DisplayCase cases[] = {
        {"no variable at all", {}, true, NotSet},
        {"empty DISPLAY", {std::nullopt, std::nullopt, std::nullopt, ""}, true, NotSet},
        {"server down",
         {std::nullopt, std::nullopt, std::nullopt, ":7"},
         false,
         "the X server of DISPLAY=:7 cannot be reached"},
        {"server up", {std::nullopt, std::nullopt, std::nullopt, ":7"}, true, ""},
        {"X11 asked for", {"xcb", std::nullopt, std::nullopt, std::nullopt}, true, NotSet},
        {"X11 first in a list",
         {"xcb;wayland", std::nullopt, std::nullopt, ":7"},
         false,
         "the X server of DISPLAY=:7 cannot be reached"},
        {"offscreen", {"offscreen", std::nullopt, std::nullopt, std::nullopt}, true, ""},
        {"Wayland asked for", {"wayland", std::nullopt, std::nullopt, std::nullopt}, true, ""},
        {"a Wayland session", {std::nullopt, "wayland-0", std::nullopt, std::nullopt}, true, ""},
        {"a Wayland session type", {std::nullopt, std::nullopt, "wayland", std::nullopt}, true, ""},
        {"an empty platform is the default", {"", std::nullopt, std::nullopt, std::nullopt}, true, NotSet},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> asked;
        const auto reachable = [&](const std::string& display) {
            asked.push_back(display);
            return c.serverAnswers;
        };
        EXPECT_EQ(app::displayProblem(c.environment, reachable), c.problem);
        if (c.environment.display && !c.environment.display->empty() && c.problem != NotSet &&
            c.environment.qpaPlatform.value_or("xcb").rfind("xcb", 0) == 0) {
            EXPECT_EQ(asked, std::vector<std::string>{*c.environment.display});
        }
    }
}

TEST(DisplayCheck, AServerThatIsNotThereCannotBeReached) {
    EXPECT_FALSE(app::xServerReachable("unix:/nonexistent-kvt-test-socket:0"));
    EXPECT_FALSE(app::xServerReachable("not a display name"));
}

}  // namespace
