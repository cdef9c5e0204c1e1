// The result codes of run and condition, which the tracer's events carry
// too (trace.h).
#pragma once

// Result codes of run.
constexpr int kContinue = 1;
constexpr int kStop = 0;
constexpr int kFailure = -1;  // a diagnostic has been printed
constexpr int kHalt = 2;      // an observer halted the run (trace.h)
// Results of condition; it fails with kFailure.
constexpr int kHolds = 1;
constexpr int kDoesNotHold = 0;
