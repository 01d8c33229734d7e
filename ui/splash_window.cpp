#include "ui/splash_window.h"

namespace ui {

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
