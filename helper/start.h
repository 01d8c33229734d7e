// How kvt-helper was started: for which right, named by its one argument, and under pkexec for which user.
// Both are read before the helper lets go of what its caller handed it (see shieldFromCaller).
#pragma once

#include <sys/types.h>

#include <optional>

#include "contract/helper_protocol.h"

namespace helper {

// The right named by the command line: the program and exactly one argument, "perf" or "msr". Nothing for
// any other command line. Under pkexec that argument chose the polkit action that authorised the helper.
std::optional<contract::HelperRight> startedFor(int argc, const char* const* argv);

// A user id as pkexec writes PKEXEC_UID: decimal digits alone, without sign, space or leading zero, below
// 2^32 - 1 (which names no user). Nothing for any other text.
std::optional<uid_t> userIdText(const char* text);

}  // namespace helper
