// Reductions of fields of N floats into cells set on the device before the launch and read
// back after it: the minimum and maximum, and the captured masses
// S(x) = sum of min(rho, max(t - x, 0)) of a batch of shifts. A launch reduces one field, or
// two that lie one after the other in memory (the two densities' searches side by side), each
// into cells of its own: launched as fields * N/1024 blocks of exactly 1024 threads, thread idx
// reads element idx, with no bounds guard, and the block stage reads all 32 slots.
//
// Per block: a barrier; each warp folds its 32 values by five butterfly shuffles (lane
// distances 16, 8, 4, 2, 1; own value first, partner's second), after which every lane holds
// the warp's result; lane 0 writes it to the warp's slot of a 32-float shared buffer; a
// barrier; warp 0 folds the 32 slots the same way, after which every lane of warp 0 holds the
// block's result, and thread 0 combines it into the cell by an atomic operation. Two barriers
// per pass; the buffer may be written again only after a further barrier, once warp 0 has read
// it. Shuffles need compute capability 3.0.
#ifndef FRACFLOW_REDUCTIONS_CUH
#define FRACFLOW_REDUCTIONS_CUH

#include <cuda_runtime.h>

#include <climits>
#include <cmath>
#include <cstddef>

namespace fracflow {

__device__ __forceinline__ float shuffle_xor(float value, int lane_mask)
{
#if defined(__CUDACC__) && CUDART_VERSION < 9000
    return __shfl_xor(value, lane_mask);
#else
    return __shfl_xor_sync(0xffffffffu, value, lane_mask);
#endif
}

// The operators, IEEE minNum and maxNum for the extremes: a NaN gives way to the other operand.
struct sum_op {
    __device__ __forceinline__ float operator()(float a, float b) const { return a + b; }
};
struct min_op {
    __device__ __forceinline__ float operator()(float a, float b) const { return fminf(a, b); }
};
struct max_op {
    __device__ __forceinline__ float operator()(float a, float b) const { return fmaxf(a, b); }
};

template <class Op>
__device__ __forceinline__ float butterfly(float value, Op op)
{
    for (int distance = 16; distance >= 1; distance /= 2) {
        value = op(value, shuffle_xor(value, distance));
    }
    return value;
}

// The block's result from its warps' results (lane 0's counts), valid in every thread of
// warp 0; ends after the pass's second barrier.
template <class Op>
__device__ __forceinline__ float block_result_of_warps(float warp_result, float* partial, Op op)
{
    if (threadIdx.x % 32 == 0) partial[threadIdx.x / 32] = warp_result;
    __syncthreads();
    float value = warp_result;
    if (threadIdx.x < 32) value = butterfly(partial[threadIdx.x], op);
    return value;
}

template <class Op>
__device__ __forceinline__ float block_result(float value, float* partial, Op op)
{
    return block_result_of_warps(butterfly(value, op), partial, op);
}

// cell := op(value, cell) by compare-and-swap on the cell's bits.
template <class Op>
__device__ __forceinline__ void combine_extreme(float* cell, float value, Op op)
{
    int* const bits = reinterpret_cast<int*>(cell);
    int old = __float_as_int(*cell);
    int assumed;
    do {
        assumed = old;
        old = atomicCAS(bits, assumed, __float_as_int(op(value, __int_as_float(assumed))));
    } while (old != assumed);
}

// The shifts of one pass of a search, evaluated together.
struct shift_batch {
    static const int capacity = 129;
    float x[capacity];
    int count;
};

// The cells of a search: the minimum, the maximum, then a captured mass for each shift. The
// cells of a launch's second field follow those of its first.
const int search_cells = 2 + shift_batch::capacity;

// The most fields a launch reduces.
const int most_fields = 2;

// A pass's shifts for each field of the launch.
struct shift_batches {
    shift_batch of[most_fields];
};

// The field that block b of a launch over fields of N elements reduces.
__device__ __forceinline__ int field_of_block(int b, int N)
{
    return b / (N / 1024);
}

// The value parallel_sums adds for one element: min(rho, max(t - x, 0)).
__device__ __forceinline__ float captured(float rho, float t, float x)
{
    float d = t - x;
    d = fmaxf(d, 0.0f);
    return fminf(rho, d);
}

// What a search knows of each warp's 32 elements before its passes, three planes of N/32
// floats: up to which shift every element gives all of its rho, above which shift every element
// gives 0, and the warp's sum of rho as the butterfly forms it. For a shift at or below the
// first, or above the second, the warp's result is known without its elements. Both bounds are
// NaN, so that no shift passes either test, where an element is outside what the bounds
// account for: a NaN or an infinity, a zero of negative sign, a negative rho.
struct warp_summary {
    const float* whole_up_to;
    const float* none_above;
    const float* whole_sum;

