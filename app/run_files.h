// --log and --record: the files that keep a run, created at start-up before anything else is set up.
#pragma once

#include <string>

namespace app {

// Creates the files asked for (an empty name: none) and hands them to the run keeper; their later write
// errors go to the standard exception display. When a file cannot be created or written, the reason is
// printed on stderr and the result is false: the program then ends before anything else happens.
bool openRunFiles(const std::string& log, const std::string& record, const std::string& program);

}  // namespace app
