/*
 * Checks the JPEG decoder against pictures encoded in memory with libjpeg and against the embedded
 * splash picture. encodeSolid builds one-colour inputs whose decoded pixels must come back within
 * 3 levels per channel. splash supplies a real picture, which is then cut short, replaced or
 * edited in its frame header to make inputs that must fail. Each failure must arrive as a
 * ui::JpegError whose message starts with a fixed prefix and names the reason, and the decoder
 * must still decode the good picture afterwards.
 */
#include "ui/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "ui/splash_picture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Encodes a picture of one colour (or grey level, with one component) as a JPEG in memory.
Bytes encodeSolid(int width, int height, std::vector<unsigned char> pixel) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager must be attached before jpeg_create_compress.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows buffer itself and sets size when compression finishes; the
    // buffer is released with std::free after the bytes are copied.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = static_cast<int>(pixel.size());
    // One component means grey; any other count is treated as RGB.
    info.in_color_space = pixel.size() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so it has to come after it is set.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row serves every scanline because the picture has one colour: 24 RGB pixels make 72
    // bytes.
    std::vector<unsigned char> row;
    for (int x = 0; x < width; ++x) {
        row.insert(row.end(), pixel.begin(), pixel.end());
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

Bytes splash() {
    const auto picture = ui::splashPicture();
    return Bytes(picture.begin(), picture.end());
}

void expectNear(QRgb actual, int r, int g, int b) {
    // A tolerance of 3 levels allows for the lossy compression at quality 95.
    EXPECT_NEAR(qRed(actual), r, 3);
    EXPECT_NEAR(qGreen(actual), g, 3);
    EXPECT_NEAR(qBlue(actual), b, 3);
}

TEST(JpegDecoderTest, DecodesColoursInTheirChannels) {
    struct Case {
        std::vector<unsigned char> pixel;
        int r, g, b;
    };
    // The one-byte case is greyscale, so 128 must come back in all three channels.
    const Case cases[] = {{{255, 0, 0}, 255, 0, 0},
                          {{0, 0, 255}, 0, 0, 255},
                          {{40, 200, 90}, 40, 200, 90},
                          {{128}, 128, 128, 128}};
    for (const Case& c : cases) {
        const QImage image = ui::decodeJpeg(encodeSolid(24, 16, c.pixel));
        ASSERT_EQ(image.size(), QSize(24, 16));
        for (QPoint p : {QPoint(0, 0), QPoint(23, 15), QPoint(11, 7)}) {
            expectNear(image.pixel(p), c.r, c.g, c.b);
        }
    }
}

TEST(JpegDecoderTest, TheEmbeddedSplashPictureIsA300By250ColourPicture) {
    const QImage image = ui::decodeJpeg(ui::splashPicture());
    ASSERT_EQ(image.size(), QSize(300, 250));
    bool coloured = false;
    // Every fifth pixel in both directions is sampled; the loops stop at the first one whose red
    // and blue differ by more than 60, which a grey picture never has.
    for (int y = 0; y < image.height() && !coloured; y += 5) {
        for (int x = 0; x < image.width() && !coloured; x += 5) {
            const QRgb p = image.pixel(x, y);
            coloured = std::abs(qRed(p) - qBlue(p)) > 60;
        }
    }
    EXPECT_TRUE(coloured);
}

// Finds the frame header (SOF0) of the picture: FF C0, length, precision, height, width.
std::size_t frameHeader(const Bytes& data) {
    // Returns the first FF C0 pair, or data.size() when there is none, which makes the following
    // ASSERT_LT fail.
    for (std::size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {
            return i;
        }
    }
    return data.size();
}

TEST(JpegDecoderTest, BadInputIsReportedNotFatal) {
    const Bytes good = splash();
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes headerOnly(good.begin(), good.begin() + 20);
    Bytes garbage(500);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        // Byte i is (i * 37 + 11) mod 256, so the first byte is 11 and not the FF that starts a
        // JPEG.
        garbage[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    Bytes huge = good;
    const std::size_t sof = frameHeader(huge);
    ASSERT_LT(sof + 8, huge.size());
    // After FF C0 come two length bytes and a precision byte, so height is at offsets 5 and 6 and
    // width at 7 and 8, big-endian: 0xEA * 256 + 0x60 = 60000.
    huge[sof + 5] = 0xEA;  // height 60000
    huge[sof + 6] = 0x60;
    huge[sof + 7] = 0xEA;  // width 60000
    huge[sof + 8] = 0x60;

    struct Case {
        const char* name;
        Bytes data;
        const char* reason;
    };
    // The header-only case gives an empty reason, which find locates at 0 in any message, so only
    // the prefix is checked there.
    const Case cases[] = {{"empty", {}, "no data"},
                          {"truncated", truncated, "Premature end"},
                          {"header only", headerOnly, ""},
                          {"not a JPEG", garbage, "Not a JPEG file"},
                          {"huge", huge, "unsupported picture size 60000 x 60000"}};
    for (const Case& c : cases) {
        try {
            ui::decodeJpeg(c.data);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << c.name << " decoded";
        } catch (const ui::JpegError& error) {
            const std::string message = error.what();
            // rfind with start position 0 returns 0 only when the message begins with the prefix.
            EXPECT_EQ(message.rfind("The picture cannot be decoded: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << c.name << ": " << message;
        }
    }
    // The decoder is still usable after failures.
    EXPECT_EQ(ui::decodeJpeg(good).size(), QSize(300, 250));
}

}  // namespace
