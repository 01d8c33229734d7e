// Start and Stop of a measurement run.
#include <cstring>

#include "contract/helper_protocol.h"
#include "measure/engine.h"
#include "measure/extended.h"

namespace measure {
namespace {

// The calibration's scratch buffer. Static, and touched once before the first time-stamp read, so the
// measured rate is that of the fill and not of the first page faults.
unsigned char calibrationBuffer[CalibrationBytes];

// Tells the compiler the buffer may be read here, so the fill is neither removed nor moved.
inline void keepFill() {
    __asm__ __volatile__("" : : "r"(calibrationBuffer) : "memory");
}

void calibrate(MeasurementState& state, Processor& processor) {
    static bool touched = false;
    if (!touched) {
        std::memset(calibrationBuffer, 0, sizeof calibrationBuffer);
        keepFill();
        touched = true;
    }
    state.calibrationStart = processor.readTsc();
    std::memset(calibrationBuffer, 0xFF, sizeof calibrationBuffer);
    keepFill();
    state.calibrationEnd = processor.readTsc();
    state.calibrationTicks = state.calibrationEnd - state.calibrationStart;
    state.fillRate = static_cast<double>(divide(exact(CalibrationBytes), exact(state.calibrationTicks)));
}

}  // namespace

void start(MeasurementState& state, const StartOptions& options, Processor& processor, Display& display) {
    clearRun(state);
    display.resetGraph(1);
    display.resetGraph(2);
    display.resetGraph(3);
    display.setTimerInterval(options.position * MillisecondsPerPosition);
    display.setRunning(true);
    if (!(state.lifetimeTicks >= 1.5)) {
        calibrate(state, processor);
    }
    // A counter whose event select was not written counts nothing of ours: the run does not start, and
    // what may have been armed is disarmed again.
    const std::uint32_t cycles = eventSelectWord(EventUnhaltedCycles, options.userMode, options.osMode);
    const std::uint32_t instructions =
        eventSelectWord(EventInstructionsRetired, options.userMode, options.osMode);
    bool armed = false;
    try {
        armed = processor.writeMsr(contract::IA32_PERFEVTSEL0, cycles) != 0 &&
                processor.writeMsr(contract::IA32_PERFEVTSEL1, instructions) != 0;
    } catch (...) {
        // A refusal that says why (the kernel's, for its events) leaves the same way, with its reason.
        processor.writeMsr(contract::IA32_PERFEVTSEL0, 0);
        processor.writeMsr(contract::IA32_PERFEVTSEL1, 0);
        display.setRunning(false);
        throw;
    }
    if (!armed) {
        processor.writeMsr(contract::IA32_PERFEVTSEL0, 0);
        processor.writeMsr(contract::IA32_PERFEVTSEL1, 0);
        display.setRunning(false);
        throw RegisterWriteFailed();
    }
    display.setTimerEnabled(true);
}

void stop(MeasurementState& state, Processor& processor, Display& display) {
    display.setTimerEnabled(false);
    display.setRunning(false);
    // Each event select is cleared before its counter, so the counter is idle when it is zeroed. Every
    // step runs even when one fails; a failure is reported after them.
    bool written = processor.writeMsr(contract::IA32_PERFEVTSEL0, 0) != 0;
    written = processor.writeMsr(contract::IA32_PMC0, 0) != 0 && written;
    written = processor.writeMsr(contract::IA32_PERFEVTSEL1, 0) != 0 && written;
    written = processor.writeMsr(contract::IA32_PMC1, 0) != 0 && written;
    clearRun(state);
    if (!written) {
        throw RegisterWriteFailed();
    }
}

}  // namespace measure
