// Reductions of a field of N floats into cells set on the device before the launch and read
// back after it: the minimum and maximum, and the captured masses
// S(x) = sum of min(rho, max(t - x, 0)) of a batch of shifts. Launched as N/1024 blocks of
// exactly 1024 threads:
// thread idx reads element idx, with no bounds guard, and the block stage reads all 32 slots.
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

#include <cmath>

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

// The block's result, valid in every thread of warp 0; ends after the pass's second barrier.
template <class Op>
__device__ __forceinline__ float block_result(float value, float* partial, Op op)
{
    const int lane = threadIdx.x % 32;
    const int warp = threadIdx.x / 32;
    value = butterfly(value, op);
    if (lane == 0) partial[warp] = value;
    __syncthreads();
    if (threadIdx.x < 32) value = butterfly(partial[threadIdx.x], op);
    return value;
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

// The cells of a search: the minimum, the maximum, then a captured mass for each shift.
const int search_cells = 2 + shift_batch::capacity;

// The value parallel_sums adds for one element: min(rho, max(t - x, 0)).
__device__ __forceinline__ float captured(float rho, float t, float x)
{
    float d = t - x;
    d = fmaxf(d, 0.0f);
    return fminf(rho, d);
}

}  // namespace fracflow

// Both extremes in one launch: the maximum pass, a barrier, the minimum pass.
__global__ void cuda_parallel_minmax(float* t, int N, float* max_cell, float* min_cell)
{
    __shared__ float partial[32];
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    __syncthreads();
    const float largest = fracflow::block_result(t[idx], partial, fracflow::max_op());
    if (threadIdx.x == 0) fracflow::combine_extreme(max_cell, largest, fracflow::max_op());
    __syncthreads();
    const float smallest = fracflow::block_result(t[idx], partial, fracflow::min_op());
    if (threadIdx.x == 0) fracflow::combine_extreme(min_cell, smallest, fracflow::min_op());
}

// The captured masses S(x) of every shift of the batch in one launch, S(shifts.x[c]) into
// sum_cells[c]: per shift a pass of its own, between barriers, in the order of the shifts.
__global__ void parallel_sums(float* rho, float* t, int N, fracflow::shift_batch shifts, float* sum_cells)
{
    __shared__ float partial[32];
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    const float r = rho[idx];
    const float s = t[idx];
    for (int c = 0; c < shifts.count; ++c) {
        __syncthreads();
        const float result =
            fracflow::block_result(fracflow::captured(r, s, shifts.x[c]), partial, fracflow::sum_op());
        if (threadIdx.x == 0) atomicAdd(sum_cells + c, result);
    }
}

// The cells a search pass reduces into, set on the device: the minimum to +infinity, the
// maximum to -infinity, the sums to zero. Launched as one block of search_cells threads.
__global__ void reset_search_cells(float* cells)
{
    const int k = threadIdx.x;
    cells[k] = k == 0 ? INFINITY : (k == 1 ? -INFINITY : 0.0f);
}

#if defined(CPU_RUNTIME_STAND_IN)
#include "fracflow/reductions_on_host.h"
#endif

#endif
