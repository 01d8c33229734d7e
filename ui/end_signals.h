// The signals that end a desktop program (SIGTERM at logout or shutdown, SIGHUP when the terminal goes,
// SIGINT on Ctrl+C) brought to the event loop: the handler only writes the signal's number into a pipe
// that the loop watches, so that the normal end runs on the user-interface thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace ui {

class EndSignals : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; the destructor gives the signals their default action back.
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

  signals:
    // Emitted by the event loop once per signal that arrived.
    void received(int signalNumber);

  private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ui
