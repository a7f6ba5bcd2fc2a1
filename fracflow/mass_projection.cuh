// The mass projection search: the shift theta with which t -> min(rho, max(t - theta, 0))
// leaves the partial density t with total mass, found by bracketing and bisection on the host
// over reductions on the device. The bisection's next midpoints are known before any of them
// is evaluated: a pass evaluates several levels of them in one launch, read back in one copy,
// and the host then takes the decisions the one-at-a-time bisection would take. The searches of
// both densities, which do not depend on each other, go side by side: one launch and one copy
// serve a pass of each.
#ifndef FRACFLOW_MASS_PROJECTION_CUH
#define FRACFLOW_MASS_PROJECTION_CUH

#include "fracflow/reductions.cuh"
#include "frame/call.h"
#include "frame/cuda_check.h"
#include "frame/geometry.h"
#include "frame/launch.h"

#include <cuda_runtime.h>
#if defined(CPU_RUNTIME_STAND_IN)
#include <cpu_runtime/control.h>
#endif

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
// pass of the bisection looks ahead. The densities searched side by side lie one after the
// other in memory, N floats each, and so do their partial densities; each has cells and a warp
// summary of its own, the second's after the first's.
struct search_device {
    float* cells;  // search_cells floats per density: the minimum, the maximum, the captured masses
    float* warps;  // warp_summary_floats(N) floats per density: the warp summary of the density searched
    int N;
    frame::launch_geometry reductions;  // N/1024 blocks of 1024 threads: one density's
    int levels;  // of the bisection per pass, from 1 to max_levels: 2^levels - 1 midpoints

    static const int max_levels = 7;

    // The reduction launch over that many densities.
    frame::launch_geometry over(int densities) const
    {
        const frame::launch_geometry geometry = {reductions.threads_per_block, densities * reductions.num_blocks};
        return geometry;
    }

    // The warp summaries of rho and t of the densities, which the passes of their searches read.
    void summarise(float* rho, float* t, int densities) const
    {
        FRAME_LAUNCH(summarise_warps, over(densities), 0)(rho, t, N, warps);
    }

    // One pass over the densities from first on: the captured masses
    // S(x) = sum over the cells of min(rho, max(t - x, 0)) of each one's batch of shifts and,
    // where asked, the extremes of its t, read back in one copy. Density first + d's values
    // start at values[d * search_cells]: the minimum and the maximum (+-infinity where not
    // asked), then S(x[c]) at 2 + c.
    void evaluate(float* rho, float* t, const shift_batches& batches, int first, int densities,
                  bool extremes, float* values) const
    {
        const std::size_t offset = static_cast<std::size_t>(first) * static_cast<std::size_t>(N);
        float* const own_cells = cells + first * search_cells;
        shift_batches own;
        int shifts = 0;
        for (int d = 0; d < most_fields; ++d) {
            if (d < densities) own.of[d] = batches.of[first + d];
            else own.of[d].count = 0;
            shifts += own.of[d].count;
        }
        const frame::launch_geometry cells_block = {densities * search_cells, 1};
        FRAME_LAUNCH(reset_search_cells, cells_block, 0)(own_cells);
        if (extremes) FRAME_LAUNCH(cuda_parallel_minmax, over(densities), 0)(t + offset, N, own_cells + 1, own_cells);
        if (shifts > 0) {
            FRAME_LAUNCH(parallel_sums, over(densities), 0)
            (rho + offset, t + offset, N, own, warps + first * warp_summary_floats(N), own_cells + 2);
        }
        const int last = densities - 1;
        frame::check_cuda_status(cudaMemcpy(values, own_cells,
                                            (last * search_cells + 2 + own.of[last].count) * sizeof(float),
                                            cudaMemcpyDeviceToHost));
    }
};

