// What the helper undoes: what a service changed, when it stops or the helper ends, and what a registration
// whose owner was killed records.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace helper {

struct ServiceObject;

// Undoes what every service of this process changed, whatever the program asked for and whether or not it
// closed its handles: restores each rdpmc setting and unloads a module the service loaded (a module still in
// use is tried again for a moment), then removes each registration. What cannot be undone stays recorded in
// its registration, for the next start to undo, and a line on standard error says so.
void finishServices();

// True when nothing that the service changed is left to undo.
bool undone(const ServiceObject& service);

// Undoes what the service changed; true when nothing is left. A module the kernel would not unload stays
// recorded, and is tried again.
bool undo(ServiceObject& service);

// What a registration's owner left that could not be undone when it was recovered: the new owner takes it
// over, so that it is undone when the new owner ends.
struct Leftover {
    std::string module;
    std::vector<std::pair<std::string, std::string>> rdpmc;
};

// Undoes what the records in a registration's folder say its owner changed: restores the rdpmc settings and
// unloads the module. What cannot be undone goes into left; the records stay.
void undoRecorded(int folder, Leftover& left);

}  // namespace helper
