// The helper's own footing: nothing of the process that started it (its limits, its terminal, its signals)
// may end the helper or cut its clean-up short, and nothing it chose (its environment, its folder) stays
// with root.
#pragma once

namespace helper {

// Ignores every signal that a terminal or the starting user can send (hang-up, interrupt, quit, stop keys,
// terminate, broken pipe, the resource-limit signals, the user signals and timers).
void ignoreCallerSignals();

// Run first, before the helper writes anything, once what the start says is read (see start.h): sets its own
// resource limits (file size and CPU time unlimited, room for a file per processor), leaves the caller's
// session so that no terminal key reaches it, ignores the caller's signals, and lets go of the caller's
// environment and working folder: the environment becomes PATH alone, with the system's folders, and the
// working folder "/".
void shieldFromCaller();

}  // namespace helper
