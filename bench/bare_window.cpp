// The memory and start-up floor of the whole-program benchmark: a Qt Widgets window with one label and
// nothing else, idle in its event loop.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel label(QStringLiteral("bare Qt window"));
    label.setWindowTitle(QStringLiteral("kvt-bench bare Qt window"));
    label.resize(300, 100);
    label.show();
    return QApplication::exec();
}
