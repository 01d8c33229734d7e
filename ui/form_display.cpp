/*
 * Forwards the measuring engine's display calls to the main window's controls. Charts, read-outs
 * and bars are numbered from 1 and mapped to the form's numbered widgets; a number out of range
 * throws std::out_of_range with the number in its message.
 */
#include "ui/form_display.h"

#include <QString>
#include <stdexcept>

#include "ui/main_window.h"

namespace ui {

// Charts 1 to 3 are PerformanceGraph1 to 3; chart 0 or 4 throws, for example "no chart 4".
TPerformanceGraph& FormDisplay::graph(int chart) const {
    switch (chart) {
        case 1:
            return *form_.PerformanceGraph1;
        case 2:
            return *form_.PerformanceGraph2;
        case 3:
            return *form_.PerformanceGraph3;
        default:
            throw std::out_of_range("no chart " + std::to_string(chart));
    }
}

void FormDisplay::resetGraph(int chart) {
    // Qualified so that the free function is called: unqualified, the name would find this member,
    // which hides it.
    ui::resetGraph(graph(chart));
}

void FormDisplay::setTimerInterval(int milliseconds) {
    form_.Timer1->setInterval(milliseconds);
}

void FormDisplay::setRunning(bool running) {
    form_.setMeasuring(running);
}

void FormDisplay::setTimerEnabled(bool enabled) {
    form_.Timer1->setEnabled(enabled);
    form_.runTimerSet(enabled);
}

TLabeledEdit& FormDisplay::readout(int number) const {
    TLabeledEdit* const edits[] = {form_.LabeledEdit1,  form_.LabeledEdit2, form_.LabeledEdit3,
                                   form_.LabeledEdit4,  form_.LabeledEdit5, form_.LabeledEdit6,
                                   form_.LabeledEdit7,  form_.LabeledEdit8, form_.LabeledEdit9,
                                   form_.LabeledEdit10, form_.LabeledEdit11};
    if (number < 1 || number > 11) {
        throw std::out_of_range("no read-out " + std::to_string(number));
    }
    // Read-out numbers are 1-based: read-out 11 is edits[10], LabeledEdit11.
    return *edits[number - 1];
}

void FormDisplay::setReadout(int number, const std::string& text) {
    readout(number).showReadout(QString::fromStdString(text));
}

void FormDisplay::setReadoutFigure(int number, double value) {
    readout(number).showFigure(value);
}

void FormDisplay::setBar(int bar, int position) {
    TLevelBar* const bars[] = {form_.ProgressBar1, form_.ProgressBar2, form_.ProgressBar3};
    if (bar < 1 || bar > 3) {
        throw std::out_of_range("no bar " + std::to_string(bar));
    }
    // Bar 1 is ProgressBar1 at bars[0]; bars 0 and 4 throw before the array is indexed.
    bars[bar - 1]->setLevel(position);
}

void FormDisplay::addChartPoint(int chart, std::uint32_t colour, int value) {
    TPerformanceGraph& g = graph(chart);
    g.DataPoint(colour, value);
    g.Update();
}

}  // namespace ui
