// A read-out's new text, painted by the read-out itself from glyphs kept per character while the edit does
// not hold it: the pixels must be those the edit paints when it holds the text, and the edit must hold the
// newest text whenever someone can select, copy or edit it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/labeled_edit.h"
#include "ui/window_font.h"

namespace {

class ReadOut : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        ui::applyWindowLook(*window);
        window->resize(400, 120);
        // Takes the focus when the window becomes active, as Start does in the main window.
        (new QPushButton(QStringLiteral("Start"), window.get()))->setGeometry(8, 80, 57, 25);
        painting = new ui::TLabeledEdit(QStringLiteral("painting"), window.get());
        painting->place(8, 24, 153, 21);
        holding = new ui::TLabeledEdit(QStringLiteral("holding"), window.get());
        holding->place(184, 24, 153, 21);
        window->show();
    }

    // The read-out painting text itself beside an edit that holds it.
    void expectSamePixels(const QString& text) {
        painting->showReadout(text);
        ASSERT_TRUE(painting->textWaiting()) << text.toStdString();
        holding->QLineEdit::setText(text);
        EXPECT_EQ(painting->grab().toImage(), holding->grab().toImage()) << '"' << text.toStdString() << '"';
    }

    std::unique_ptr<QWidget> window;
    ui::TLabeledEdit* painting = nullptr;
    ui::TLabeledEdit* holding = nullptr;
};

TEST_F(ReadOut, PaintsTheEditsOwnPixels) {
    // Figures as the read-outs show them, and every pair of the characters they are made of: a pair that
    // the layout kerns or joins would come out differently from glyphs placed one after the other.
    const std::vector<QString> figures = {"0",        "7",
                                          "99.99",    "12.5",
                                          "0.001234", "1.125",
                                          "-1.5",     "NAN",
                                          "INF",      "-INF",
                                          "1,5",      "1.23456789012346E15",
                                          "4.1E-5",   "2394.23045678901",
                                          "" /* a read-out emptied */};
    for (const QString& text : figures) {
        expectSamePixels(text);
    }
    const QString characters = QStringLiteral("0123456789.,-+EINAF ");
    for (const QChar a : characters) {
        for (const QChar b : characters) {
            expectSamePixels(QString(a) + b + QStringLiteral("1"));
        }
    }
}

// A new text paints only the part of the line from its first changed glyph: what the window shows must
// still be the whole edit painted afresh, whatever part changed.
TEST_F(ReadOut, TheWindowShowsEachNewTextWhole) {
    const std::vector<QString> texts = {
        "1234.5678", "1234.5679", "1234.6", "1234.6", "99",     "1234.5678", "-1234.5678",        "", "7",
        "17",        "11",        "1.1",    "4.1E-5", "4.1E15", "NAN",       "123456789012345678"};
    for (const QString& text : texts) {
        painting->showReadout(text);
        ASSERT_TRUE(painting->textWaiting()) << text.toStdString();
        QCoreApplication::processEvents();
        const QImage shown = window->screen()
                                 ->grabWindow(window->winId(), painting->x(), painting->y(),
                                              painting->width(), painting->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, painting->grab().toImage().convertToFormat(QImage::Format_RGB32))
            << "after \"" << text.toStdString() << '"';
    }
}

TEST_F(ReadOut, TheEditHoldsTheNewestTextWithTheFocus) {
    painting->showReadout(QStringLiteral("12.5"));
    ASSERT_TRUE(painting->textWaiting());
    EXPECT_EQ(painting->text(), QStringLiteral("12.5"));

    QApplication::setActiveWindow(window.get());
    painting->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(painting->hasFocus());
    EXPECT_FALSE(painting->textWaiting());
    EXPECT_EQ(painting->QLineEdit::text(), QStringLiteral("12.5"));
    painting->selectAll();
    painting->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("12.5"));

    // With the focus, each new text goes to the edit at once; without it, the edit paints it again.
    painting->showReadout(QStringLiteral("13.75"));
    EXPECT_FALSE(painting->textWaiting());
    EXPECT_EQ(painting->QLineEdit::text(), QStringLiteral("13.75"));
    holding->setFocus(Qt::TabFocusReason);
    painting->showReadout(QStringLiteral("14"));
    EXPECT_TRUE(painting->textWaiting());
    EXPECT_EQ(painting->text(), QStringLiteral("14"));
}

TEST_F(ReadOut, TextsItCannotPaintExactlyGoToTheEdit) {
    const std::vector<QString> texts = {
        QString(40, QChar('8')),         // wider than the edit: the edit scrolls it to its cursor
        QString::fromUtf8("1\u066B5"),   // a decimal separator outside ASCII
        QString::fromUtf8("12\u00B5s"),  // a character from a fallback face, or not kept
    };
    for (const QString& text : texts) {
        painting->showReadout(QStringLiteral("1"));
        ASSERT_TRUE(painting->textWaiting());
        painting->showReadout(text);
        EXPECT_FALSE(painting->textWaiting()) << text.toStdString();
        EXPECT_EQ(painting->QLineEdit::text(), text);
        holding->QLineEdit::setText(text);
        EXPECT_EQ(painting->grab().toImage(), holding->grab().toImage()) << text.toStdString();
    }
}

}  // namespace
