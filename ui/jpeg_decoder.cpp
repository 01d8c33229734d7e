#include "ui/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jpeglib.h>

namespace ui {
namespace {

// The library's error manager, extended by the place to return to. The library's default would end the
// process on an error; this one jumps back to the decoding step instead, with the message kept.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void failDecoding(j_common_ptr info) {
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->escape, 1);
}

// Corrupt data makes the library warn and go on with made-up pixels: a warning is an error here.
void warningIsError(j_common_ptr info, int level) {
    if (level < 0) {
        failDecoding(info);
    }
}

// The steps that may fail hold nothing with a destructor, so the jump back skips no clean-up.
bool readHeader(jpeg_decompress_struct* info, ErrorManager* manager, const unsigned char* data,
                unsigned long size) {
    if (setjmp(manager->escape) != 0) {
        return false;
    }
    jpeg_create_decompress(info);
    jpeg_mem_src(info, data, size);
    jpeg_read_header(info, TRUE);
    info->out_color_space = JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(info);
    return true;
}

bool readPixels(jpeg_decompress_struct* info, ErrorManager* manager, unsigned char* bits,
                std::size_t stride) {
    if (setjmp(manager->escape) != 0) {
        return false;
    }
    jpeg_start_decompress(info);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = bits + stride * info->output_scanline;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}

[[noreturn]] void raise(jpeg_decompress_struct& info, const std::string& reason) {
    jpeg_destroy_decompress(&info);
    throw JpegError("The picture cannot be decoded: " + reason);
}

}  // namespace

QImage decodeJpeg(std::span<const unsigned char> data) {
    if (data.empty()) {
        throw JpegError("The picture cannot be decoded: no data");
    }
    jpeg_decompress_struct info{};
    ErrorManager manager{};
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = failDecoding;
    manager.base.emit_message = warningIsError;

    if (!readHeader(&info, &manager, data.data(), static_cast<unsigned long>(data.size()))) {
        raise(info, manager.message);
    }
    if (info.output_width == 0 || info.output_height == 0 || info.output_width > JpegMaxSide ||
        info.output_height > JpegMaxSide) {
        raise(info, "unsupported picture size " + std::to_string(info.output_width) + " x " +
                        std::to_string(info.output_height));
    }
    QImage image(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                 QImage::Format_RGB32);
    if (image.isNull()) {
        raise(info, "out of memory");
    }
    if (!readPixels(&info, &manager, image.bits(), static_cast<std::size_t>(image.bytesPerLine()))) {
        raise(info, manager.message);
    }
    jpeg_destroy_decompress(&info);
    return image;
}

}  // namespace ui
