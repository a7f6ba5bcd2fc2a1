// The mass projection search: the shift theta with which t -> min(rho, max(t - theta, 0))
// leaves the partial density t with total mass, found by bracketing and bisection on the host
// over reductions on the device. The bisection's next midpoints are known before any of them
// is evaluated: a pass evaluates several of them in one launch, read back in one copy, and the
// host then takes the decisions the one-at-a-time bisection would take, as far as the pass
// holds the midpoints it comes to or shifts beyond them that decide them (the captured mass
// falls with the shift). Which shifts a pass holds changes no decision: the next levels, or,
// once a density's shifts of earlier iterations tell where its next one lies, the ends of a
// window around it and the bisection's likely path inside it with every way near it. The
// searches of both densities, which do not depend on each other, go side by side: one launch
// and one copy serve a pass of each.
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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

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

// How far the passes of a call's searches have taken the sum cells of its densities (one or
// two), which are set together when they run out: the cells a pass takes were set and not
// taken since.
struct sum_cells_taken {
    int densities;
    int used;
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
    int guided_shifts;  // the most shifts of a pass planned around a guess; 0: passes take levels
    int spare_shifts;   // of those, the most off the guess's own path; 0: as many as guided_shifts

    static const int max_levels = 7;

    // The reduction launch over that many densities.
    frame::launch_geometry over(int densities) const
    {
        const frame::launch_geometry geometry = {reductions.threads_per_block, densities * reductions.num_blocks};
        return geometry;
    }

    // The warp summaries of rho and t of the densities, which the passes of their searches
    // read, and the extremes of their t, into the cells, which are set before, so that the
    // passes that follow add into them as they are.
    void summarise(float* rho, float* t, int densities) const
    {
        const frame::launch_geometry cells_block = {densities * search_cells, 1};
        FRAME_LAUNCH(reset_search_cells, cells_block, 0)(cells);
        FRAME_LAUNCH(summarise_warps, over(densities), 0)(rho, t, N, warps, cells);
    }

    // The extremes of t of the densities that the latest summary left in the cells, read back in
    // one copy: density d's minimum at values[d * search_cells], its maximum after it.
    void read_extremes(int densities, float* values) const
    {
        frame::check_cuda_status(cudaMemcpy(values, cells, ((densities - 1) * search_cells + 2) * sizeof(float),
                                            cudaMemcpyDeviceToHost));
    }

    // Where a pass over the densities from first on reduces its sums, most shifts for the
    // densities that have the most: the passes of the searches take the sum cells one after
    // another, so that the cells need setting only when they run out, and then those of all the
    // densities searched. Density first + d's sums from the result + d * search_cells on.
    float* sums_for(int first, int most, sum_cells_taken& taken) const
    {
        if (taken.used + most > shift_batch::capacity) {
            const frame::launch_geometry cells_block = {taken.densities * search_cells, 1};
            FRAME_LAUNCH(reset_search_cells, cells_block, 0)(cells);
            taken.used = 0;
        }
        float* const sums = cells + first * search_cells + 2 + taken.used;
        taken.used += most;
        return sums;
    }

    // A pass's sums of the densities, the last of them of last_count shifts, read back in one
    // copy: density d's S(x[c]) at values[d * search_cells + c].
    void read_sums(const float* sums, int densities, int last_count, float* values) const
    {
        frame::check_cuda_status(cudaMemcpy(values, sums, ((densities - 1) * search_cells + last_count) * sizeof(float),
                                            cudaMemcpyDeviceToHost));
    }

