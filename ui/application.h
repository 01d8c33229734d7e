// The application object: title, the modal message box, the forms it owns, the message loop and the
// standard exception display.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ui {

class Application : public QApplication {
    Q_OBJECT
  public:
    // The command line is not interpreted: Qt sees only the program name.
    Application(int& argc, char** argv);
    ~Application() override;

    void initialize();
    void setTitle(const QString& title);
    QString title() const;

    // Creates a window that the application owns until it is destroyed. The first one is the main window:
    // closing it ends the message loop.
    template <class Form>
    Form* createForm() {
        auto form = std::make_unique<Form>();
        Form* raw = form.get();
        adoptForm(std::move(form));
        return raw;
    }
    QWidget* mainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Shows the main window and runs the message loop until it is closed. After an end (below) it shows
    // nothing and returns at once.
    int run();

    // The end of the process that SIGTERM, SIGHUP and SIGINT ask for, the same as closing the main window:
    // open message boxes are dismissed, the main window closes and every message loop returns, so that the
    // normal teardown follows on this thread.
    void end();
    bool ending() const { return ending_; }

    // The standard exception display: the exception's message in a modal error box captioned with the
    // title. While one box is open, further exceptions are not stacked on it.
    void showException(const std::exception& error);
    bool exceptionBoxOpen() const { return exceptionBoxOpen_; }

    // Last-resort net for an exception that escapes an event handler without a guard.
    bool notify(QObject* receiver, QEvent* event) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void adoptForm(std::unique_ptr<QWidget> form);

    std::vector<std::unique_ptr<QWidget>> forms_;
    QString title_;
    bool exceptionBoxOpen_ = false;
    bool ending_ = false;
};

// The one application object, or null when none exists.
Application* application();

// Runs an event handler's body; an exception that escapes it goes to the standard exception display and
// the loop goes on. Qt does not let exceptions cross its event loop, so every handler uses this.
template <class Body>
void guarded(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& error) {
        if (Application* app = application()) {
            app->showException(error);
        }
    } catch (...) {
        if (Application* app = application()) {
            app->showException(std::runtime_error(""));
        }
    }
}

}  // namespace ui
