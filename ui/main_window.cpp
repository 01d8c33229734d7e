#include "ui/main_window.h"

namespace ui {

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent) {}

}  // namespace ui
