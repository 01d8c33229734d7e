#include "ui/application.h"

#include <QMessageBox>

#include "platform/message_box.h"

namespace ui {
namespace {

Application* theApplication = nullptr;
int fixedArgc = 1;

// Qt gets the program name only: the program has no command line.
int& programNameOnly(int& argc) {
    fixedArgc = argc > 0 ? 1 : 0;
    return fixedArgc;
}

void showModalBox(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    if ((flags & 0xF0u) == platform::MbIconError) {
        box.setIcon(QMessageBox::Critical);
    }
    box.exec();
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(programNameOnly(argc), argv) {
    theApplication = this;
    platform::setMessageBoxHook(showModalBox);
}

Application::~Application() {
    forms_.clear();
    platform::setMessageBoxHook({});
    theApplication = nullptr;
}

void Application::initialize() {}

// Kept apart from Qt's display name, which the window system would append to every window's caption.
void Application::setTitle(const QString& title) {
    title_ = title;
}

QString Application::title() const {
    return title_;
}

void Application::adoptForm(std::unique_ptr<QWidget> form) {
    // Only the main window ends the loop when it closes; a shown splash window does not keep it going.
    form->setAttribute(Qt::WA_QuitOnClose, forms_.empty());
    forms_.push_back(std::move(form));
}

int Application::run() {
    if (QWidget* main = mainForm()) {
        main->show();
    }
    return exec();
}

void Application::showException(const std::exception& error) {
    if (exceptionBoxOpen_) {
        return;
    }
    struct OpenBox {
        bool& open;
        explicit OpenBox(bool& flag) : open(flag) { open = true; }
        ~OpenBox() { open = false; }
    } box(exceptionBoxOpen_);
    platform::messageBox(error.what(), title().toStdString(), platform::MbOk | platform::MbIconError);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

Application* application() {
    return theApplication;
}

}  // namespace ui
