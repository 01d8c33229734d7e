// kvt --headless and kvt-sim --headless: the program measures in a process of its own that is built without
// Qt's widgets and window system, so that nothing of them is loaded where it measures. The window's
// executable execs it with the same arguments once the command line is read, before anything else starts.
#pragma once

namespace app {

// The headless executable of this program: beside the helper, in the library folder (the build tree keeps
// the same layout). Returns only when it cannot be run: says why on stderr and returns 1.
int execHeadless(char** argv);

}  // namespace app
