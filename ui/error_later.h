// An error found outside an event handler's own work (a log that cannot be written): shown in the standard
// exception display once the current event is done and no other error box is open, so it is never lost
// under another box nor stacked on one.
#pragma once

#include <string>

namespace ui {

void showErrorLater(const std::string& message);

}  // namespace ui
