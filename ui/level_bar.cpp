#include "ui/level_bar.h"

namespace ui {

void TLevelBar::setLevel(int value) {
    if (value == this->value()) {
        return;
    }
    // Updates are off while the value changes, so QProgressBar cannot repaint on its own; turning them on
    // again asks for the update.
    setUpdatesEnabled(false);
    setValue(value);
    setUpdatesEnabled(true);
}

}  // namespace ui
