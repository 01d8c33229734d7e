/*
 * Decides, before the Qt application exists, whether a window can be opened and which
 * QT_QPA_PLATFORM to use, from four environment variables and three probes. chooseWindowSystem
 * decides only from the DisplayEnvironment and DisplayProbes it is given, so tests can supply
 * both; systemProbes supplies the real ones, which connect to the X server, connect to the
 * compositor's socket and look for Qt's Wayland plugin file. displayAvailable runs the choice and
 * prints the reason on failure; otherwise it sets QT_QPA_PLATFORM and installs
 * windowSystemMessage, handing it the program's name and the previous handler through two
 * file-level variables.
 */
#include "app/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <QLibraryInfo>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace app {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool nonEmpty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// Splits at ';' and keeps empty pieces: "wayland;;xcb" gives three entries, and an empty string
// gives one empty entry.
std::vector<std::string> entries(const std::string& list) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= list.size()) {
        const std::size_t end = std::min(list.find(';', from), list.size());
        out.push_back(list.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

// Reported when DISPLAY is unset, and also when a QT_QPA_PLATFORM list held only empty entries.
const std::string NoX = "DISPLAY is not set (no X server to show the window on)";

// Why the X server of the environment cannot show a window, or empty.
std::string xProblem(const DisplayEnvironment& environment, const DisplayProbes& probes) {
    if (!nonEmpty(environment.display)) {
        return NoX;
    }
    if (!probes.xServerReachable(*environment.display)) {
        return "the X server of DISPLAY=" + *environment.display + " cannot be reached";
    }
    return {};
}

// Why Wayland cannot show a window, or empty.
std::string waylandProblem(const DisplayEnvironment& environment, const DisplayProbes& probes) {
    // An unset WAYLAND_DISPLAY means the default name wayland-0; one set but empty is also probed
    // as wayland-0.
    const std::string name = environment.waylandDisplay.value_or("wayland-0");
    if (!probes.waylandPluginInstalled()) {
        return "Qt's Wayland platform plugin is not installed (the package qt6-wayland), and there is no X "
               "server (DISPLAY) to use instead";
    }
    if (!probes.compositorReachable(name.empty() ? "wayland-0" : name)) {
        return "the Wayland compositor of WAYLAND_DISPLAY=" + name + " cannot be reached";
    }
    return {};
}

// Qt's plugin folders: its own, then those of QT_PLUGIN_PATH.
std::vector<std::filesystem::path> pluginFolders() {
    // Empty pieces of QT_PLUGIN_PATH, as in "a::b", are skipped.
    std::vector<std::filesystem::path> folders{QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()};
    if (const std::optional<std::string> extra = variable("QT_PLUGIN_PATH")) {
        std::size_t from = 0;
        while (from <= extra->size()) {
            const std::size_t end = std::min(extra->find(':', from), extra->size());
            if (end > from) {
                folders.emplace_back(extra->substr(from, end - from));
            }
            from = end + 1;
        }
    }
    return folders;
}

std::string programNameForMessages;
QtMessageHandler previousHandler = nullptr;

}  // namespace

DisplayEnvironment displayEnvironment() {
    return {variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"),
            variable("DISPLAY")};
}

DisplayProbes systemProbes() {
    return {xServerReachable, compositorReachable, waylandPluginInstalled};
}

WindowSystem chooseWindowSystem(const DisplayEnvironment& environment, const DisplayProbes& probes) {
    // A named platform's entries are tried in order: the first xcb or wayland entry that works, or
    // any other non-empty name, leaves the environment as it is. Example: "wayland;xcb" with no
    // compositor but a reachable X server reports no problem. When every entry fails, the first
    // entry's problem is reported.
    if (nonEmpty(environment.qpaPlatform)) {
        std::string first;
        for (const std::string& entry : entries(*environment.qpaPlatform)) {
            const std::string name = entry.substr(0, entry.find(':'));  // "xcb:option" keeps its options
            std::string problem;
            if (name == "xcb") {
                problem = xProblem(environment, probes);
            } else if (name.rfind("wayland", 0) == 0) {
                problem = waylandProblem(environment, probes);
            } else if (!name.empty()) {
                return {};  // offscreen, vnc, eglfs...: Qt's own business
            }
            if (problem.empty() && !name.empty()) {
                return {};
            }
            if (first.empty()) {
                first = problem;
            }
        }
        return {first.empty() ? NoX : first, {}};
    }
    // A Wayland session is recognized by a non-empty WAYLAND_DISPLAY or by
    // XDG_SESSION_TYPE=wayland.
    const bool waylandSession = nonEmpty(environment.waylandDisplay) || environment.sessionType == "wayland";
    if (nonEmpty(environment.display)) {
        // An X server, also XWayland's in a Wayland session: the window is placed and faded as it asks.
        const std::string problem = xProblem(environment, probes);
        if (problem.empty()) {
            // In a Wayland session xcb is named explicitly so Qt takes the X server there; outside
            // one the environment is left alone.
            return {{}, waylandSession ? "xcb" : ""};
        }
        // An unreachable X server falls back to native Wayland only in a Wayland session whose
        // plugin and compositor both pass; otherwise the X server's problem is the one reported.
        if (!waylandSession || !waylandProblem(environment, probes).empty()) {
            return {problem, {}};
        }
        return {{}, "wayland"};
    }
    if (waylandSession) {
        const std::string problem = waylandProblem(environment, probes);
        return {problem, problem.empty() ? "wayland" : ""};
    }
    return {NoX, {}};
}

bool xServerReachable(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so the error is read from that
    // object and it is disconnected in both cases.
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool compositorReachable(const std::string& waylandDisplay) {
    std::string path = waylandDisplay;
    // A name not starting with '/' is a socket under XDG_RUNTIME_DIR; without that variable it
    // cannot be found, so the answer is false.
    if (path.empty() || path[0] != '/') {
        const std::optional<std::string> runtime = variable("XDG_RUNTIME_DIR");
        if (!nonEmpty(runtime)) {
            return false;
        }
        path = *runtime + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has to hold the path and its terminating zero, so a path of its full size or longer
    // is refused rather than cut.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool reached = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reached;
}

bool waylandPluginInstalled() {
    for (const std::filesystem::path& folder : pluginFolders()) {
        std::error_code error;
        // The error_code overload turns a missing or unreadable folder into a loop that runs zero
        // times instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder / "platforms", error)) {
            if (entry.path().filename().string().rfind("libqwayland", 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

// The end of the one line that says no window can be opened: the way to measure without one.
std::string headlessHint(const std::string& programName) {
    return "; " + programName + " --headless measures without a window";
}

void windowSystemMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt's failure to reach the window system: warnings naming the display or the plugin, then the fatal
    // "no Qt platform plugin could be initialized" that would abort. One line says it instead, and the
    // process ends with 1. Anything else goes where it went before.
    const bool connecting = message.contains(QLatin1String("could not connect to display")) ||
                            message.contains(QLatin1String("Could not find the Qt platform plugin")) ||
                            message.contains(QLatin1String("Could not load the Qt platform plugin")) ||
                            message.contains(QLatin1String("Failed to create wl_display"));
    // The reason is built from the environment as it is now, including any platform
    // displayAvailable set; _Exit does not return, so Qt's own handling of the fatal message is
    // never reached.
    if (type == QtFatalMsg && message.contains(QLatin1String("no Qt platform plugin could be initialized"))) {
        const std::string platform = variable("QT_QPA_PLATFORM").value_or("");
        const std::optional<std::string> display = variable("DISPLAY");
        std::string reason = "the window system cannot be reached";
        if (platform.rfind("wayland", 0) == 0) {
            reason = "the Wayland compositor of WAYLAND_DISPLAY=" + variable("WAYLAND_DISPLAY").value_or("") +
                     " cannot be reached";
        } else if (nonEmpty(display)) {
            reason = "the X server of DISPLAY=" + *display + " cannot be reached";
        }
        std::cerr << programNameForMessages << ": cannot open a window: " << reason
                  << headlessHint(programNameForMessages) << std::endl;
        std::_Exit(1);
    }
    if (connecting) {
        return;  // the one line above says it
    }
    // Any other message goes to the handler installed before this one, when there was one.
    if (previousHandler != nullptr) {
        previousHandler(type, context, message);
    }
}

bool displayAvailable(const std::string& programName) {
    const WindowSystem choice = chooseWindowSystem(displayEnvironment(), systemProbes());
    if (!choice.problem.empty()) {
        std::cerr << programName << ": cannot open a window: " << choice.problem << headlessHint(programName)
                  << '\n';
        return false;
    }
    // QT_QPA_PLATFORM is overwritten only when the choice names a platform, and it has to be set
    // before the application object reads it.
    if (!choice.platform.empty()) {
        ::setenv("QT_QPA_PLATFORM", choice.platform.c_str(), 1);
    }
    // The name is stored before the handler is installed, so the handler's fatal line always has
    // it.
    programNameForMessages = programName;
    previousHandler = qInstallMessageHandler(windowSystemMessage);
    return true;
}

}  // namespace app
