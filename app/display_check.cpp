#include "app/display_check.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <iostream>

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

}  // namespace

DisplayEnvironment displayEnvironment() {
    return {variable("QT_QPA_PLATFORM"), variable("WAYLAND_DISPLAY"), variable("XDG_SESSION_TYPE"),
            variable("DISPLAY")};
}

std::string displayProblem(const DisplayEnvironment& environment,
                           const std::function<bool(const std::string& display)>& reachable) {
    if (nonEmpty(environment.qpaPlatform)) {
        // A list such as "wayland;xcb" is tried in order: only a first choice of X11 is X11 for sure.
        const std::string& platform = *environment.qpaPlatform;
        if (platform.substr(0, platform.find(';')) != "xcb") {
            return {};
        }
    } else if (nonEmpty(environment.waylandDisplay) || environment.sessionType == "wayland") {
        return {};
    }
    if (!nonEmpty(environment.display)) {
        return "DISPLAY is not set (no X server to show the window on)";
    }
    if (!reachable(*environment.display)) {
        return "the X server of DISPLAY=" + *environment.display + " cannot be reached";
    }
    return {};
}

bool xServerReachable(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool displayAvailable(const std::string& programName) {
    const std::string problem = displayProblem(displayEnvironment(), xServerReachable);
    if (problem.empty()) {
        return true;
    }
    std::cerr << programName << ": cannot open a window: " << problem << '\n';
    return false;
}

}  // namespace app
