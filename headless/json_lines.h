// --json: one JSON object a line for each sampling, for programs rather than eyes.
//
//   {"interval":2,"time":1797000000.25,"seconds":1.0002,
//    "processors":[{"cpu":0,"package":0,"core":0,"online":true,"measured":true,"usage":12.5,"ipc":1.25,
//                   "avg_mhz":425,"tsc_mhz":3400,"turbo":1,"rate":20.83,"seconds":1.0002,"cycles":...,
//                   "tsc":...,"cycles_total":...,"instructions_total":...,"tsc_total":...,"problem":null},
//                  ...],
//    "all":{...the summary row, without "cpu", "package", "core", "online", "measured" and "problem"...}}
//
// "interval" numbers the samplings from 1; "time" is the wall clock in seconds since 1970; "seconds" the
// time measured since the previous sampling, and in a processor's object the time its own interval
// lasted (the measured processor is read by the engine's tick, a moment before the others). "package" and
// "core" are the processor's place as the kernel numbers it (null where it does not tell). "usage" and
// "rate" are percent; "avg_mhz" is the processor's average clock over the interval (unhalted cycles a
// microsecond), "tsc_mhz" the time-stamp counter's mean rate (the main window's CPU frequency). A figure
// without a value (the first sampling, an offline processor, a shared interval) is null, and so is
// "problem" while there is none. "cycles", "instructions" and "tsc" are the interval's differences, the
// *_total fields the running totals (modulo 2^64). Each number is the shortest text that reads back to the
// figure as it is kept: single precision for usage, rate and turbo, double otherwise.
#pragma once

#include <string>
#include <vector>

#include "measure/processor_figures.h"
#include "platform/topology.h"

namespace headless {

// `places`: each processor's package and core, indexed by its number (platform::placesByProcessor).
std::string jsonLine(const measure::ProcessorSampling& sampling, double wallSeconds,
                     const std::vector<platform::ProcessorPlace>& places = {});

// The shortest text that reads back as exactly `value`; "null" for NaN or an infinity.
std::string jsonNumber(double value);
std::string jsonNumber(float value);

}  // namespace headless
