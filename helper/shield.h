// The helper's own footing: nothing of the process that started it (its limits, its terminal, its signals)
// may end the helper or cut its clean-up short.
#pragma once

namespace helper {

// Ignores every signal that a terminal or the starting user can send (hang-up, interrupt, quit, stop keys,
// terminate, broken pipe, the resource-limit signals, the user signals and timers).
void ignoreCallerSignals();

// Run first, before the helper writes anything: sets its own resource limits (file size and CPU time
// unlimited, room for a file per processor), leaves the caller's session so that no terminal key reaches it,
// and ignores the caller's signals.
void shieldFromCaller();

}  // namespace helper
