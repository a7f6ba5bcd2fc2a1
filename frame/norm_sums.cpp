/*
 * Reduces a host array of floats to one distance, the flux entry point choosing between two
 * summation loops by norm type.
 */
#include "norm_sums.h"

#include "call.h"

#include <cmath>

namespace frame {

float l1_norm_sum(const float* x, std::size_t count)
{
    float sum = 0.0f;
    for (std::size_t k = 0; k < count; ++k) sum = sum + std::fabs(x[k]);
    return sum;
}

float pair_l2_norm_sum(const float* x, std::size_t N)
{
    float sum = 0.0f;
    for (std::size_t p = 0; p < N; ++p) {
        // With N = 1 and x = {3, 4}, s is 9 + 16 = 25 and 5 is added.
        const float s = (0.0f + x[p] * x[p]) + x[N + p] * x[N + p];
        sum = sum + std::sqrt(s);
    }
    return sum;
}

float scalar_flux_distance(int normType, const float* m, std::size_t N)
{
    float dist = 0.0f;
    if (normType == 1) {
        dist = l1_norm_sum(m, 2 * N);
    } else if (normType == 2) {
        dist = pair_l2_norm_sum(m, N);
    } else {
        FRAME_ASSERT(false);
    }
    return dist;
}

}  // namespace frame
