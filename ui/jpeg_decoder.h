// Decodes a JPEG picture held in memory. A picture that cannot be decoded raises JpegError; the decoder
// never ends the process.
#pragma once

#include <QImage>
#include <cstddef>
#include <span>
#include <stdexcept>

namespace ui {

class JpegError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Pictures larger than this on either side are refused rather than allocated.
inline constexpr int JpegMaxSide = 8192;

// The picture as 32-bit RGB. Corrupt or truncated data, a warning of the decoder included, is an error.
QImage decodeJpeg(std::span<const unsigned char> data);

}  // namespace ui
