// The application's icon: the window and the desktop's icon theme show the same picture.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <cstdlib>

#include "ui/app_icon.h"

namespace {

// Paints the SVG's rectangles in order: the icon's SVG is drawn with nothing else, one unit per pixel.
QImage rasteriseRectangles(const QString& svg) {
    // The magenta fill stays wherever no rectangle paints, so a gap in the SVG shows up as a
    // mismatch unless the window's image has that same colour there.
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    // Only rectangles with integer attributes in exactly this order and a lowercase six-digit
    // colour match; any other rectangle would be skipped here and left unpainted.
    const QRegularExpression rect(QStringLiteral(
        R"re(<rect x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)" fill="(#[0-9a-f]{6})"/>)re"));
    // Matches are painted in document order, so a later rectangle covers an earlier one, as SVG
    // draws them.
    for (auto match = rect.globalMatch(svg); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        painter.fillRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                         m.captured(4).toInt(), QColor(m.captured(5)));
    }
    return image;
}

TEST(ApplicationIcon, TheThemesScalableIconDrawsTheWindowsPicture) {
    // Two folders up from this source file.
    const char* source = std::getenv("KVT_SOURCE_DIR");
    // Without the variable, the last three path parts of __FILE__ are dropped:
    // "/src/kvt/tests/ui/app_icon_test.cpp" splits into "", "src", "kvt", "tests", "ui",
    // "app_icon_test.cpp", and sections 0 to -4 keep "/src/kvt".
    const QString root = source != nullptr ? QString::fromLocal8Bit(source)
                                           : QString::fromUtf8(__FILE__).section(QLatin1Char('/'), 0, -4);
    QFile file(root + QStringLiteral("/dist/icons/org.kvt.Kvt.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(file.readAll());
    // A rectangle written with another attribute first is counted by the first count and not the
    // second, so the counts differ.
    EXPECT_EQ(svg.count(QStringLiteral("<rect ")), svg.count(QStringLiteral("<rect x=")))
        << "every rectangle in the form this test reads";
    // Ties one SVG unit to one pixel of the 32 by 32 raster.
    EXPECT_TRUE(svg.contains(QStringLiteral("viewBox=\"0 0 32 32\"")));
    const QImage drawn = rasteriseRectangles(svg);
    // Both images are RGB32, so pixel() gives directly comparable values with alpha forced opaque.
    const QImage window = ui::applicationIconImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(drawn.pixel(x, y), window.pixel(x, y)) << "pixel " << x << "," << y;
        }
    }
}

TEST(ApplicationIcon, EveryThemeSizeShowsThePicture) {
    const QImage picture = ui::applicationIconImage().convertToFormat(QImage::Format_ARGB32);
    for (const int size : ui::ApplicationIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = ui::applicationIconImage(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        // For a whole multiple of 32, each picture pixel must become a k by k block: at size 64, k
        // is 2 and pixel (10,7) is compared with picture pixel (5,3). Other sizes get only their
        // dimensions checked.
        if (size % 32 == 0) {
            const int k = size / 32;
            // Samples a sparse grid: at 64 the rows step by 10 and the columns by 8.
            for (int y = 0; y < size; y += 1 + size / 7) {
                for (int x = 0; x < size; x += 1 + size / 9) {
                    ASSERT_EQ(image.pixel(x, y), picture.pixel(x / k, y / k)) << x << "," << y;
                }
            }
        }
    }
    // The black screen's centre stays dark and the bars' feet stay yellowish at the smallest size.
    const QImage small = ui::applicationIconImage(16);
    EXPECT_LT(qGray(small.pixel(2, 3)), 96);
    EXPECT_GT(qRed(small.pixel(10, 14)), 120);
    EXPECT_GT(qGreen(small.pixel(10, 14)), 120);
    // Every listed size must be present in the QIcon itself, not just producible on request.
    const QList<QSize> sizes = ui::applicationIcon().availableSizes();
    for (const int size : ui::ApplicationIconSizes) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
}

}  // namespace