    // One pass over the densities from first on: the captured masses
    // S(x) = sum over the cells of min(rho, max(t - x, 0)) of each one's batch of shifts, into
    // the cells taken next (sums_for), read back in one copy (read_sums).
    void evaluate(float* rho, float* t, const shift_batches& batches, int first, int densities,
                  sum_cells_taken& taken, float* values) const
    {
        const std::size_t offset = static_cast<std::size_t>(first) * static_cast<std::size_t>(N);
        shift_batches own;
        int most = 0;
        for (int d = 0; d < most_fields; ++d) {
            if (d < densities) own.of[d] = batches.of[first + d];
            else own.of[d].count = 0;
            most = std::max(most, own.of[d].count);
        }
        float* const sums = sums_for(first, most, taken);
        FRAME_LAUNCH(parallel_sums, over(densities), 0)
        (rho + offset, t + offset, N, own, warps + first * warp_summary_floats(N), sums);
        read_sums(sums, densities, own.of[densities - 1].count, values);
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

// The most shifts of a GPU's pass planned around a density's guess (plan_pass): as many as a
// blocking copy is worth (as search_levels): all that a pass holds up to n = 352, fewer from
// 384 on.
inline int gpu_guided_shifts(int N)
{
    const double worth = 16777216.0 / static_cast<double>(N);
    const int most = shift_batch::capacity - 2;
    return worth >= most ? most : (worth >= 1.0 ? static_cast<int>(worth) : 1);
}

// The flavour's most shifts of a guided pass. On the CPU a planned shift that the bisection does
// not take costs its warps' arithmetic, and a pass a round through the workers: at n = 256
// sixteen shifts on one worker and 24 on fifteen were among the fastest (bench/fracflow_bench).
inline int search_guided_shifts(int N)
{
#if defined(CPU_RUNTIME_STAND_IN)
    static_cast<void>(N);
    return cpu_runtime::worker_count() >= 8 ? 24 : 16;
#else
    return gpu_guided_shifts(N);
#endif
}

// Of those, the most off the path the guess foresees. The CPU's: the path and four more on
// fifteen workers, two more on one, were among the fastest at n = 256 (bench/fracflow_bench),
// where a search mostly ends in its first pass. A GPU's: no fewer than the shifts a copy is
// worth.
inline int search_spare_shifts(int N)
{
#if defined(CPU_RUNTIME_STAND_IN)
    static_cast<void>(N);
    return cpu_runtime::worker_count() >= 8 ? 4 : 2;
#else
    return gpu_guided_shifts(N);
#endif
}

static_assert((1 << search_device::max_levels) + 1 <= shift_batch::capacity,
              "a pass holds the history bracket's two ends and the deepest tree");

// The bisection's bracket and the captured masses at its ends. A mass that a pass did not
// evaluate but bounds (evaluated_masses::decide) is kept as its bound: massLo at least, massHi at
// most.
struct search_bracket {
    float lo, hi, massLo, massHi;
    bool lo_bounded, hi_bounded;
};

// What a density's earlier searches in the call tell of its next shift, for planning passes
// alone (the shifts found do not depend on it): the next shift on the line fitted to the last
// four by least squares (through the last two until there are four), how far the last such
// guess fell from its shift, and the width of the last final bracket, below which the bisection
// is unlikely to go on. A shift found is its final bracket's midpoint, within half the bracket
// of where the mass is met: the line through two of them doubles that error in its next value,
// the fitted line only adds a fifth to it.
class shift_guess {
public:
    float at() const
    {
        if (count_ < points) return last(0) + (last(0) - last(1));
        return last(0) + (last(1) - last(3)) / 2.0f;
    }
    float reach() const { return 2.0f * (miss_ + width_); }
    float width() const { return width_; }
    // Whether the guess has two shifts to go on and all of it is finite.
    bool known() const
    {
        return count_ >= 2 && std::isfinite(at()) && std::isfinite(reach());
    }

    void record(float theta, float final_width)
    {
        miss_ = known() ? std::fabs(theta - at()) : 0.0f;
        newest_ = (newest_ + 1) % points;
        shifts_[newest_] = theta;
        width_ = final_width;
        if (count_ < points) ++count_;
    }

private:
    static const int points = 4;
    // The shift found k searches before the latest.
    float last(int k) const { return shifts_[(newest_ + points - k) % points]; }
    float shifts_[points] = {};
    int newest_ = 0, count_ = 0;
    float miss_ = 0.0f, width_ = 0.0f;
};

// The shifts a pass evaluated for one density and their captured masses. The captured mass
// S(x) does not rise as x does, in floats too: each term min(rho, max(t - x, 0)) does not, and
// the sums add the terms in one order, whatever the shift; where a sum at some x is at most the
// target mass, or above it, the sums at all shifts above x, or below it, are so too (a NaN
// cannot arise at them, as it would have at x). So the pass decides the bisection's steps at
// midpoints it holds, and at those that lie beyond a shift it holds on the side that decides
// them.
struct evaluated_masses {
    const float* x;
    const float* mass;
    int count;

    // Whether the pass decides the step at mid toward target: whether the mass there is above
    // it, and the mass, exact where the pass holds mid itself (by its bits), else the nearest
    // bound the pass holds: at least, where above, at most otherwise.
    bool decide(float mid, float target, bool& above, float& at_mid, bool& bounded) const
    {
        if (exact(mid, at_mid)) {
            above = at_mid > target;
            bounded = false;
            return true;
        }
        bool below_found = false, above_found = false;
        float least_above = 0.0f, most_below = 0.0f;
        for (int c = 0; c < count; ++c) {
            if (x[c] >= mid && mass[c] > target && (!above_found || mass[c] > least_above)) {
                least_above = mass[c];
                above_found = true;
            } else if (x[c] <= mid && mass[c] <= target && (!below_found || mass[c] < most_below)) {
                most_below = mass[c];
                below_found = true;
            }
        }
        above = above_found;
        at_mid = above_found ? least_above : most_below;
        bounded = true;
        return above_found || below_found;
    }

    // The exact mass at x, where the pass holds x.
    bool exact(float at, float& value) const
    {
        for (int c = 0; c < count; ++c) {
            if (same_bits(x[c], at)) {
                value = mass[c];
                return true;
            }
        }
        return false;
    }

    static bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};

// What the bisection's stopping test says of bracket b with midpoint mid: it goes on while the
// bracket is wider than a millionth of its midpoint and its masses differ by more than 0.001,
// and while the midpoint falls strictly inside the bracket (its ends adjacent floats, no step
// could narrow it). With a mass only bounded, a difference of the bounds above 0.001 is one of
// the masses too; at or below it, the test waits for the exact masses.
enum class bracket_test { goes_on, ends, waits };

inline bracket_test test_bracket(const search_bracket& b, float mid)
{
    const float width = b.hi - b.lo;
    if (!(width > 0.000001f * std::fabs(mid) && b.lo < mid && mid < b.hi)) return bracket_test::ends;
    if (static_cast<double>(b.massLo - b.massHi) > 0.001) return bracket_test::goes_on;
    return b.lo_bounded || b.hi_bounded ? bracket_test::waits : bracket_test::ends;
}

// Appends to shifts the ones a pass evaluates from bracket b: first its ends whose masses are
// only bounded, where ends_wanted (the stopping test waits for them); then the midpoints of the
// bisection's nodes from b, as the bisection forms them, each after its parent. Where the guess
// is known and b reaches into the window within guess.reach() of guess.at(), the midpoints of
// the nodes whose brackets reach into the window and are wider than half the last final
// bracket, nearest the guess first (among those as near, the widest): at most most_shifts, and
// at most spare_shifts (unless 0) more than the guess's own path. So the shifts planned are
// those within some distance of the guess, down to the final bracket's width, the bisection's
// path where the guess holds and its ways near it, as near as the shifts allow. Windowed, the
// window's ends where b reaches beyond them stand for the midpoints outside it, which they
// decide while the guess holds, and count among those shifts. Otherwise every node of the next
// levels, breadth first: a node's halves follow it, the one whose midpoint becomes the lower
// end first, then the other.
inline void plan_pass(shift_batch& shifts, const search_bracket& b, bool ends_wanted, bool windowed, int levels,
                      const shift_guess* guess, int most_shifts, int spare_shifts)
{
    if (ends_wanted && b.lo_bounded) shifts.x[shifts.count++] = b.lo;
    if (ends_wanted && b.hi_bounded) shifts.x[shifts.count++] = b.hi;
    const bool known = guess != nullptr && guess->known();
    const float at = known ? guess->at() : 0.0f;
    const float low = known ? at - guess->reach() : 0.0f;
    const float high = known ? at + guess->reach() : 0.0f;
    const bool guided = known && b.lo <= high && b.hi >= low;
    if (!guided) {
        const int most = (1 << levels) - 1;
        float lo[shift_batch::capacity], hi[shift_batch::capacity];
        lo[0] = b.lo;
        hi[0] = b.hi;
        int nodes = 1;
        for (int k = 0; k < nodes; ++k) {
            const float mid = (hi[k] + lo[k]) / 2.0f;
            shifts.x[shifts.count++] = mid;
            const float halves[2][2] = {{mid, hi[k]}, {lo[k], mid}};
            for (const float* half : halves) {
                if (nodes == most) break;
                lo[nodes] = half[0];
                hi[nodes] = half[1];
                ++nodes;
            }
        }
        return;
    }
    const auto costs = [&](float mid) { return !windowed || (mid >= low && mid <= high); };
    const auto wide = [&](float lo, float hi) { return hi - lo > 0.5f * guess->width(); };
    const int first = shifts.count;
    if (windowed && b.lo < low) shifts.x[shifts.count++] = low;
    if (windowed && b.hi > high) shifts.x[shifts.count++] = high;
    // The guess's own path: the nodes toward at that cost a shift.
    int path = 0;
    search_bracket node = b;
    for (int level = 0; level < 2 * shift_batch::capacity && path < shift_batch::capacity && wide(node.lo, node.hi);
         ++level) {
        const float mid = (node.hi + node.lo) / 2.0f;
        path += costs(mid);
        if (at >= mid) node.lo = mid;
        else node.hi = mid;
    }
    const int planned = shifts.count - first;
    const int most = std::min({most_shifts, spare_shifts > 0 ? planned + path + spare_shifts : most_shifts,
                               shift_batch::capacity - 2});
    // The nodes reaching into the window, not yet planned, in a heap whose top is the next to
    // plan; a node whose midpoint lies outside the window costs no shift and has one half in it.
    struct candidate {
        float lo, hi, distance;
    };
    candidate waiting[2 * shift_batch::capacity];
    int count = 0;
    const auto planned_after = [](const candidate& a, const candidate& c) {
        return a.distance > c.distance || (a.distance == c.distance && a.hi - a.lo < c.hi - c.lo);
    };
    candidate next = {b.lo, b.hi, 0.0f};
    for (int visits = 0; shifts.count - first < most && visits < 4 * shift_batch::capacity; ++visits) {
        const float mid = (next.hi + next.lo) / 2.0f;
        if (costs(mid)) shifts.x[shifts.count++] = mid;
        const float halves[2][2] = {{mid, next.hi}, {next.lo, mid}};
        for (const float* half : halves) {
            if (!(half[0] <= high && half[1] >= low && wide(half[0], half[1]))) continue;
            waiting[count++] = {half[0], half[1], std::max(std::max(half[0] - at, at - half[1]), 0.0f)};
            std::push_heap(waiting, waiting + count, planned_after);
        }
        if (count == 0) return;
        std::pop_heap(waiting, waiting + count, planned_after);
        next = waiting[--count];
    }
}

// The bisection's steps over the masses of a pass, while it goes on and the pass decides its
// next step: mid is b's midpoint, and tested whether b has passed the stopping test
// (test_bracket) or is where the search started. Each step narrows b to the half that holds
// the target mass. A bounded mass at an end that the pass holds becomes exact. Returns whether
// the search has ended.
inline bool bisect(search_bracket& b, float& mid, bool& tested, float mass, const evaluated_masses& pass)
{
    if (b.lo_bounded && pass.exact(b.lo, b.massLo)) b.lo_bounded = false;
    if (b.hi_bounded && pass.exact(b.hi, b.massHi)) b.hi_bounded = false;
    for (;;) {
        if (!tested) {
            const bracket_test test = test_bracket(b, mid);
            if (test == bracket_test::ends) return true;
            if (test == bracket_test::waits) return false;
            tested = true;
        }
        bool above, bounded;
        float at_mid;
        if (!pass.decide(mid, mass, above, at_mid, bounded)) return false;
        if (above) {
            b.lo = mid;
            b.massLo = at_mid;
            b.lo_bounded = bounded;
        } else {
            b.hi = mid;
            b.massHi = at_mid;
            b.hi_bounded = bounded;
        }
        mid = (b.hi + b.lo) / 2.0f;
        tested = false;
    }
}

// One density's search for theta in iteration l, a pass at a time: a bracket (from the history
// once it holds ten shifts and warmStart is on, else from the extremes of t), then bisection
// (bisect) over passes that each evaluate the midpoints of its next levels at once, or, where
// the density's guess is known, of the nodes around it (plan_pass): in the first pass those in
// the window around the guess with its ends, in later ones, where the guess has not held, all
// of them on the way down to it. The history bracket lies
// around the mean of the last ten shifts, one and a half mean steps wide; its ends are
// evaluated in the first pass, with the midpoints of the bracket that the guess foresees the
// search standing at once they are. An end that misses mass is replaced by the cold one, the
// lower widened by 1 %. The cold bracket: S(min(t) - maxRho) is all of rho, S(max(t)) is 0.
class shift_search {
public:
    shift_search(float mass, float maxRho, bool warmStart, theta_history& history, int levels,
                 shift_guess* guess, int guided_shifts, int spare_shifts)
        : mass_(mass), maxRho_(maxRho), warmStart_(warmStart), history_(history), levels_(levels),
          guess_(guided_shifts > 0 ? guess : nullptr), guided_shifts_(guided_shifts), spare_shifts_(spare_shifts),
          from_history_(warmStart && history.size() == theta_history::capacity)
    {
    }

    // The first pass's shifts, from the extremes of t (the minimum, then the maximum): the
    // history bracket's ends and the midpoints that follow, or the cold bracket's midpoints.
    void first_pass(const float* extremes, shift_batch& shifts)
    {
        coldest_ = extremes[0] - maxRho_;
        largest_ = extremes[1];
        shifts.count = 0;
        if (!from_history_) {
            b_.lo = coldest_;
            b_.hi = largest_;
            b_.massLo = mass_;
            b_.massHi = 0.0f;
            mid_ = (b_.hi + b_.lo) / 2.0f;
            plan_pass(shifts, b_, false, true, levels_, guess_, guided_shifts_, spare_shifts_);
            return;
        }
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
        plan_pass(shifts, foreseen(), false, true, levels_, guess_, guided_shifts_, spare_shifts_);
    }

    // Takes the masses of the latest pass's shifts, which shifts holds; whether the search has
    // ended, and if not, the next pass's shifts, in shifts.
    bool take(const float* masses, shift_batch& shifts)
    {
        if (first_pass_ && from_history_) {
            const float at_lo = masses[0];
            const float at_hi = masses[1];
            if (mass_ > at_lo) {
                b_ = lower_replacement();
                b_.massHi = at_lo;
                b_.massLo = mass_;
            } else if (mass_ >= at_hi) {
                b_.massLo = at_lo;
                b_.massHi = at_hi;
            } else {
                b_.massLo = at_lo;
                b_.hi = largest_;
                b_.massHi = 0.0f;
            }
            mid_ = (b_.hi + b_.lo) / 2.0f;
        }
        first_pass_ = false;
        const evaluated_masses pass = {shifts.x, masses, shifts.count};
        if (bisect(b_, mid_, tested_, mass_, pass)) {
            if (warmStart_) history_.append(mid_);
            if (guess_ != nullptr) guess_->record(mid_, b_.hi - b_.lo);
            return true;
        }
        shifts.count = 0;
        plan_pass(shifts, b_, !tested_, false, levels_, guess_, guided_shifts_, spare_shifts_);
        return false;
    }

    float theta() const { return mid_; }

private:
    // The bracket below the history bracket b_ that replaces it where its lower end misses mass.
    search_bracket lower_replacement() const
    {
        search_bracket b = b_;
        b.hi = b_.lo;
        b.lo = coldest_ - 0.01f * std::fabs(coldest_);
        return b;
    }

    // The bracket the search will stand at once the history bracket's ends are evaluated, as
    // the guess foresees it: the one replacing it on the side where the guess lies beyond it,
    // else itself.
    search_bracket foreseen() const
    {
        if (guess_ == nullptr || !guess_->known()) return b_;
        const float at = guess_->at();
        if (at < b_.lo) return lower_replacement();
        search_bracket b = b_;
        if (at > b_.hi) b.hi = largest_;
        return b;
    }

    float mass_, maxRho_;
    bool warmStart_;
    theta_history& history_;
    int levels_;
    shift_guess* guess_;
    int guided_shifts_, spare_shifts_;
    bool from_history_;
    bool first_pass_ = true;
    float coldest_ = 0.0f, largest_ = 0.0f;  // min(t) - maxRho and max(t)
    search_bracket b_ = {};
    bool tested_ = true;  // whether b_ passed the stopping test, or is where the search started
    float mid_ = 0.0f;
};

// The searches of the densities (one or two) of rho and t for their theta, side by side: the
// first pass planned from the extremes that a summary left in the cells, then passes over the
// densities whose searches go on, each one launch of the sums and one copy back. The caller
// launches the first pass's sums (so that a launch of other work can carry them), into
// first_sums(), and keeps the cells taken from iteration to iteration.
class shift_searches {
public:
    shift_searches(const search_device& device, int densities, float mass, const float* maxRho, bool warmStart,
                   theta_history* history, shift_guess* guesses, sum_cells_taken& taken)
        : device_(device), densities_(densities),
          // With one density the second search stands unused, ended from the start.
          searches_{shift_search(mass, maxRho[0], warmStart, history[0], device.levels,
                                 guesses ? &guesses[0] : nullptr, device.guided_shifts, device.spare_shifts),
                    shift_search(mass, maxRho[densities - 1], warmStart, history[densities - 1], device.levels,
                                 guesses ? &guesses[densities - 1] : nullptr, device.guided_shifts,
                                 device.spare_shifts)},
          taken_(taken)
    {
        for (int d = 0; d < most_fields; ++d) batches_.of[d].count = 0;
    }

    // The first pass's shifts of each density, from the extremes read back in one copy.
    const shift_batches& plan_first_pass()
    {
        float extremes[most_fields * search_cells];
        device_.read_extremes(densities_, extremes);
        int most = 0;
        for (int d = 0; d < densities_; ++d) {
            searches_[d].first_pass(extremes + d * search_cells, batches_.of[d]);
            most = std::max(most, batches_.of[d].count);
        }
        first_sums_ = device_.sums_for(0, most, taken_);
        return batches_;
    }

    // Where the first pass's sums go: density d's from first_sums() + d * search_cells on.
    float* first_sums() const { return first_sums_; }

    // Takes the first pass's sums, read back in one copy, then makes passes until both searches
    // end; each density's theta.
    void finish(float* rho, float* t, float* theta)
    {
        float values[most_fields * search_cells];
        device_.read_sums(first_sums_, densities_, batches_.of[densities_ - 1].count, values);
        bool ended[most_fields] = {false, densities_ < 2};
        int first = 0;
        int evaluated = densities_;
        for (;;) {
            for (int d = first; d < first + evaluated; ++d) {
                ended[d] = searches_[d].take(values + (d - first) * search_cells, batches_.of[d]);
            }
            if (ended[0] && ended[1]) break;
            frame::stop_if_interrupted();
            first = ended[0] ? 1 : 0;
            evaluated = ended[0] || ended[1] ? 1 : 2;
            device_.evaluate(rho, t, batches_, first, evaluated, taken_, values);
        }
        for (int d = 0; d < densities_; ++d) theta[d] = searches_[d].theta();
    }

private:
    const search_device& device_;
    int densities_;
    shift_search searches_[most_fields];
    shift_batches batches_;
    sum_cells_taken& taken_;
    float* first_sums_ = nullptr;
};

// theta of each of the densities (one or two) of rho and t, their searches side by side: the
// warp summaries and extremes, then passes over the densities whose searches go on, each one
// launch of the sums and one copy back.
inline void search_shifts(const search_device& device, float* rho, float* t, int densities,
                          float mass, const float* maxRho, bool warmStart, theta_history* history,
                          float* theta, shift_guess* guesses = nullptr)
{
    device.summarise(rho, t, densities);
    sum_cells_taken taken = {densities, 0};
    shift_searches searches(device, densities, mass, maxRho, warmStart, history, guesses, taken);
    const shift_batches& first = searches.plan_first_pass();
    FRAME_LAUNCH(parallel_sums, device.over(densities), 0)(rho, t, device.N, first, device.warps, searches.first_sums());
    searches.finish(rho, t, theta);
}

}  // namespace fracflow

#endif
