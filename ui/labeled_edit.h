// TLabeledEdit: a read-out with its caption label above it. The label is a sibling in the same window, its
// left edge the read-out's left edge and its top 16 pixels above the read-out's top; it sizes to its text.
//
// A read-out shows a new text on every tick. It draws that text itself: the line edit's panel, drawn by the
// style once per look, and the text with Qt's own text drawing, so every font setting is honoured. Whenever
// someone may read, select, edit, drop on or ask about the text, a real line edit (the editor) takes its
// place with the newest text, the way an item view hands a cell to an editor; when the editor has done, its
// text is the read-out's until the next tick. The editor also shows every text the read-out cannot place
// exactly as it would (too wide or too high for the line, another alignment or direction, a style that
// places it elsewhere), so the read-out looks the same with or without its editor.
#pragma once

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QWidget>

class QPainter;
class QStyle;

namespace ui {

// The read-out's editor: a plain line edit that lends the read-out its style option.
class ReadoutEditor : public QLineEdit {
    Q_OBJECT
  public:
    using QLineEdit::initStyleOption;
    using QLineEdit::QLineEdit;
};

class TLabeledEdit : public QWidget, private QAccessible::ActivationObserver {
    Q_OBJECT
  public:
    TLabeledEdit(const QString& caption, QWidget* parent);
    ~TLabeledEdit() override;

    // Gives the read-out its geometry and puts its label above it.
    void setGeometryWithLabel(int left, int top, int width, int height);

    // Shows a read-out's new text: the read-out repaints its text line, or the editor takes the text when
    // it is open.
    void showReadout(const QString& text);

    // The newest text: the editor's while it is open, else the read-out's.
    QString text() const;

    // The editor, open (visible) or not.
    ReadoutEditor* editor() const { return editor_; }
    bool editorOpen() const { return editor_->isVisible(); }

    // Whether the last paint drew the read-out itself, panel and text, rather than leaving the text to the
    // editor or to a later paint. The editor's pixels are the read-out's by design, so a look the read-out
    // wrongly leaves to its editor shows only here.
    bool paintedItself() const { return paintedItself_; }

    QLabel* EditLabel;

    static constexpr int LabelSpacing = 16;  // label height 13 plus a gap of 3

  protected:
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The panel as the style draws it, for one size, pixel density, state, palette and style.
    struct Panel {
        QSize size;
        qreal pixelRatio = 0;
        int state = 0;
        qint64 palette = 0;
        const QStyle* style = nullptr;
        QPixmap picture;
    };
    // Where the text line lies, for one size, pixel density, style and font (a new font clears it).
    struct TextPlace {
        bool valid = false;
        QSize size;
        qreal pixelRatio = 0;
        const QStyle* style = nullptr;
        QRect clip;      // the text area
        QPoint topLeft;  // where the text line starts
        int lineWidth = 0;
        int lineHeight = 0;
        int ascent = 0;                 // the font's
        int probeHeight = 0;            // the height of the probe's ink, as the editor measures a text
        bool placesLikeEditor = false;  // the editor paints a text at topLeft too
    };
    bool outOfSight() const;

    // The read-out's own drawing (labeled_edit_painting.cpp).
    QStyleOptionFrame panelOption() const;
    const QPixmap& panel();
    void layOut(QTextLayout& layout, const QString& text) const;
    void drawText(QPainter& painter, const QTextLayout& text) const;

    // The text's place (labeled_edit_text_place.cpp).
    bool textPlaceCurrent() const;
    // The text's place, checked against the editor when it is new: never while the read-out paints.
    const TextPlace& textPlace();
    bool placesLikeEditor();
    // True when the read-out draws `text` exactly where and as the editor would.
    bool drawsItself(const QString& text);

    // The hand-over to the editor (labeled_edit_editor.cpp).
    void accessibilityActiveChanged(bool active) override;
    // True while the editor has the focus, or keeps it for when its window is in front again.
    bool editorHeld() const;
    // Opens the editor when someone needs it or the read-out cannot draw the text, closes it otherwise.
    void reconsiderEditor();
    void reconsiderLater();
    void openEditor();
    void closeEditor();
    void forwardToEditor(QEvent* event);

    ReadoutEditor* editor_;
    // A line edit never shown, as the editor looks without the focus: it lends the read-out its panel's
    // style option and shows where it places a text.
    ReadoutEditor* model_;
    QString text_;
    QTextLayout layout_;  // text_ laid out, unless stale
    bool layoutStale_ = true;
    Panel panel_;
    TextPlace textPlace_;
    bool dragging_ = false;
    bool assistiveToolListening_ = false;
    bool forwarding_ = false;
    bool paintedItself_ = false;
    const QTextLayout* probe_ = nullptr;  // painted instead of the text while the look is checked
};

// Sizes a label to its text in its own font: the text's width, 13 pixels high.
void sizeLabelToText(QLabel& label);

}  // namespace ui
