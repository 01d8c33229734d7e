// The splash window's picture: a 300 x 250 colour JPEG embedded in the executable.
#pragma once

#include <span>

namespace ui {

std::span<const unsigned char> splashPicture();

}  // namespace ui
