// Before the application object exists: can the program open a window, and through which window system?
// Qt would abort the process when it cannot reach the window system (or lacks its plugin); the start-up
// says why in one line instead and ends with 1.
//
// Without a choice in QT_QPA_PLATFORM: an X server (DISPLAY) is used where there is one, also in a Wayland
// session (XWayland), since the window's centring and fading work there; a Wayland session without X runs
// natively on Wayland when Qt's Wayland plugin is installed (the compositor then decides where the windows
// go and may ignore their opacity). A choice in QT_QPA_PLATFORM is followed; its entries (a list such as
// "wayland;xcb" is tried in order) are checked the same way, and one that Qt would not even try is left
// to Qt.
#pragma once

#include <QtGlobal>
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

// What the check needs to ask of the system; tests pass their own.
struct DisplayProbes {
    std::function<bool(const std::string& display)> xServerReachable;
    std::function<bool(const std::string& waylandDisplay)> compositorReachable;
    std::function<bool()> waylandPluginInstalled;
};
DisplayProbes systemProbes();

struct WindowSystem {
    std::string problem;   // empty when a window can be opened, else the reason
    std::string platform;  // the QT_QPA_PLATFORM to run with; empty: as the environment has it
};

WindowSystem chooseWindowSystem(const DisplayEnvironment& environment, const DisplayProbes& probes);

// Connects to the X server and disconnects again.
bool xServerReachable(const std::string& display);
// Connects to the Wayland compositor's socket ($XDG_RUNTIME_DIR/NAME, or the path given) and closes it.
bool compositorReachable(const std::string& waylandDisplay);
// Qt's Wayland platform plugin is in one of Qt's plugin folders.
bool waylandPluginInstalled();

// For main(): prints "NAME: cannot open a window: REASON" on standard error and returns false when there is
// a problem; else sets the platform chosen. From then until the process ends, the window system's failure
// at Qt's own connection (an X server that went away after the check) ends the process the same way, with 1.
bool displayAvailable(const std::string& programName);

// The message handler that turns Qt's fatal failure to connect to the window system into that line.
void windowSystemMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace app
