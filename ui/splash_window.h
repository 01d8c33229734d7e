// TForm2, the splash window. (Skeleton: the picture and the fade are being built.)
#pragma once

#include <QWidget>

namespace ui {

class TForm2 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* parent = nullptr);
};

extern TForm2* Form2;

}  // namespace ui
