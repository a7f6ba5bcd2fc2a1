#ifndef FRAME_TIMING_H
#define FRAME_TIMING_H

namespace frame {

// Wall-clock milliseconds: clock() counts processor time on some platforms, not elapsed time.
typedef long long tick;

tick start_clock();

// Prints "Total runtime is <t>s." and "This is <t/maxIter*1000>ms per iteration", t in seconds
// since start, in float.
void report_timing(tick start, int maxIter);

}  // namespace frame

#endif
