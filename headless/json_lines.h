// --json: one JSON object a line for each sampling, for programs rather than eyes.
//
//   {"sampling":2,"time":1797000000.25,"interval":1,
//    "processors":[{"cpu":0,"online":true,"measured":true,"usage":12.5,"ipc":1.25,"mhz":3400,
//                   "turbo":1,"rate":20.83,"cycles":...,"instructions":...,"tsc":...,
//                   "cycles_total":...,"instructions_total":...,"tsc_total":...,"problem":""}, ...],
//    "all":{...the summary row, without "cpu", "online", "measured" and "problem"...}}
//
// "time" is the wall clock in seconds since 1970; "interval" is in seconds; "usage" and "rate" are percent,
// "mhz" megahertz; a figure without a value (the first sampling, an offline processor) is null. "cycles",
// "instructions" and "tsc" are the interval's differences, the *_total fields the running totals (modulo
// 2^64). Numbers are written with as many digits as it takes to read them back exactly.
#pragma once

#include <string>

#include "measure/processor_figures.h"

namespace headless {

std::string jsonLine(const measure::ProcessorSampling& sampling, double wallSeconds, double intervalSeconds);

// The shortest text that reads back as exactly `value`; "null" for NaN or an infinity.
std::string jsonNumber(double value);
std::string jsonNumber(float value);

}  // namespace headless
