// A read-out draws its text itself and hands it to a real line edit (its editor) whenever someone may read,
// select or edit it. What the window shows must not depend on which of the two shows the text: the read-out
// looks like a line edit holding the same text, and the same before and after its editor held it, in every
// text antialiasing, style and scale. The ctest entries run this file under greyscale and subpixel
// antialiasing (a fontconfig file each) and at scales 1, 1.5 and 2; KVT_TEXT_AA and QT_SCALE_FACTOR say
// which.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPaintEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/qt/widget_events.h"
#include "ui/labeled_edit.h"
#include "ui/window_font.h"

namespace {

std::string str(const QString& text) {
    return text.toStdString();
}

class ReadOut : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        ui::applyWindowLook(*window);
        window->resize(400, 120);
        before = new QPushButton(QStringLiteral("before"), window.get());
        before->setGeometry(8, 80, 57, 25);
        before->setFocusPolicy(Qt::StrongFocus);
        readout = new ui::TLabeledEdit(QStringLiteral("read-out"), window.get());
        readout->setGeometryWithLabel(8, 24, 153, 21);
        // A plain line edit beside it, holding the same texts: what the read-out must look like.
        reference = new QLineEdit(window.get());
        reference->setGeometry(184, 24, 153, 21);
        after = new QPushButton(QStringLiteral("after"), window.get());
        after->setGeometry(80, 80, 57, 25);
        after->setFocusPolicy(Qt::StrongFocus);
        QWidget::setTabOrder(before, readout);
        QWidget::setTabOrder(readout, after);
        QWidget::setTabOrder(after, reference);
        window->show();
        QApplication::setActiveWindow(window.get());
        before->setFocus(Qt::OtherFocusReason);
    }

    // The widget's rectangle as the window shows it, once the event loop has painted what was asked for:
    // from the window's backing store (the offscreen screen's grab clips a scaled window wrongly).
    QImage shown(const QWidget& widget) {
        QCoreApplication::processEvents();
        const auto* store = dynamic_cast<const QImage*>(window->backingStore()->paintDevice());
        if (store == nullptr) {
            ADD_FAILURE() << "the window's backing store is not an image";
            return {};
        }
        const QImage& whole = *store;
        const qreal ratio = window->devicePixelRatioF();
        const QRectF area(QPointF(widget.pos()) * ratio, QSizeF(widget.size()) * ratio);
        return whole.copy(area.toAlignedRect()).convertToFormat(QImage::Format_RGB32);
    }

    void setBoth(const QString& text) {
        readout->showReadout(text);
        reference->setText(text);
    }

    std::unique_ptr<QWidget> window;
    QPushButton* before = nullptr;
    ui::TLabeledEdit* readout = nullptr;
    QLineEdit* reference = nullptr;
    QPushButton* after = nullptr;
};

// Texts a read-out may show, and whether the read-out draws them itself (Either: as the font's faces have
// it).
enum Drawn { Itself, ByTheEditor, Either };
struct Case {
    QString text;
    Drawn drawn;
};

std::vector<Case> cases(const QFont& font) {
    const QFontMetricsF metrics(font);
    // A text well inside the edit's 153 pixels is the read-out's to draw, one wider than them the editor's.
    const auto byWidth = [&](const QString& text) {
        const qreal width = metrics.horizontalAdvance(text);
        return Case{text, width < 153 - 20 ? Itself : width > 153 ? ByTheEditor : Either};
    };
    // As many eights as fit in the edit with a few pixels to spare, and two more.
    QString nearWidth;
    while (metrics.horizontalAdvance(nearWidth + "8") < 153 - 2 * 4 - 2 * 2 - 4) {
        nearWidth += '8';
    }
    return {
        byWidth("0"),
        byWidth("99.9899978637695"),
        byWidth("12.5"),
        byWidth("-1.5"),
        byWidth("NAN"),
        byWidth("-INF"),
        byWidth("1.23456789012346E15"),
        {"", Itself},
        {nearWidth, Itself},
        {nearWidth + "88", ByTheEditor},                  // too wide: the editor scrolls it
        {QString(40, '8'), ByTheEditor},                  // far too wide
        {QString::fromUtf8("12\u00B5s"), Either},         // a character outside ASCII
        {QString::fromUtf8("1\u2211\u221E"), Either},     // characters a fallback face may give
        {QString::fromUtf8("\u4E2D\u6587"), Either},      // a face with a higher line, if any
        {QString::fromUtf8("\u0623\u0628 1.5"), Either},  // partly written right to left
    };
}