    __device__ warp_summary(const float* summary, int N)
        : whole_up_to(summary), none_above(summary + N / 32), whole_sum(summary + 2 * (N / 32))
    {
    }
};

// The floats of a field of N elements' warp summary. That of a launch's second field follows
// that of its first.
__host__ __device__ inline int warp_summary_floats(int N)
{
    return 3 * (N / 32);
}

// Whether captured(rho, t, x) is in the bounds' account: both finite, neither a zero of negative
// sign, rho not negative.
__device__ __forceinline__ bool summarised(float rho, float t)
{
    return rho >= 0.0f && __float_as_int(rho) != INT_MIN && __float_as_int(t) != INT_MIN &&
           fabsf(t) <= 3.402823466e38f && rho <= 3.402823466e38f;
}

// The largest float a with fl(t - a) >= rho > 0: fl(t - x) does not decrease as x decreases, so
// then every x <= a gives captured = rho. fl(t - rho) is within half a unit of its own of that,
// so one step down suffices; -infinity, which always does, where not.
__device__ __forceinline__ float whole_up_to(float rho, float t)
{
    float a = t - rho;
    if (!(t - a >= rho)) a = nextafterf(a, -INFINITY);
    if (!(t - a >= rho)) a = -INFINITY;
    return a;
}

// The warp summary of one field's rho and t (warp_summary), written by lane 0 of each warp,
// and the extremes of t, which the search's bracket starts from: the maximum pass, a barrier,
// the minimum pass, into the field's cells (the minimum first, then the maximum). The thread
// holds the field's element at element, of a block wholly in the field. An element with
// rho = +0 always gives +0 and bounds nothing.
__device__ __forceinline__ void summarise_element(float r, float s, int element, int N, float* summary,
                                                  float* cells, float* partial)
{
    const bool in_account = summarised(r, s);
    const bool nothing = r == 0.0f;
    const float outside = butterfly(in_account ? 0.0f : 1.0f, sum_op());
    const float whole = butterfly(nothing || !in_account ? INFINITY : whole_up_to(r, s), min_op());
    const float none_above = butterfly(nothing || !in_account ? -INFINITY : s, max_op());
    const float whole_sum = butterfly(r, sum_op());
    if (threadIdx.x % 32 == 0) {
        const int warp = element / 32;
        const int warps = N / 32;
        summary[warp] = outside == 0.0f ? whole : NAN;
        summary[warps + warp] = outside == 0.0f ? none_above : NAN;
        summary[2 * warps + warp] = whole_sum;
    }
    __syncthreads();
    const float largest = block_result(s, partial, max_op());
    if (threadIdx.x == 0) combine_extreme(cells + 1, largest, max_op());
    __syncthreads();
    const float smallest = block_result(s, partial, min_op());
    if (threadIdx.x == 0) combine_extreme(cells, smallest, min_op());
}

// The captured masses S(x) of every shift of a batch over one field, S(shifts.x[c]) added into
// sums[c]: per shift a pass of its own, between barriers, in the order of the shifts. The
// thread holds the field's element at element, of a block wholly in the field. A warp whose
// result the summary knows for a shift takes it from there.
__device__ __forceinline__ void sum_element(const float* rho, const float* t, int element,
                                            const shift_batch& shifts, const warp_summary& warps,
                                            float* sums, float* partial)
{
    const int warp = element / 32;
    const float whole_up_to = warps.whole_up_to[warp];
    const float none_above = warps.none_above[warp];
    // The warp's elements are read only where a shift of the batch needs them.
    bool needed = false;
    for (int c = 0; c < shifts.count; ++c) {
        const float x = shifts.x[c];
        needed = needed || !(x <= whole_up_to || x > none_above);
    }
    const float r = needed ? rho[element] : 0.0f;
    const float s = needed ? t[element] : 0.0f;
    for (int c = 0; c < shifts.count; ++c) {
        const float x = shifts.x[c];
        float warp_result;
        if (x <= whole_up_to) {
            warp_result = warps.whole_sum[warp];
        } else if (x > none_above) {
            warp_result = 0.0f;
        } else {
            warp_result = butterfly(captured(r, s, x), sum_op());
        }
        __syncthreads();
        const float result = block_result_of_warps(warp_result, partial, sum_op());
        if (threadIdx.x == 0) atomicAdd(sums + c, result);
    }
}

}  // namespace fracflow

// summarise_element over each field of the launch, into field f's summary and cells
// (f * search_cells floats on from cells).
__global__ void summarise_warps(float* rho, float* t, int N, float* summary, float* cells)
{
    __shared__ float partial[32];
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    const int field = fracflow::field_of_block(blockIdx.x, N);
    fracflow::summarise_element(rho[idx], t[idx], idx - field * N, N,
                                summary + field * fracflow::warp_summary_floats(N),
                                cells + field * fracflow::search_cells, partial);
}

// The captured masses of every shift of each field's batch in one launch (sum_element), field
// f's S(batches.of[f].x[c]) into sum_cells[f * search_cells + c].
__global__ void parallel_sums(float* rho, float* t, int N, fracflow::shift_batches batches,
                              const float* summary, float* sum_cells)
{
    __shared__ float partial[32];
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    const int field = fracflow::field_of_block(blockIdx.x, N);
    const std::size_t offset = static_cast<std::size_t>(field) * static_cast<std::size_t>(N);
    const fracflow::warp_summary warps(summary + field * fracflow::warp_summary_floats(N), N);
    fracflow::sum_element(rho + offset, t + offset, idx - field * N, batches.of[field], warps,
                          sum_cells + field * fracflow::search_cells, partial);
}

// The cells a search pass reduces into, set on the device: the minimum to +infinity, the
// maximum to -infinity, the sums to zero, for each field. Launched as one block of
// fields * search_cells threads.
__global__ void reset_search_cells(float* cells)
{
    const int k = threadIdx.x % fracflow::search_cells;
    cells[threadIdx.x] = k == 0 ? INFINITY : (k == 1 ? -INFINITY : 0.0f);
}

#if defined(CPU_RUNTIME_STAND_IN)
#include "fracflow/reductions_on_host.h"
#endif

#endif
