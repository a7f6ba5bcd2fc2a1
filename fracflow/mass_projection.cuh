// The mass projection search: the shift theta with which t -> min(rho, max(t - theta, 0))
// leaves the partial density t with total mass, found by bracketing and bisection on the host
// over reductions on the device. The bisection's next midpoints are known before any of them
// is evaluated: a pass evaluates several levels of them in one launch, read back in one copy,
// and the host then takes the decisions the one-at-a-time bisection would take.
#ifndef FRACFLOW_MASS_PROJECTION_CUH
#define FRACFLOW_MASS_PROJECTION_CUH

#include "fracflow/reductions.cuh"
#include "frame/call.h"
#include "frame/cuda_check.h"
#include "frame/geometry.h"
#include "frame/launch.h"

#include <cuda_runtime.h>

#include <cmath>

namespace fracflow {

// The shifts of the latest searches of one density, oldest first, at most ten.
class theta_history {
public:
    static const int capacity = 10;

    int size() const { return size_; }
    float operator[](int k) const { return entries_[(first_ + k) % capacity]; }

    // Appends theta, removing the oldest entry first when there are ten.
    void append(float theta)
    {
        if (size_ == capacity) {
            first_ = (first_ + 1) % capacity;
            --size_;
        }
        entries_[(first_ + size_) % capacity] = theta;
        ++size_;
    }

private:
    float entries_[capacity];
    int first_ = 0;
    int size_ = 0;
};

// What the searches work on: the cells on the device, the reduction launch, and how deep each
// pass of the bisection looks ahead.
struct search_device {
    float* cells;  // search_cells floats: the minimum, the maximum, the captured masses
    float* warps;  // warp_summary_floats(N) floats: the warp summary of the density searched
    int N;
    frame::launch_geometry reductions;  // N/1024 blocks of 1024 threads
    int levels;  // of the bisection per pass, from 1 to max_levels: 2^levels - 1 midpoints

    static const int max_levels = 7;

    // One pass: the captured masses S(x) = sum over the cells of min(rho, max(t - x, 0)) of the
    // batch's shifts and, where asked, the extremes of t, read back in one copy: values[0] the
    // minimum and values[1] the maximum (+-infinity where not asked), values[2 + c] S(x[c]).
    // The warp summary of rho and t, which the passes of a search over them read.
    void summarise(float* rho, float* t) const
    {
        FRAME_LAUNCH(summarise_warps, reductions, 0)(rho, t, N, warps);
    }

