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

    QLabel* EditLabel;

    static constexpr int LabelSpacing = 16;  // label height 13 plus a gap of 3
};

// Sizes a label to its text in its own font: the text's width, 13 pixels high.
void sizeLabelToText(QLabel& label);

}  // namespace ui
