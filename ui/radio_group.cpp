/*
 * Lays out and paints a column of radio buttons inside a group box. addItem makes each button a
 * child of the box and lays the column out again, and resizeEvent does the same whenever the box
 * changes size. paintEvent draws the etched frame and the caption in place of the group box's own
 * drawing. The selection exists only in the buttons' checked states: itemIndex scans them and
 * setItemIndex checks one.
 */
#include "ui/radio_group.h"

#include <QPainter>
#include <QResizeEvent>

namespace ui {

namespace {
constexpr int ItemLeft = 8;
constexpr int CaptionLeft = 8;
constexpr int BottomMargin = 4;
constexpr int ItemHeight = 17;
}  // namespace

TRadioGroup::TRadioGroup(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {}

void TRadioGroup::addItem(const QString& text) {
    auto* item = new QRadioButton(text, this);
    // The name ends in the item's position, taken before push_back, so the third item of a group
    // named G is GItem2.
    item->setObjectName(objectName() + QStringLiteral("Item") + QString::number(items_.size()));
    item->setFocusPolicy(Qt::StrongFocus);
    items_.push_back(item);
    layoutItems();
}

int TRadioGroup::itemIndex() const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->isChecked()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TRadioGroup::setItemIndex(int index) {
    // An index out of range leaves the selection as it was. Checking one sibling radio button
    // unchecks the others through Qt's auto-exclusivity.
    if (index >= 0 && index < static_cast<int>(items_.size())) {
        items_[static_cast<std::size_t>(index)]->setChecked(true);
    }
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    layoutItems();
}

void TRadioGroup::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    const int captionHeight = fontMetrics().height();
    // An etched frame: a dark line with a light one just inside and below it.
    const QRect frame = rect().adjusted(0, captionHeight / 2, -2, -2);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.translated(1, 1));
    if (!title().isEmpty()) {
        const int textWidth = fontMetrics().horizontalAdvance(title());
        const QRect caption(CaptionLeft, 0, textWidth, captionHeight);
        // The caption's box is filled with the background first, so the frame's top line does not
        // show through the text.
        painter.fillRect(caption, palette().color(backgroundRole()));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, title());
    }
}

// The items share the space below the caption evenly, each centred in its share.
void TRadioGroup::layoutItems() {
    if (items_.empty()) {
        return;
    }
    const int count = static_cast<int>(items_.size());
    const int captionSpace = fontMetrics().height() + 2;
    // For example, with height 100, a font height of 13 and three items: captionSpace is 15 and
    // share is (100 - 15 - 4) / 3 = 27. The second item's top is then 15 + 27 + (27 - 17) / 2 =
    // 47.
    const int share = (height() - captionSpace - BottomMargin) / count;
    for (int i = 0; i < count; ++i) {
        const int top = captionSpace + i * share + (share - ItemHeight) / 2;
        items_[static_cast<std::size_t>(i)]->setGeometry(ItemLeft, top, width() - 2 * ItemLeft, ItemHeight);
    }
}

}  // namespace ui
