/*
 * Shows messages through a replaceable hook: setMessageBoxHook swaps in a new callable and returns
 * the previous one, and messageBox calls the hook when one is set.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

MessageBoxHook& installedHook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

MessageBoxHook setMessageBoxHook(MessageBoxHook hook) {
    return std::exchange(installedHook(), std::move(hook));
}

void messageBox(const std::string& text, const std::string& caption, unsigned flags) {
    // With no hook set, the message goes to standard error as "caption: text".
    if (installedHook()) {
        installedHook()(text, caption, flags);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace platform