bool hasColourFringes(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) {
                return true;
            }
        }
    }
    return false;
}

// The setting the ctest entry asked for is the one the window really draws with.
TEST_F(ReadOut, RunsInTheSettingAsked) {
    if (qEnvironmentVariableIsEmpty("KVT_TEXT_AA")) {
        GTEST_SKIP() << "the system's own setting";
    }
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    EXPECT_DOUBLE_EQ(readout->devicePixelRatioF(), scale.isEmpty() ? 1.0 : scale.toDouble());
    setBoth(QStringLiteral("0.123456789"));
    EXPECT_EQ(hasColourFringes(shown(*reference)), qgetenv("KVT_TEXT_AA") == "subpixel");
}

// The read-out looks like a line edit holding its text, and looks the same after its editor held the text
// (focus in, Tab away): for each style, for the window's font and a second one.
TEST_F(ReadOut, LooksLikeItsEditorBeforeAndAfterTheEditorHeldTheText) {
    const QString applicationStyle = QApplication::style()->name();
    for (const char* style : {"Fusion", "Windows"}) {
        QApplication::setStyle(QString::fromLatin1(style));
        for (const QFont& font : {ui::windowFont(), QFont(QStringLiteral("DejaVu Serif"), 10)}) {
            window->setFont(font);
            for (const Case& c : cases(font)) {
                SCOPED_TRACE(std::string(style) + ", " + str(QFontInfo(font).family()) + ": \"" +
                             str(c.text) + '"');
                setBoth(c.text);
                const bool itself = !readout->editorOpen();
                if (c.drawn != Either) {
                    EXPECT_EQ(itself, c.drawn == Itself);
                }
                const QImage look = shown(*readout);
                if (itself) {  // else a line edit shows it, scrolled as its last texts left it
                    EXPECT_TRUE(readout->paintedItself());
                    EXPECT_EQ(look, shown(*reference)) << "not the line edit's look";
                }

                readout->setFocus(Qt::TabFocusReason);
                ASSERT_TRUE(readout->editorOpen());
                EXPECT_EQ(readout->editor()->text(), c.text);
                EXPECT_EQ(window->focusWidget(), readout->editor());
                after->setFocus(Qt::TabFocusReason);
                QCoreApplication::processEvents();
                EXPECT_EQ(!readout->editorOpen(), itself);
                EXPECT_EQ(shown(*readout), look) << "another look after the editor held the text";
            }
        }
    }
    QApplication::setStyle(applicationStyle);
}

// A new text repaints the text area only, and the window then shows the whole read-out as painted afresh.
TEST_F(ReadOut, ANewTextRepaintsItsTextArea) {
    struct PaintRecorder : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                painted += static_cast<QPaintEvent*>(event)->region();
            }
            return false;
        }
    } recorder;
    setBoth(QStringLiteral("1234.5"));
    QCoreApplication::processEvents();
    readout->installEventFilter(&recorder);
    for (const char* text : {"1234.6", "7", "-INF", ""}) {
        recorder.painted = QRegion();
        setBoth(QString::fromLatin1(text));
        const QImage picture = shown(*readout);
        ASSERT_FALSE(recorder.painted.isEmpty()) << text;
        EXPECT_TRUE(readout->rect().adjusted(1, 1, -1, -1).contains(recorder.painted.boundingRect()))
            << text << ": the frame was painted again";
        EXPECT_EQ(picture, shown(*reference)) << text;
    }
}

