// The floors of the benchmarks. Without arguments, the memory and start-up floor of the whole-program
// benchmark: a Qt Widgets window with one label and nothing else, idle in its event loop. With
// --repaint-every-second, the floor of a window that shows a new figure once a second: a QTimer asks for
// an update of one small rectangle, and the paint draws a number in it, through the same raster backing
// store, flush and event loop as any Qt window.
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

class Ticking final : public QWidget {
  public:
    Ticking() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        timer_.setInterval(1000);
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++count_;
            update(figure_);
        });
        timer_.start();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        painter.drawText(figure_, Qt::AlignRight | Qt::AlignVCenter, QString::number(count_));
    }

  private:
    QTimer timer_;
    QRect figure_{10, 10, 60, 20};
    int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool ticking =
        argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--repaint-every-second");
    QLabel label(QStringLiteral("bare Qt window"));
    Ticking window;
    QWidget& shown = ticking ? static_cast<QWidget&>(window) : label;
    shown.setWindowTitle(QStringLiteral("kvt-bench bare Qt window"));
    shown.resize(300, 100);
    shown.show();
    return QApplication::exec();
}
