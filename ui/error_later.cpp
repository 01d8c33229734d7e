/*
 * Shows a message in the application's exception display once the event loop is next free; a
 * single-shot timer with the application as its context defers it.
 */
#include "ui/error_later.h"

#include <QTimer>
#include <stdexcept>

#include "ui/application.h"

namespace ui {
namespace {

constexpr int RetryMilliseconds = 200;

void showWhenFree(const std::string& message, int delay) {
    Application* app = application();
    if (app == nullptr) {
        return;
    }
    QTimer::singleShot(delay, app, [message] {
        Application* current = application();
        if (current == nullptr) {
            return;
        }
        // showException drops a message while its box is open, so the message waits 200 ms and
        // tries again.
        if (current->exceptionBoxOpen()) {
            showWhenFree(message, RetryMilliseconds);
            return;
        }
        current->showException(std::runtime_error(message));
    });
}

}  // namespace

void showErrorLater(const std::string& message) {
    showWhenFree(message, 0);
}

}  // namespace ui