TEST_F(ReadOut, TheEditorHoldsTheNewestTextWithTheFocusAndKeepsWhatWasTyped) {
    readout->showReadout(QStringLiteral("12.5"));
    EXPECT_FALSE(readout->editorOpen());
    EXPECT_EQ(readout->text(), QStringLiteral("12.5"));

    ASSERT_TRUE(support::pressKey(*window, Qt::Key_Tab));
    ASSERT_EQ(window->focusWidget(), readout->editor()) << "Tab goes into the read-out's editor";
    EXPECT_EQ(readout->editor()->selectedText(), QStringLiteral("12.5"));
    readout->editor()->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("12.5"));

    // With the focus, each new text goes to the editor at once.
    readout->showReadout(QStringLiteral("13.75"));
    EXPECT_EQ(readout->editor()->text(), QStringLiteral("13.75"));
    readout->editor()->setText(QStringLiteral("4321"));
    EXPECT_EQ(readout->text(), QStringLiteral("4321"));

    ASSERT_TRUE(support::pressKey(*window, Qt::Key_Tab));
    EXPECT_EQ(window->focusWidget(), after) << "Tab leaves the editor for the read-out's next";
    QCoreApplication::processEvents();
    EXPECT_FALSE(readout->editorOpen());
    EXPECT_EQ(readout->text(), QStringLiteral("4321")) << "what was typed stays until the next text";
    reference->setText(QStringLiteral("4321"));
    EXPECT_EQ(shown(*readout), shown(*reference));
    readout->showReadout(QStringLiteral("14"));
    EXPECT_EQ(readout->text(), QStringLiteral("14"));

    // Back into the editor, and Shift+Tab out of it goes to the read-out's previous, not back to it.
    ASSERT_TRUE(support::pressKey(*window, Qt::Key_Backtab));
    ASSERT_EQ(window->focusWidget(), readout->editor());
    EXPECT_EQ(readout->editor()->text(), QStringLiteral("14"));
    ASSERT_TRUE(support::pressKey(*window, Qt::Key_Backtab));
    EXPECT_EQ(window->focusWidget(), before);
}

// While something is dragged over it, or an assistive tool is listening, the editor shows the text.
TEST_F(ReadOut, TheEditorShowsTheTextToADragAndAnAssistiveTool) {
    readout->showReadout(QStringLiteral("3"));
    ASSERT_FALSE(readout->editorOpen());
    QMimeData data;
    data.setText(QStringLiteral("dropped"));
    QDragEnterEvent enter(readout->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(readout, &enter);
    EXPECT_TRUE(enter.isAccepted()) << "the editor takes text";
    EXPECT_TRUE(readout->editorOpen());
    EXPECT_EQ(readout->editor()->text(), QStringLiteral("3"));
    readout->showReadout(QStringLiteral("4"));
    EXPECT_EQ(readout->editor()->text(), QStringLiteral("4")) << "the newest text, under the drag too";
    QDragLeaveEvent leave;
    QApplication::sendEvent(readout->editor(), &leave);
    QCoreApplication::processEvents();
    EXPECT_FALSE(readout->editorOpen());
    EXPECT_EQ(readout->text(), QStringLiteral("4"));

    // A tool turns accessibility on (through the platform's bridge, or by hand where, as offscreen, there
    // is none) and reads the read-out's accessible children: the editor, holding the newest text.
    struct Listening {
        Listening() { QAccessible::setActive(true); }
        ~Listening() { QAccessible::setActive(false); }
    };
    const auto visibleChildren = [this] {
        std::vector<QAccessibleInterface*> children;
        QAccessibleInterface* const own = QAccessible::queryAccessibleInterface(readout);
        for (int i = 0; own != nullptr && i < own->childCount(); ++i) {
            if (!own->child(i)->state().invisible) {
                children.push_back(own->child(i));
            }
        }
        return children;
    };
    {
        const Listening tool;
        readout->showReadout(QStringLiteral("5"));
        EXPECT_TRUE(readout->editorOpen());
        const std::vector<QAccessibleInterface*> seen = visibleChildren();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]->role(), QAccessible::EditableText);
        EXPECT_EQ(seen[0]->text(QAccessible::Name), QStringLiteral("read-out"));
        EXPECT_EQ(seen[0]->text(QAccessible::Value), QStringLiteral("5"));
        readout->showReadout(QStringLiteral("6"));
        EXPECT_EQ(seen[0]->text(QAccessible::Value), QStringLiteral("6"));
    }
    readout->showReadout(QStringLiteral("7"));
    EXPECT_FALSE(readout->editorOpen()) << "the tool has gone";
    EXPECT_TRUE(visibleChildren().empty());
}

