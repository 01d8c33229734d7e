// TForm1, the main window. (Skeleton: the controls, folds and handlers are being built.)
#pragma once

#include <QWidget>

namespace ui {

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
};

extern TForm1* Form1;

}  // namespace ui
