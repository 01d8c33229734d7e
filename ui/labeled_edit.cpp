#include "ui/labeled_edit.h"

#include <QFontMetricsF>
#include <cmath>

#include "ui/panel_cache_style.h"

namespace ui {

namespace {
constexpr int LabelHeight = 13;
}

void sizeLabelToText(QLabel& label) {
    const QFontMetricsF metrics(label.font());
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(label.text())));
    label.resize(width, LabelHeight);
}

TLabeledEdit::TLabeledEdit(const QString& caption, QWidget* parent)
    : QLineEdit(parent), EditLabel(new QLabel(caption, parent)) {
    if (PanelCacheStyle* style = PanelCacheStyle::forApplication()) {
        setStyle(style);
    }
}

void TLabeledEdit::place(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    sizeLabelToText(*EditLabel);
    EditLabel->move(left, top - LabelSpacing);
}

}  // namespace ui
