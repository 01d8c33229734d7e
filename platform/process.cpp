/*
 * Keeps one hook in a function-local static; exitProcess calls it when set, then flushes every C
 * stream and ends through _Exit, which skips destructors and atexit handlers.
 */
#include "platform/process.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

std::function<void(std::uint32_t)>& exitHook() {
    static std::function<void(std::uint32_t)> hook;
    return hook;
}

}  // namespace

void setExitHook(std::function<void(std::uint32_t exitCode)> hook) {
    exitHook() = std::move(hook);
}

void exitProcess(std::uint32_t exitCode) {
    if (exitHook()) {
        exitHook()(exitCode);
    }
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(exitCode));
}

}  // namespace platform
