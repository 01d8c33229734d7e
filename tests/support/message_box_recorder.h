// Records the message boxes the code under test shows instead of opening them.
#pragma once

#include <string>

#include <vector>
#include "platform/message_box.h"

namespace support {

struct ShownBox {
    std::string text;
    std::string caption;
    unsigned flags = 0;
};

class MessageBoxRecorder {
  public:
    MessageBoxRecorder();   // installs itself as the message box
    ~MessageBoxRecorder();  // restores the box it replaced
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    const std::vector<ShownBox>& boxes() const { return boxes_; }

  private:
    std::vector<ShownBox> boxes_;
    platform::MessageBoxHook replaced_;
};

}  // namespace support
