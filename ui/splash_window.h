// TForm2, the splash window: a borderless picture above every other window that fades in when shown and
// goes away when clicked.
#pragma once

#include <QWidget>

#include "ui/image_control.h"
#include "ui/timer.h"

namespace ui {

class TForm2 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* parent = nullptr);

    TImage* Image1;
    Timer* Timer1;

    // The opacity value, 0 fully transparent to 255 opaque: the progress of the fade.
    int AlphaBlendValue() const { return alphaBlendValue_; }
    void setAlphaBlendValue(int value);

  public slots:
    void Timer1Timer();
    void FormShow();
    void Image1Click();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    int alphaBlendValue_ = 0;
    bool centred_ = false;
};

extern TForm2* Form2;

}  // namespace ui
