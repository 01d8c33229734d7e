// Start, Stop and the tick. For now they only move the controls between their idle and measuring states
// and clear the charts; the measurement engine's wiring takes their place.
#include "ui/application.h"
#include "ui/main_window.h"

namespace ui {

void TForm1::BitBtn1Click() {
    guarded([this] {
        setMeasuring(true);
        resetGraph(*PerformanceGraph1);
        resetGraph(*PerformanceGraph2);
        resetGraph(*PerformanceGraph3);
        Timer1->setInterval(TrackBar1->value() * TickIntervalPerUnit);
        Timer1->setEnabled(true);
    });
}

void TForm1::BitBtn2Click() {
    guarded([this] {
        Timer1->setEnabled(false);
        setMeasuring(false);
    });
}

void TForm1::Timer1Timer() {
    guarded([] {});
}

}  // namespace ui
