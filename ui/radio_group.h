// TRadioGroup: a framed group of radio buttons in one column, one of them selected. The frame's top line
// runs through the middle of the caption, so controls placed over the group sit inside the frame.
#pragma once

#include <QGroupBox>
#include <QRadioButton>
#include <QString>
#include <vector>

namespace ui {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    TRadioGroup(const QString& caption, QWidget* parent);

    void addItem(const QString& text);
    const std::vector<QRadioButton*>& items() const { return items_; }
    // The selected item, or -1 when none is.
    int itemIndex() const;
    void setItemIndex(int index);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void layoutItems();

    std::vector<QRadioButton*> items_;
};

}  // namespace ui
