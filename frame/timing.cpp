/*
 * Reads a monotonic clock in whole milliseconds and reports the time since an earlier reading, in
 * total and per iteration.
 */
#include "timing.h"

#include "console.h"

#include <chrono>

namespace frame {

tick start_clock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void report_timing(tick start, int maxIter)
{
    const tick end = start_clock();
    const float t = static_cast<float>(end - start) / 1000.0f;
    console() << "Total runtime is " << t << "s." << std::endl;
    // 5000 ms over 20000 iterations give t = 5 and x = 0.25.
    const float x = t / static_cast<float>(maxIter) * 1000.0f;
    console() << "This is " << x << "ms per iteration" << std::endl;
}

}  // namespace frame
