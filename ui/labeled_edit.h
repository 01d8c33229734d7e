// TLabeledEdit: an edit with its caption label above it. The label is a sibling in the same window, its
// left edge the edit's left edge and its top 16 pixels above the edit's top; it sizes to its text.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>

#include "ui/readout_glyphs.h"

namespace ui {

class TLabeledEdit : public QLineEdit {
    Q_OBJECT
  public:
    TLabeledEdit(const QString& caption, QWidget* parent);
    ~TLabeledEdit() override;

    // Places the edit and its label.
    void place(int left, int top, int width, int height);

    // Shows a read-out's new text. While the edit does not have the focus and nobody reads its text through
    // the accessibility interface, it paints the text itself from glyphs kept per character and keeps it
    // waiting: the edit takes it (to lay it out, select, copy and edit it) when it takes the focus. Laying
    // out a new text on every tick was most of what a read-out cost. A text the kept glyphs cannot paint
    // exactly, or too wide to show whole, goes to the edit at once.
    void showReadout(const QString& text);

    // The newest text: the one the edit holds, or the one it paints while that waits.
    QString text() const { return hasWaiting_ ? waiting_ : QLineEdit::text(); }
    // True while the edit paints a text it does not hold yet.
    bool textWaiting() const { return hasWaiting_; }

    QLabel* EditLabel;

    static constexpr int LabelSpacing = 16;  // label height 13 plus a gap of 3

  protected:
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    struct TextPlace {
        QRect clip;      // the edit's text area
        QPoint topLeft;  // where its text line starts
        bool exact = false;
    };
    // The edit's text area and its line in it, for the current size, style, font and alignment.
    struct LineFrame {
        bool valid = false;
        QSize size;
        Qt::Alignment align;
        QMargins margins;
        QRect clip;
        QRect line;
        int ascentShift = 0;
        int inkReach = 0;  // how far left of its position a glyph may ink a pixel
    };
    const LineFrame& lineFrame() const;
    // Where the edit places a line of text, and whether that placing is exact for it.
    TextPlace textPlace(const ReadoutGlyphs::Line& line) const;
    bool layOutWaiting(const QString& text, ReadoutGlyphs::Line& line);
    // The part of the edit whose pixels differ between two lines of text.
    QRect changedArea(const ReadoutGlyphs::Line& before, const ReadoutGlyphs::Line& after) const;
    bool outsideWindow() const;
    void takeWaiting();

    QString waiting_;
    bool hasWaiting_ = false;
    std::shared_ptr<ReadoutGlyphs> glyphs_;  // for the edit's font; found on first use
    mutable LineFrame frame_;
    ReadoutGlyphs::Line line_;  // the waiting text's glyphs
};

// Sizes a label to its text in its own font: the text's width, 13 pixels high.
void sizeLabelToText(QLabel& label);

}  // namespace ui
