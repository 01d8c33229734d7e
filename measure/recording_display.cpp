/*
 * Implements the recording Display. Window steps (graph resets, interval, running, timer) are
 * appended as text to steps in call order. Read-outs, bars and chart points overwrite their slot
 * in fixed arrays, numbered from 1.
 */
#include "measure/recording_display.h"

namespace measure {

void RecordingDisplay::resetGraph(int chart) {
    steps.push_back("resetGraph " + std::to_string(chart));
}

void RecordingDisplay::setTimerInterval(int milliseconds) {
    timerInterval = milliseconds;
    steps.push_back("interval " + std::to_string(milliseconds));
}

void RecordingDisplay::setRunning(bool isRunning) {
    running = isRunning;
    steps.push_back(isRunning ? "running" : "idle");
}

void RecordingDisplay::setTimerEnabled(bool enabled) {
    timerEnabled = enabled;
    steps.push_back(enabled ? "timer on" : "timer off");
}

void RecordingDisplay::setReadout(int readout, const std::string& text) {
    // Slots are numbered from 1, so readout 1 is index 0; at() throws std::out_of_range for 0 or
    // anything past 11.
    readouts.at(static_cast<std::size_t>(readout - 1)) = text;
}

void RecordingDisplay::setBar(int bar, int position) {
    bars.at(static_cast<std::size_t>(bar - 1)) = position;
}

void RecordingDisplay::addChartPoint(int chart, std::uint32_t colour, int value) {
    const auto i = static_cast<std::size_t>(chart - 1);
    chartValues.at(i) = value;
    chartColours.at(i) = colour;
}

}  // namespace measure
