/*
 * Builds the splash window around the decoded picture and fades it in. The constructor sizes the
 * window to the picture and makes it transparent. The first non-spontaneous show centres it and
 * starts Timer1, and each tick raises the opacity by one step until it reaches 255. A click closes
 * the window and turns input back on in Form1 when Form1 exists.
 */
#include "ui/splash_window.h"

#include <qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>

#include "ui/application.h"
#include "ui/jpeg_decoder.h"
#include "ui/main_window.h"
#include "ui/splash_picture.h"
#include "ui/window_font.h"

namespace ui {

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      Image1(new TImage(this)),
      Timer1(new Timer(this)) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Form2"));
    applyWindowLook(*this);

    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->move(0, 0);
    Image1->setPicture(decodeJpeg(splashPicture()));
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setEnabled(false);
    // The timer rounds this interval up to its own period, so the fade lasts 255 periods of that
    // timer.
    Timer1->setInterval(2);

    // The window sizes itself to its picture.
    setFixedSize(Image1->size());
    // The window starts fully transparent so that it never appears opaque before the fade begins.
    setAlphaBlendValue(0);

    connect(Timer1, &Timer::timeout, this, &TForm2::Timer1Timer);
    connect(Image1, &TImage::clicked, this, &TForm2::Image1Click);
}

void TForm2::setAlphaBlendValue(int value) {
    // Values outside 0..255 are held to the nearest end before becoming an opacity of value / 255.
    alphaBlendValue_ = std::clamp(value, 0, 255);
    setWindowOpacity(alphaBlendValue_ / 255.0);
    // The X platform queues the opacity property without sending it: the fade would wait for whatever
    // else flushes the connection (input, a repaint), so each step is sent as it is made.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection()) {
        xcb_flush(x11->connection());
    }
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows the window system makes by itself, such as a restore, do not move the window or
    // restart the fade.
    if (event->spontaneous()) {
        return;
    }
    // The window is centred on its screen's available area only at the first show. Later shows
    // keep wherever it is.
    if (!centred_) {
        centred_ = true;
        if (QScreen* screen = this->screen()) {
            move(centredTopLeft(screen->availableGeometry(), size()));
        }
    }
    FormShow();
}

void TForm2::FormShow() {
    guarded([this] {
        setAlphaBlendValue(0);
        Timer1->setEnabled(true);
    });
}

void TForm2::Timer1Timer() {
    guarded([this] {
        // Once the opacity reaches 255 the timer is switched off, which ends the fade.
        if (alphaBlendValue_ == 255) {
            Timer1->setEnabled(false);
        } else {
            setAlphaBlendValue(alphaBlendValue_ + 1);
        }
    });
}

void TForm2::Image1Click() {
    guarded([this] {
        // The window closes first, and input in the main window is re-enabled only when Form1
        // exists.
        close();
        if (Form1 != nullptr) {
            Form1->setInputEnabled(true);
        }
    });
}

}  // namespace ui
