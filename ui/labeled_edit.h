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
//
// A figure is a handful of characters from a small set. Each text laid out teaches the read-out where the
// layout put each of its glyphs after its neighbour; a new figure made only of neighbours already met is
// put together from those places and drawn as a glyph run, with the same face, glyphs and positions the
// layout would give it, so the pixels are the same and nothing is shaped again.
#pragma once

#include <QAccessible>
#include <QGlyphRun>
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
#include <array>
#include <string>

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
    // Shows a figure as its text. A read-out out of sight (in the folded part of the window) keeps the
    // figure and makes its text only when it comes into view or someone asks for its text.
    void showFigure(double value);

    // The newest text: the editor's while it is open, else the read-out's.
    QString text() const;

    // The editor, open (visible) or not.
    ReadoutEditor* editor() const { return editor_; }
    bool editorOpen() const { return editor_->isVisible(); }

    // Whether the last paint drew the read-out itself, panel and text, rather than leaving the text to the
    // editor or to a later paint. The editor's pixels are the read-out's by design, so a look the read-out
    // wrongly leaves to its editor shows only here.
    bool paintedItself() const { return paintedItself_; }
    // Whether the last paint drew the text from glyphs put together without a layout.
    bool paintedFromGlyphs() const { return paintedFromGlyphs_; }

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
    // Where the layout put the glyphs of a figure's characters, for one font, pixel density and style.
    static constexpr const char* FigureProbe = "0.123456789E-+NAIF,";  // every character a figure has
    static constexpr int FigureCharacters = 19;
    static_assert(std::char_traits<char>::length(FigureProbe) == FigureCharacters);
    static int figureIndex(QChar c);  // in FigureProbe; -1 for any other
    struct FigureGlyphs {
        bool known = false;  // a face and baseline have been learnt
        bool broken =
            false;  // a layout placed glyphs otherwise than their neighbours said: none are put together
        QGlyphRun model;  // the face and flags of the runs put together
        qreal baseline = 0;
        qreal ascent = 0;  // the line's
        std::array<quint32, FigureCharacters> glyph{};
        std::array<bool, FigureCharacters> glyphKnown{};
        std::array<qreal, FigureCharacters> lastAdvance{};  // negative: not met as a text's last character
        // From one character's glyph to the next's: negative where the pair has not been met.
        std::array<qreal, FigureCharacters * FigureCharacters> step{};
    };
    bool outOfSight() const;
    static bool isFigure(const QString& text);

    // The read-out's own drawing (labeled_edit_painting.cpp).
    QStyleOptionFrame panelOption() const;
    const QPixmap& panel();
    void layOut(QTextLayout& layout, const QString& text) const;
    void prepareText(QPainter& painter) const;  // the text's pen and clip
    void drawText(QPainter& painter, const QTextLayout& text) const;

    // A text made ready to draw (labeled_edit_glyphs.cpp): put together from known glyphs, or laid out
    // (and learnt from).
    void shape(const QString& text);
    bool putTogether(const QString& text);
    void learnFrom(const QTextLayout& layout);
    void forgetGlyphs();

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
    // Makes the text of a figure kept out of sight.
    void textFromFigure() const;

    mutable QString text_;
    mutable bool figureKept_ = false;
    double keptFigure_ = 0;
    QTextLayout layout_;  // the shaped text laid out, unless it was put together
    QGlyphRun run_;       // the shaped text put together
    bool shapedFromGlyphs_ = false;
    QString shaped_;  // the text shaped last, one way or the other
    bool shapedStale_ = true;
    bool shapedLine_ = false;  // the shaped text has a line (an empty layout may not)
    qreal shapedWidth_ = 0;
    qreal shapedAscent_ = 0;
    FigureGlyphs figures_;
    QList<quint32> glyphs_;  // kept between texts, so that putting one together allocates nothing
    QList<QPointF> positions_;
    Panel panel_;
    TextPlace textPlace_;
    bool dragging_ = false;
    bool assistiveToolListening_ = false;
    bool forwarding_ = false;
    bool paintedItself_ = false;
    bool paintedFromGlyphs_ = false;
    const QTextLayout* probe_ = nullptr;  // painted instead of the text while the look is checked
};

// Sizes a label to its text in its own font: the text's width, 13 pixels high.
void sizeLabelToText(QLabel& label);

}  // namespace ui
