// The level bars as the screen shows them: after each value that a tick gives, the bar's pixels in the
// window's backing store are those of a bar painted afresh with that value, however small the change.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>

#include "ui/form_display.h"
#include "ui/main_window.h"

namespace {

// The bar's rectangle as the window shows it, once the event loop has painted what was asked for.
QImage shown(ui::TForm1& form, const QWidget& bar) {
    QCoreApplication::processEvents();
    return form.screen()
        ->grabWindow(form.winId(), bar.x(), bar.y(), bar.width(), bar.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Rows of the middle column that differ from the empty bar's: the height of the painted fill.
int filledRows(const QImage& picture, const QImage& empty) {
    const int x = picture.width() / 2;
    int rows = 0;
    for (int y = 0; y < picture.height(); ++y) {
        rows += picture.pixel(x, y) != empty.pixel(x, y) ? 1 : 0;
    }
    return rows;
}

TEST(LevelBar, ShowsEveryValueOnTheTickItIsGiven) {
    ui::TForm1 form;
    form.show();
    ui::FormDisplay display(form);
    ui::TLevelBar* const bars[] = {form.ProgressBar1, form.ProgressBar2, form.ProgressBar3};
    const QImage empty = shown(form, *form.ProgressBar1);
    // Steps of one or two units, large jumps, the ends of the range, and back.
    const int values[] = {2, 4, 3, 5, 50, 52, 51, 100, 99, 97, 0, 1, 0, 100, 0};
    for (int bar = 1; bar <= 3; ++bar) {
        ui::TLevelBar& level = *bars[bar - 1];
        int previousRows = 0;
        int previousValue = 0;
        for (const int value : values) {
            display.setBar(bar, value);
            ASSERT_EQ(level.value(), value);
            const QImage picture = shown(form, level);
            EXPECT_EQ(picture, level.grab().toImage().convertToFormat(QImage::Format_RGB32))
                << "bar " << bar << " at " << value << " shows an older level";
            const int rows = filledRows(picture, empty);
            // The fill is value / 100 of the groove, a few rows of frame aside, and follows every step.
            EXPECT_NEAR(rows, value * level.height() / 100, 4) << "bar " << bar << " at " << value;
            if (value != previousValue) {
                EXPECT_EQ(rows > previousRows, value > previousValue) << "bar " << bar << " at " << value;
                EXPECT_NE(rows, previousRows) << "bar " << bar << " at " << value;
            }
            previousRows = rows;
            previousValue = value;
        }
    }
}

}  // namespace