// Once the pairs of a figure's neighbouring characters have been laid out, a new figure is put together from
// their glyphs without a layout, and looks exactly like the line edit holding it.
TEST_F(ReadOut, FiguresPutTogetherFromKnownGlyphsLookLikeTheLineEdit) {
    const QString characters = QStringLiteral("0123456789.-E");
    for (const QChar a : characters) {
        for (const QChar b : characters) {
            setBoth(QString(a) + b);
            shown(*readout);
        }
    }
    for (const char* figure : {"99.9899978637695", "1.23456789012346E15", "-1.5", "0", "12.5", "2900",
                               "2899.99", "0.001", "-0.0", "111", "1E-5", "4.7"}) {
        SCOPED_TRACE(figure);
        setBoth(QString::fromLatin1(figure));
        const QImage picture = shown(*readout);
        EXPECT_TRUE(readout->paintedFromGlyphs()) << "laid out anew";
        EXPECT_EQ(picture, shown(*reference)) << "not the line edit's look";
    }
    // A text with a character no figure has is laid out, and still looks like the line edit.
    setBoth(QStringLiteral("12.5 %"));
    EXPECT_EQ(shown(*readout), shown(*reference));
    EXPECT_FALSE(readout->paintedFromGlyphs());
}

// A read-out out of sight keeps its figure and makes the text when it comes into view or its text is asked
// for: the newest figure, as figureText writes it.
TEST_F(ReadOut, AFigureOutOfSightIsShownAndReadWhenItIsWanted) {
    readout->setGeometryWithLabel(8, 200, 153, 21);  // below the window's 120 pixels: folded away
    readout->showFigure(12.5);
    readout->showFigure(2899.990234375);
    EXPECT_EQ(str(readout->text()), "2899.990234375");
    readout->showFigure(0.25);
    readout->setGeometryWithLabel(8, 24, 153, 21);  // unfolded
    reference->setText(QStringLiteral("0.25"));
    shown(*readout);  // coming into view, the text waits for its place to be checked outside the paint
    EXPECT_EQ(shown(*readout), shown(*reference));
    // Kept while out of sight, then the editor opens on it (Tab): it holds the newest figure.
    readout->setGeometryWithLabel(8, 200, 153, 21);
    readout->showFigure(-1.5);
    readout->setGeometryWithLabel(8, 24, 153, 21);
    ASSERT_TRUE(support::pressKey(*window, Qt::Key_Tab));
    ASSERT_TRUE(readout->editorOpen());
    EXPECT_EQ(str(readout->editor()->text()), "-1.5");
}

// Each look the window may take (its own, another palette, disabled, a larger font, another style) is
// drawn anew and by the read-out itself, the path every tick takes: the pixels alone cannot tell, because a
// read-out that cannot draw a look gives the text to its editor, whose pixels are right by design.
TEST_F(ReadOut, DrawsEachNewLookItself) {
    const QString applicationStyle = QApplication::style()->name();
    QPalette colours = window->palette();
    colours.setColor(QPalette::Base, Qt::yellow);
    colours.setColor(QPalette::Text, Qt::blue);
    colours.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
    QFont larger = ui::windowFont();
    larger.setPixelSize(15);
    const struct {
        const char* look;
        std::function<void()> take;
    } looks[] = {
        {"the window's", [] {}},
        {"another palette", [&] { window->setPalette(colours); }},
        {"disabled", [&] { window->setEnabled(false); }},
        {"enabled again", [&] { window->setEnabled(true); }},
        {"a larger font", [&] { window->setFont(larger); }},
        {"another style", [] { QApplication::setStyle(QStringLiteral("Windows")); }},
    };
    QImage previous;
    for (const auto& [look, take] : looks) {
        SCOPED_TRACE(look);
        take();
        setBoth(QStringLiteral("42.5"));
        const QImage picture = shown(*readout);
        EXPECT_FALSE(readout->editorOpen());
        EXPECT_TRUE(readout->paintedItself()) << "the look was left to the editor";
        EXPECT_EQ(picture, shown(*reference)) << "not the line edit's look";
        EXPECT_NE(picture, previous) << "the old look was kept";
        previous = picture;
    }
    QApplication::setStyle(applicationStyle);
}

}  // namespace
