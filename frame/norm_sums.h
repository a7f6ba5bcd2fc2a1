// The distance of a scalar solver, summed on the host in float, one term at a time from 0 in
// ascending index order.
#ifndef FRAME_NORM_SUMS_H
#define FRAME_NORM_SUMS_H

#include <cstddef>

namespace frame {

// Sum of |x[k]| over k < count.
float l1_norm_sum(const float* x, std::size_t count);

// Sum over p < N of the length of (x[p], x[N + p]), the square formed as (0 + a*a) + b*b.
float pair_l2_norm_sum(const float* x, std::size_t N);

// The distance of a two-component flux m of N points: its l1 sum for normType 1, its l2 sum
// for normType 2; any other normType fails the internal assertion "false".
float scalar_flux_distance(int normType, const float* m, std::size_t N);

}  // namespace frame

#endif
