// The mass projection search: the shift theta with which t -> min(rho, max(t - theta, 0))
// leaves the partial density t with total mass, found by bracketing and bisection on the host
// over reductions on the device, one float read back per reduction.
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

// What the searches work on: the one-float cells on the device and the reduction launch.
struct search_device {
    float* min_cell;
    float* max_cell;
    float* sum_cell;
    int N;
    frame::launch_geometry reductions;  // N/1024 blocks of 1024 threads

    void set(float* cell, float value) const
    {
        frame::check_cuda_status(cudaMemcpy(cell, &value, sizeof value, cudaMemcpyHostToDevice));
    }

    float read(const float* cell) const
    {
        float value = 0.0f;
        frame::check_cuda_status(cudaMemcpy(&value, cell, sizeof value, cudaMemcpyDeviceToHost));
        return value;
    }

    // S(x) = sum over the cells of min(rho, max(t - x, 0)).
    float captured_mass(float* rho, float* t, float x) const
    {
        set(sum_cell, 0.0f);
        FRAME_LAUNCH(parallel_sum, reductions, 0)(rho, t, N, x, sum_cell);
        return read(sum_cell);
    }
};

struct search_bracket {
    float lo, hi, massLo, massHi;
};

// From the extremes of t: S(min(t) - maxRho) is all of rho, S(max(t)) is 0.
inline search_bracket cold_bracket(const search_device& device, float* t, float mass, float maxRho)
{
    device.set(device.min_cell, INFINITY);
    device.set(device.max_cell, -INFINITY);
    FRAME_LAUNCH(cuda_parallel_minmax, device.reductions, 0)
    (t, device.N, device.max_cell, device.min_cell);
    search_bracket b;
    b.hi = device.read(device.max_cell);
    b.lo = device.read(device.min_cell);
    b.lo = b.lo - maxRho;
    b.massLo = mass;
    b.massHi = 0.0f;
    return b;
}

// Around the mean of the last ten shifts, one and a half mean steps wide; an end that misses
// mass is replaced by the cold one, the lower widened by 1 %.
inline search_bracket history_bracket(const search_device& device, float* rho, float* t,
                                      float mass, float maxRho, const theta_history& history)
{
    float sum = 0.0f;
    for (int k = 0; k < theta_history::capacity; ++k) sum = sum + history[k];
    const float mean = sum / 10.0f;
    float steps = 0.0f;
    for (int k = 0; k + 1 < theta_history::capacity; ++k) {
        steps = steps + std::fabs(history[k] - history[k + 1]);
    }
    const float spread = (steps / 9.0f) * 1.5f;
    search_bracket b;
    b.lo = mean - spread;
    b.hi = mean + spread;
    const float at_lo = device.captured_mass(rho, t, b.lo);
    if (mass > at_lo) {
        b.hi = b.lo;
        b.massHi = at_lo;
        device.set(device.min_cell, INFINITY);
        FRAME_LAUNCH(cuda_parallel_min, device.reductions, 0)(t, device.N, device.min_cell);
        b.lo = device.read(device.min_cell);
        b.lo = b.lo - maxRho;
        b.lo = b.lo - 0.01f * std::fabs(b.lo);
        b.massLo = mass;
        return b;
    }
    b.massLo = at_lo;
    const float at_hi = device.captured_mass(rho, t, b.hi);
    if (mass >= at_hi) {
        b.massHi = at_hi;
        return b;
    }
    device.set(device.max_cell, -INFINITY);
    FRAME_LAUNCH(cuda_parallel_max, device.reductions, 0)(t, device.N, device.max_cell);
    b.hi = device.read(device.max_cell);
    b.massHi = 0.0f;
    return b;
}

// theta for one density in iteration l: a bracket (from the history once it holds ten shifts
// and warmStart is on, else from the extremes of t), then bisection while the bracket is wider
// than a millionth of its midpoint and its masses differ by more than 0.001. The bisection also
// ends when the midpoint no longer falls strictly inside the bracket: its ends are adjacent
// floats and no step can narrow it, however far apart their masses are.
inline float search_shift(const search_device& device, float* rho, float* t, float mass,
                          float maxRho, bool warmStart, theta_history& history)
{
    search_bracket b = warmStart && history.size() == theta_history::capacity
                           ? history_bracket(device, rho, t, mass, maxRho, history)
                           : cold_bracket(device, t, mass, maxRho);
    float mid = (b.hi + b.lo) / 2.0f;
    float width;
    do {
        frame::stop_if_interrupted();
        const float at_mid = device.captured_mass(rho, t, mid);
        if (at_mid > mass) {
            b.lo = mid;
            b.massLo = at_mid;
        } else {
            b.hi = mid;
            b.massHi = at_mid;
        }
        mid = (b.hi + b.lo) / 2.0f;
        width = b.hi - b.lo;
    } while (width > 0.000001f * std::fabs(mid) &&
             static_cast<double>(b.massLo - b.massHi) > 0.001 && b.lo < mid && mid < b.hi);
    if (warmStart) history.append(mid);
    return mid;
}

}  // namespace fracflow

#endif
