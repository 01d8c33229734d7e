// The privileged helper's end, noticed as it happens: the helper answers only when asked, so its side of
// the channel becoming readable between requests means it has gone. The window then stops measuring and
// says so; the helper's process is reaped.
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace ui {

class HelperWatch : public QObject {
    Q_OBJECT
  public:
    // Watches the helper of this process, if it has one (kvt-sim has none).
    explicit HelperWatch(QObject* parent = nullptr);

    // What the window says when its helper has gone.
    static constexpr const char* LostText =
        "The privileged helper kvt-helper has ended: the measurement has stopped. Start kvt again to "
        "measure.";

  private:
    void check();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ui
