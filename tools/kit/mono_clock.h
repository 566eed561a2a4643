// The monotonic clock the players measure real time with: CLOCK_MONOTONIC in
// milliseconds, with fractions. It never jumps, pauses or scales.
#ifndef SUBOUT_KIT_MONO_CLOCK_H
#define SUBOUT_KIT_MONO_CLOCK_H

namespace kit {

// Any thread, also a signal handler (clock_gettime is async-signal-safe).
double MonoMs();

}  // namespace kit

#endif
