// What the helper undoes when it ends.
#pragma once

namespace helper {

// Undoes what every service of this process changed, whatever the program asked for and whether or not it
// closed its handles: restores each rdpmc setting and unloads a module the service loaded (a module still in
// use is tried again for a moment), then removes each registration. What cannot be undone stays recorded in
// its registration, for the next start to undo, and a line on standard error says so.
void finishServices();

}  // namespace helper
