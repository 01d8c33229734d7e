/*
 * Installs a hook that appends each box shown to boxes_ and keeps the hook it replaced, handing it
 * back on destruction.
 */
#include "tests/support/message_box_recorder.h"

#include <utility>

namespace support {

MessageBoxRecorder::MessageBoxRecorder() {
    replaced_ = platform::setMessageBoxHook(
        [this](const std::string& text, const std::string& caption, unsigned flags) {
            boxes_.push_back({text, caption, flags});
        });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    platform::setMessageBoxHook(std::move(replaced_));
}

}  // namespace support
