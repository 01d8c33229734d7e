// Lists of logical processors in the kernel's own form, as its cpulist files and taskset -c write them:
// numbers and ranges joined by commas ("0-3,8").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The largest processor number a list may name: the kernel's own limit on the processors a machine has.
constexpr int MaxProcessorNumber = 8191;

struct ProcessorList {
    std::vector<int> processors;  // ascending, each once
    // Empty when the text is a list; else what is wrong with it, for a message to the user.
    std::string mistake;
};

// Reads "0-3,8": each part a number or a range low-high (low at most high), no spaces; a processor named
// twice counts once. A trailing line feed (as the kernel's files end) is allowed.
ProcessorList readProcessorList(std::string_view text);

}  // namespace platform
