// The signals that end a desktop program (SIGTERM at logout or shutdown, SIGHUP when the terminal goes,
// SIGINT on Ctrl+C) brought to the event loop: the handler only writes the signal's number into a pipe
// that the loop watches, so that the normal end runs on the user-interface thread.
//
// The handler is installed first thing in main(), long before there is an event loop: a signal that comes
// early waits in the pipe and ends the program the same way once the loop watches it. From then on the
// default action never comes back: a second signal, however soon, is one more byte in the pipe, and after
// the watcher is gone the signals are ignored until the process has finished.
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace ui {

// Installs the handler and the pipe (once; no Qt needed) and unblocks the end signals, so that one that
// was sent before the process started (inherited as pending) is delivered now. Should the pipe not be
// created, nothing is installed, and EndSignals reports it.
void catchEndSignals();

// Before the process execs another program that waits for the end signals itself: blocks them (a blocked
// signal stays pending across exec) and makes each one caught but not yet delivered pending again.
void holdEndSignals();

class EndSignals : public QObject {
    Q_OBJECT
  public:
    // Watches the pipe; catches the signals first if main() has not.
    explicit EndSignals(QObject* parent = nullptr);
    // The signals are ignored from now on: the process is ending.
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // Emits `received` for every signal that has arrived and not yet been delivered.
    void deliverPending();

  signals:
    // Emitted by the event loop once per signal that arrived.
    void received(int signalNumber);

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ui
