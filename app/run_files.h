// --log and --record: the files that keep a run, created at start-up before anything else is set up.
#pragma once

#include <string>

#include "keep/output_file.h"

namespace app {

// Creates the files asked for (an empty name: none) and hands them to the run keeper; their later write
// errors go to `later` (the window's standard exception display; standard error without a window). When a
// file cannot be created or written, the reason is printed on stderr and the result is false: the program
// then ends before anything else happens.
bool openRunFiles(const std::string& log, const std::string& record, const std::string& program,
                  const keep::OutputFile::ErrorReporter& later);

}  // namespace app