// The levels of the bisection a pass evaluates on a grid of N points. A GPU pays a blocking
// copy for every pass, worth about 2^24 point-shifts of reductions on a current device (an
// estimate): the most levels (up to max_levels) whose midpoints times N stay within that, many
// for few points, one or two for many. The CPU flavour pays each shift for the warps that the
// summary leaves to it, and a round through its workers for every pass, which costs more the
// more of them take part: with both densities' passes in one round, two levels were the
// fastest on one to four workers at n = 64 to 256, three on fifteen, and on eight either by
// turns (bench/fracflow_bench).
inline int search_levels(int N)
{
#if defined(CPU_RUNTIME_STAND_IN)
    static_cast<void>(N);
    return cpu_runtime::worker_count() >= 8 ? 3 : 2;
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

// One density's search for theta in iteration l, a pass at a time: a bracket (from the history
// once it holds ten shifts and warmStart is on, else from the extremes of t), then bisection
// (bisect) over passes that each evaluate the midpoints of its next levels at once. The history
// bracket lies around the mean of the last ten shifts, one and a half mean steps wide; its ends
// are evaluated in the first pass with the extremes of t and the midpoints that follow from the
// bracket. An end that misses mass is replaced by the cold one, the lower widened by 1 %. The
// cold bracket: S(min(t) - maxRho) is all of rho, S(max(t)) is 0.
class shift_search {
public:
    shift_search(float mass, float maxRho, bool warmStart, theta_history& history, int levels)
        : mass_(mass), maxRho_(maxRho), warmStart_(warmStart), history_(history), levels_(levels),
          from_history_(warmStart && history.size() == theta_history::capacity)
    {
    }

    // The first pass's shifts, which is evaluated with the extremes of t: the history
    // bracket's ends and midpoints, or none.
    void first_pass(shift_batch& shifts)
    {
        shifts.count = 0;
        if (!from_history_) return;
        float sum = 0.0f;
        for (int k = 0; k < theta_history::capacity; ++k) sum = sum + history_[k];
        const float mean = sum / 10.0f;
        float steps = 0.0f;
        for (int k = 0; k + 1 < theta_history::capacity; ++k) {
            steps = steps + std::fabs(history_[k] - history_[k + 1]);
        }
        const float spread = (steps / 9.0f) * 1.5f;
        b_.lo = mean - spread;
        b_.hi = mean + spread;
        shifts.x[0] = b_.lo;
        shifts.x[1] = b_.hi;
        shifts.count = 2;
        append_midpoints(shifts, b_, levels_);
    }

    // Takes the values of the latest pass (the extremes, then the masses of its shifts); whether
    // the search has ended, and if not, the next pass's shifts.
    bool take(const float* values, shift_batch& next)
    {
        int first_node = 2;  // where in values the masses of the bracket's midpoints start
        if (first_pass_) {
            first_pass_ = false;
            first_node = -1;
            if (!from_history_) {
                b_.lo = values[0] - maxRho_;
                b_.hi = values[1];
                b_.massLo = mass_;
                b_.massHi = 0.0f;
            } else {
                const float at_lo = values[2];
                const float at_hi = values[3];
                if (mass_ > at_lo) {
                    b_.hi = b_.lo;
                    b_.massHi = at_lo;
                    b_.lo = values[0] - maxRho_;
                    b_.lo = b_.lo - 0.01f * std::fabs(b_.lo);
                    b_.massLo = mass_;
                } else if (mass_ >= at_hi) {
                    b_.massLo = at_lo;
                    b_.massHi = at_hi;
                    first_node = 4;
                } else {
                    b_.massLo = at_lo;
                    b_.hi = values[1];
                    b_.massHi = 0.0f;
                }
            }
            mid_ = (b_.hi + b_.lo) / 2.0f;
        }
        if (first_node >= 0 && bisect(b_, mid_, mass_, values + first_node, levels_)) {
            if (warmStart_) history_.append(mid_);
            return true;
        }
        next.count = 0;
        append_midpoints(next, b_, levels_);
        return false;
    }

    float theta() const { return mid_; }

private:
    float mass_, maxRho_;
    bool warmStart_;
    theta_history& history_;
    int levels_;
    bool from_history_;
    bool first_pass_ = true;
    search_bracket b_;
    float mid_ = 0.0f;
};

// theta of each of the densities (one or two) of rho and t, their searches side by side: the
// warp summaries, then passes over the densities whose searches go on, each one launch of each
// reduction and one copy back.
inline void search_shifts(const search_device& device, float* rho, float* t, int densities,
                          float mass, const float* maxRho, bool warmStart, theta_history* history,
                          float* theta)
{
    // With one density the second search stands unused, ended from the start.
    shift_search searches[most_fields] = {
        shift_search(mass, maxRho[0], warmStart, history[0], device.levels),
        shift_search(mass, maxRho[densities - 1], warmStart, history[densities - 1], device.levels)};
    shift_batches batches;
    bool ended[most_fields] = {false, densities < 2};
    float values[most_fields * search_cells];
    device.summarise(rho, t, densities);
    for (int d = 0; d < densities; ++d) searches[d].first_pass(batches.of[d]);
    bool extremes = true;
    for (;;) {
        const int first = ended[0] ? 1 : 0;
        const int evaluated = ended[0] || ended[1] ? 1 : 2;
        device.evaluate(rho, t, batches, first, evaluated, extremes, values);
        extremes = false;
        for (int d = first; d < first + evaluated; ++d) {
            ended[d] = searches[d].take(values + (d - first) * search_cells, batches.of[d]);
        }
        if (ended[0] && ended[1]) break;
        frame::stop_if_interrupted();
    }
    for (int d = 0; d < densities; ++d) theta[d] = searches[d].theta();
}

}  // namespace fracflow

#endif
