// Before the application object exists: can the program open a window? Qt would abort the process when it
// cannot reach the window system; the start-up says why in one line instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace app {

struct DisplayEnvironment {
    std::optional<std::string> qpaPlatform;     // QT_QPA_PLATFORM
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> sessionType;     // XDG_SESSION_TYPE
    std::optional<std::string> display;         // DISPLAY
};

DisplayEnvironment displayEnvironment();

// Empty when a window can be opened, else the reason. Only the X11 way is checked (with `reachable` asked
// about the server); when Qt goes another way (offscreen, Wayland) it is left to Qt.
std::string displayProblem(const DisplayEnvironment& environment,
                           const std::function<bool(const std::string& display)>& reachable);

// Connects to the X server and disconnects again.
bool xServerReachable(const std::string& display);

// For main(): prints "NAME: cannot open a window: REASON" on standard error when there is a problem.
bool displayAvailable(const std::string& programName);

}  // namespace app