    void evaluate(float* rho, float* t, const shift_batch& shifts, bool extremes, float* values) const
    {
        const frame::launch_geometry cells_block = {search_cells, 1};
        FRAME_LAUNCH(reset_search_cells, cells_block, 0)(cells);
        if (extremes) FRAME_LAUNCH(cuda_parallel_minmax, reductions, 0)(t, N, cells + 1, cells);
        if (shifts.count > 0) FRAME_LAUNCH(parallel_sums, reductions, 0)(rho, t, N, shifts, warps, cells + 2);
        frame::check_cuda_status(cudaMemcpy(values, cells, (2 + shifts.count) * sizeof(float),
                                            cudaMemcpyDeviceToHost));
    }
};

// The levels of the bisection a pass evaluates on a grid of N points. A GPU pays a blocking
// copy for every pass, worth about 2^24 point-shifts of reductions on a current device (an
// estimate): the most levels (up to max_levels) whose midpoints times N stay within that, many
// for few points, one or two for many. The CPU flavour pays each shift for the warps that the
// summary leaves to it, and a start of its workers for every pass: on all workers two levels
// were the fastest at n = 64 and 256, one at 128; on one worker one level, 10 % ahead of two
// (bench/fracflow_bench).
inline int search_levels(int N)
{
#if defined(CPU_RUNTIME_STAND_IN)
    static_cast<void>(N);
    return 2;
#else
    int levels = 1;
    while (levels < search_device::max_levels &&
           static_cast<double>((2 << levels) - 1) * static_cast<double>(N) <= 16777216.0) {
        ++levels;
    }
    return levels;
#endif
}

static_assert((1 << search_device::max_levels) + 1 <= shift_batch::capacity,
              "a pass holds the history bracket's two ends and the deepest tree");

struct search_bracket {
    float lo, hi, massLo, massHi;
};

// Appends the midpoints of the bisection's next levels from bracket b, as the bisection forms
// them, breadth first: node 0 halves b; node i's children halve what its step leaves, 2i + 1
// where its mass is above the target (its midpoint becomes the lower end), 2i + 2 where not.
inline void append_midpoints(shift_batch& shifts, search_bracket b, int levels)
{
    const int nodes = (1 << levels) - 1;
    float lo[1 << search_device::max_levels];
    float hi[1 << search_device::max_levels];
    lo[0] = b.lo;
    hi[0] = b.hi;
    for (int i = 0; i < nodes; ++i) {
        const float mid = (hi[i] + lo[i]) / 2.0f;
        shifts.x[shifts.count + i] = mid;
        if (2 * i + 2 < nodes) {
            lo[2 * i + 1] = mid;
            hi[2 * i + 1] = hi[i];
            lo[2 * i + 2] = lo[i];
            hi[2 * i + 2] = mid;
        }
    }
    shifts.count += nodes;
}

// The bisection's steps over the masses of append_midpoints' nodes, while it goes on: mid is
// node 0's midpoint on entry and the next one after each step. Each step narrows b to the half
// that holds the target mass; the bisection goes on while the bracket is wider than a
// millionth of its midpoint and its masses differ by more than 0.001, and while the midpoint
// falls strictly inside the bracket (its ends adjacent floats, no step could narrow it).
// Returns whether it has ended.
inline bool bisect(search_bracket& b, float& mid, float mass, const float* masses, int levels)
{
    int node = 0;
    for (int level = 0; level < levels; ++level) {
        const float at_mid = masses[node];
        const bool above = at_mid > mass;
        if (above) {
            b.lo = mid;
            b.massLo = at_mid;
        } else {
            b.hi = mid;
            b.massHi = at_mid;
        }
        mid = (b.hi + b.lo) / 2.0f;
        const float width = b.hi - b.lo;
        if (!(width > 0.000001f * std::fabs(mid) &&
              static_cast<double>(b.massLo - b.massHi) > 0.001 && b.lo < mid && mid < b.hi)) {
            return true;
        }
        node = 2 * node + (above ? 1 : 2);
    }
    return false;
}

// theta for one density in iteration l: a bracket (from the history once it holds ten shifts
// and warmStart is on, else from the extremes of t), then bisection (bisect) over passes that
// each evaluate the midpoints of its next levels at once. The history bracket lies around the
// mean of the last ten shifts, one and a half mean steps wide; its ends are evaluated in one
// pass with the extremes of t and the midpoints that follow from the bracket. An end that
// misses mass is replaced by the cold one, the lower widened by 1 %. The cold bracket: S(min(t)
// - maxRho) is all of rho, S(max(t)) is 0.
inline float search_shift(const search_device& device, float* rho, float* t, float mass,
                          float maxRho, bool warmStart, theta_history& history)
{
    shift_batch shifts;
    shifts.count = 0;
    float values[2 + shift_batch::capacity];  // the extremes, then a pass's masses
    search_bracket b;
    int first_node = -1;  // where in values the masses of b's midpoints start; -1 while unknown
    device.summarise(rho, t);
    if (warmStart && history.size() == theta_history::capacity) {
        float sum = 0.0f;
        for (int k = 0; k < theta_history::capacity; ++k) sum = sum + history[k];
        const float mean = sum / 10.0f;
        float steps = 0.0f;
        for (int k = 0; k + 1 < theta_history::capacity; ++k) {
            steps = steps + std::fabs(history[k] - history[k + 1]);
        }
        const float spread = (steps / 9.0f) * 1.5f;
        b.lo = mean - spread;
        b.hi = mean + spread;
        shifts.x[0] = b.lo;
        shifts.x[1] = b.hi;
        shifts.count = 2;
        append_midpoints(shifts, b, device.levels);
        device.evaluate(rho, t, shifts, true, values);
        const float at_lo = values[2];
        const float at_hi = values[3];
        if (mass > at_lo) {
            b.hi = b.lo;
            b.massHi = at_lo;
            b.lo = values[0] - maxRho;
            b.lo = b.lo - 0.01f * std::fabs(b.lo);
            b.massLo = mass;
        } else if (mass >= at_hi) {
            b.massLo = at_lo;
            b.massHi = at_hi;
            first_node = 4;
        } else {
            b.massLo = at_lo;
            b.hi = values[1];
            b.massHi = 0.0f;
        }
    } else {
        device.evaluate(rho, t, shifts, true, values);
        b.lo = values[0] - maxRho;
        b.hi = values[1];
        b.massLo = mass;
        b.massHi = 0.0f;
    }
    float mid = (b.hi + b.lo) / 2.0f;
    for (;;) {
        frame::stop_if_interrupted();
        if (first_node < 0) {
            shifts.count = 0;
            append_midpoints(shifts, b, device.levels);
            device.evaluate(rho, t, shifts, false, values);
            first_node = 2;
        }
        if (bisect(b, mid, mass, values + first_node, device.levels)) break;
        first_node = -1;
    }
    if (warmStart) history.append(mid);
    return mid;
}

}  // namespace fracflow

#endif
