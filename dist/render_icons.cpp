// Writes the application's icon into an icon-theme tree: OUT/SIZExSIZE/apps/NAME.png for every size the
// window's icon has. Run by the build; the images are the window's own (ui/app_icon.cpp).
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

#include "ui/app_icon.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvt_render_icons OUT NAME\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int size : ui::ApplicationIconSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !ui::applicationIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "kvt_render_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
