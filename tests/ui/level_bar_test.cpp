// The level bars as the screen shows them: after each value that a tick gives, the bar's pixels in the
// window's backing store are those of a plain progress bar showing that value, however small the change,
// and whatever else changes the look (size, palette, state, style, range, appearance).
#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QCoreApplication>
#include <QImage>
#include <QProgressBar>
#include <QStyle>
#include <QWidget>
#include <functional>
#include <memory>

#include "ui/form_display.h"
#include "ui/level_bar.h"
#include "ui/main_window.h"
#include "ui/window_font.h"

namespace {

// The widget's rectangle as its window shows it, once the event loop has painted what was asked for.
QImage shown(const QWidget& widget) {
    QCoreApplication::processEvents();
    const QWidget& window = *widget.window();
    const auto* store = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
    if (store == nullptr) {
        ADD_FAILURE() << "the window's backing store is not an image";
        return {};
    }
    const qreal ratio = window.devicePixelRatioF();
    const QRectF area(QPointF(widget.mapTo(&window, QPoint())) * ratio, QSizeF(widget.size()) * ratio);
    return store->copy(area.toAlignedRect()).convertToFormat(QImage::Format_RGB32);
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
    const QImage empty = shown(*form.ProgressBar1);
    // Steps of one or two units, large jumps, the ends of the range, and back.
    const int values[] = {2, 4, 3, 5, 50, 52, 51, 100, 99, 97, 0, 1, 0, 100, 0};
    for (int bar = 1; bar <= 3; ++bar) {
        ui::TLevelBar& level = *bars[bar - 1];
        int previousRows = 0;
        int previousValue = 0;
        for (const int value : values) {
            display.setBar(bar, value);
            ASSERT_EQ(level.value(), value);
            const QImage picture = shown(level);
            const int rows = filledRows(picture, empty);
            // The fill is value / 100 of the groove, a few rows of frame aside, and follows every step.
            const qreal ratio = level.devicePixelRatioF();
            EXPECT_NEAR(rows, value * level.height() * ratio / 100, 5 * ratio)
                << "bar " << bar << " at " << value;
            if (value != previousValue) {
                EXPECT_EQ(rows > previousRows, value > previousValue) << "bar " << bar << " at " << value;
                EXPECT_NE(rows, previousRows) << "bar " << bar << " at " << value;
            }
            previousRows = rows;
            previousValue = value;
        }
    }
}

// A level bar beside a plain progress bar set up the same way.
class LevelBarLook : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        ui::applyWindowLook(*window);
        window->resize(100, 240);
        level = new ui::TLevelBar(window.get());
        plain = new QProgressBar(window.get());
        for (QProgressBar* bar : {static_cast<QProgressBar*>(level), plain}) {
            bar->setOrientation(Qt::Vertical);
            bar->setRange(0, 100);
            bar->setTextVisible(false);
        }
        level->setGeometry(8, 24, 9, 200);
        plain->setGeometry(40, 24, 9, 200);
        window->show();
    }

    void set(int value) {
        level->setLevel(value);
        plain->setValue(value);
    }

    std::unique_ptr<QWidget> window;
    ui::TLevelBar* level = nullptr;
    QProgressBar* plain = nullptr;
};

TEST_F(LevelBarLook, EachThingThatChangesTheLookIsDrawnAnew) {
    const QString applicationStyle = QApplication::style()->name();
    const QPalette colours = window->palette();
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
    };
    const auto both = [this](const std::function<void(QProgressBar&)>& f) {
        f(*level);
        f(*plain);
    };
    const Change changes[] = {
        {"value", [&] { set(60); }, [&] { set(40); }},
        {"size", [&] { both([](QProgressBar& b) { b.resize(15, 150); }); },
         [&] { both([](QProgressBar& b) { b.resize(9, 200); }); }},
        {"palette",
         [&] {
             QPalette green = colours;
             green.setColor(QPalette::Highlight, Qt::darkGreen);
             window->setPalette(green);
         },
         [&] { window->setPalette(colours); }},
        {"disabled window",
         [&] {
             QPalette grey = colours;
             grey.setColor(QPalette::Disabled, QPalette::Highlight, Qt::gray);
             window->setPalette(grey);
             window->setEnabled(false);
         },
         [&] {
             window->setEnabled(true);
             window->setPalette(colours);
         }},
        {"style", [&] { QApplication::setStyle(QStringLiteral("Windows")); },
         [&] { QApplication::setStyle(applicationStyle); }},
        {"range", [&] { both([](QProgressBar& b) { b.setRange(0, 200); }); },
         [&] { both([](QProgressBar& b) { b.setRange(0, 100); }); }},
        {"inverted appearance", [&] { both([](QProgressBar& b) { b.setInvertedAppearance(true); }); },
         [&] { both([](QProgressBar& b) { b.setInvertedAppearance(false); }); }},
    };
    set(40);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const QImage before = shown(*level);
        ASSERT_EQ(before, shown(*plain));
        change.make();
        const QImage after = shown(*level);
        EXPECT_NE(after, before) << "the bar kept its old look";
        EXPECT_EQ(after, shown(*plain));
        change.undo();
        EXPECT_EQ(shown(*level), before);
    }
}

// A picture is kept for each value shown in a look and drawn once; a new look starts them anew; and a range
// wider than the bar is high, whose values would each add a picture for as long as the bar runs, keeps no
// more than the bound.
TEST_F(LevelBarLook, KeepsOnePictureAValueAndNoMoreThanItsBound) {
    for (const int value : {10, 20, 10, 20, 30}) {
        set(value);
        EXPECT_EQ(shown(*level), shown(*plain)) << value;
    }
    EXPECT_EQ(level->keptPictures(), 3);

    QPalette green = window->palette();
    green.setColor(QPalette::Highlight, Qt::darkGreen);
    window->setPalette(green);
    EXPECT_EQ(shown(*level), shown(*plain));
    EXPECT_EQ(level->keptPictures(), 1) << "pictures of the old look were kept";

    constexpr int Values = 3 * ui::TLevelBar::MaxKeptPictures;
    for (QProgressBar* bar : {static_cast<QProgressBar*>(level), plain}) {
        bar->setRange(0, Values);
    }
    for (int value = 1; value <= Values; ++value) {
        level->setLevel(value);
        QCoreApplication::processEvents();
        ASSERT_LE(level->keptPictures(), ui::TLevelBar::MaxKeptPictures) << value;
    }
    plain->setValue(Values);
    EXPECT_EQ(shown(*level), shown(*plain));
}

}  // namespace
