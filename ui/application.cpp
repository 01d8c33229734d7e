#include "ui/application.h"

#include <QClipboard>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>

#include "measure/figure_text.h"
#include "platform/message_box.h"
#include "ui/end_signals.h"

namespace ui {
namespace {

Application* theApplication = nullptr;
int fixedArgc = 1;

// Qt gets the program name only: the program has no command line.
int& programNameOnly(int& argc) {
    fixedArgc = argc > 0 ? 1 : 0;
    return fixedArgc;
}

// A modal box that, like the message boxes of the desktop the program comes from, copies its caption and
// text to the clipboard on Ctrl+C.
class ModalBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            const QString rule = QStringLiteral("---------------------------\n");
            QApplication::clipboard()->setText(rule + windowTitle() + "\n" + rule + text() + "\n" + rule +
                                               "OK\n" + rule);
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

void showModalBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (theApplication != nullptr && theApplication->ending()) {
        return;  // the process is ending: nobody is left to answer a box
    }
    ModalBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                 QMessageBox::Ok);
    // The forms do not end the loop when closed (only the main window does, through the event filter), so
    // a box would count as the last window: closing it must not end the program.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    if ((flags & 0xF0u) == platform::MbIconError) {
        box.setIcon(QMessageBox::Critical);
    }
    // Only the main window's close ends the program: closing a box over it (the only other window that
    // could count as the last one) must not.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.exec();
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(programNameOnly(argc), argv) {
    theApplication = this;
    platform::setMessageBoxHook(showModalBox);
    auto* endSignals = new EndSignals(this);
    connect(endSignals, &EndSignals::received, this, [this](int) { end(); });
    // A signal that came before the application object existed ends the start-up before it shows anything.
    endSignals->deliverPending();
}

Application::~Application() {
    forms_.clear();
    platform::setMessageBoxHook({});
    theApplication = nullptr;
}

// The figures take their decimal separator from the user's regional settings, read once here: the
// application object has set the C library's locale from the environment by now.
void Application::initialize() {
    measure::useLocaleDecimalSeparator();
}

// Kept apart from Qt's display name, which the window system would append to every window's caption.
void Application::setTitle(const QString& title) {
    title_ = title;
}

QString Application::title() const {
    return title_;
}

void Application::adoptForm(std::unique_ptr<QWidget> form) {
    // Only the main window ends the loop when it closes; a shown splash window does not keep it going.
    form->setAttribute(Qt::WA_QuitOnClose, false);
    if (forms_.empty()) {
        form->installEventFilter(this);
    }
    forms_.push_back(std::move(form));
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainForm() && event->type() == QEvent::Close) {
        quit();  // the loop returns once the close has been handled
    }
    return QApplication::eventFilter(watched, event);
}

int Application::run() {
    if (ending_) {
        return 0;
    }
    if (QWidget* main = mainForm()) {
        main->show();
    }
    return exec();
}

void Application::end() {
    ending_ = true;
    // A box may be open before the message loop runs (the start-up's own boxes): quit() alone would not
    // end its loop.
    for (QWidget* widget : topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
            dialog->done(QDialog::Rejected);
        }
    }
    if (QWidget* main = mainForm(); main != nullptr && main->isVisible()) {
        main->close();
    }
    quit();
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
