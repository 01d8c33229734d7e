// TLabeledEdit: an edit with its caption label above it. The label is a sibling in the same window, its
// left edge the edit's left edge and its top 16 pixels above the edit's top; it sizes to its text.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>

namespace ui {

class TLabeledEdit : public QLineEdit {
    Q_OBJECT
  public:
    TLabeledEdit(const QString& caption, QWidget* parent);

    // Places the edit and its label.
    void place(int left, int top, int width, int height);

    // Shows a read-out's new text. An edit that lies outside its window (the folded lower block) and does
    // not have the focus keeps the text waiting until it comes into view or takes the focus: laying out a
    // text that nobody sees is most of what a new text costs.
    void showReadout(const QString& text);

    // The newest text: the one shown, or the one waiting while the edit lies outside its window.
    QString text() const { return hasWaiting_ ? waiting_ : QLineEdit::text(); }

    QLabel* EditLabel;

    static constexpr int LabelSpacing = 16;  // label height 13 plus a gap of 3

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    bool outsideWindow() const;
    void showWaiting();

    QString waiting_;
    bool hasWaiting_ = false;
};

// Sizes a label to its text in its own font: the text's width, 13 pixels high.
void sizeLabelToText(QLabel& label);

}  // namespace ui
