// The modal message box. The system's code below the UI (the driver connection, the processor gate) shows
// its messages through here; the UI installs the real box when its application object exists.
#pragma once

#include <functional>
#include <string>

namespace platform {

constexpr unsigned MbOk = 0x0;
constexpr unsigned MbIconError = 0x10;

// Shows text with caption and waits until the user dismisses it.
using MessageBoxHook =
    std::function<void(const std::string& text, const std::string& caption, unsigned flags)>;

// Installs the box and returns the one it replaces; an empty hook means the fallback, which writes the
// message to standard error.
MessageBoxHook setMessageBoxHook(MessageBoxHook hook);
void messageBox(const std::string& text, const std::string& caption, unsigned flags);

}  // namespace platform
