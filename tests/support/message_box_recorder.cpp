#include "tests/support/message_box_recorder.h"

#include "platform/message_box.h"

namespace support {

MessageBoxRecorder::MessageBoxRecorder() {
    platform::setMessageBoxHook([this](const std::string& text, const std::string& caption, unsigned flags) {
        boxes_.push_back({text, caption, flags});
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    platform::setMessageBoxHook({});
}

}  // namespace support
