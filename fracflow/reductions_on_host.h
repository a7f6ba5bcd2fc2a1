// The CPU flavour runs these in place of the reduction kernels, whose emulation switches
// between fibers thousands of times per block. Each computes exactly what one valid execution
// of its kernel computes: lane 0's butterfly within each warp and across the warps of a block,
// the blocks combined into the cell in index order. Included by reductions.cuh, after the
// kernels.
#ifndef FRACFLOW_REDUCTIONS_ON_HOST_H
#define FRACFLOW_REDUCTIONS_ON_HOST_H

#include <cpu_runtime/host_equivalent.h>

#include <vector>

namespace fracflow {
namespace on_host {

const unsigned int block_threads = 1024;

// Lane 0's value after the five stages over a warp's values: at distance d, lane l < d
// combines its own value with that of lane l + d, as the shuffles have it.
template <class Op>
inline float lane_zero_butterfly(float* lanes, Op op)
{
    for (unsigned int distance = 16; distance >= 1; distance /= 2) {
        for (unsigned int l = 0; l < distance; ++l) lanes[l] = op(lanes[l], lanes[l + distance]);
    }
    return lanes[0];
}

template <class Op, class Value>
struct blocks_reduction {
    Value value;
    Op op;
    std::vector<float> results;

    static void run_block(const void* self, unsigned int block)
    {
        blocks_reduction& r = *static_cast<blocks_reduction*>(const_cast<void*>(self));
        float values[block_threads];
        for (unsigned int k = 0; k < block_threads; ++k) values[k] = r.value(block * block_threads + k);
        float slots[32];
        for (unsigned int warp = 0; warp < 32; ++warp) {
            slots[warp] = lane_zero_butterfly(values + 32 * warp, r.op);
        }
        r.results[block] = lane_zero_butterfly(slots, r.op);
    }
};

// The blocks reduce in parallel; their results then enter the cell in index order, through
// combine(cell, result) as the kernel's atomic operation has it. Only for the launch the
// kernels are written for: one-dimensional, 1024 threads per block.
template <class Op, class Value, class Combine>
inline bool reduce(dim3 grid, dim3 block, Value value, Op op, float* cell, Combine combine)
{
    if (block.x != block_threads || block.y != 1 || block.z != 1 || grid.y != 1 || grid.z != 1) {
        return false;
    }
    blocks_reduction<Op, Value> reduction = {value, op, std::vector<float>(grid.x)};
    cpu_runtime::parallel_for(grid.x, &blocks_reduction<Op, Value>::run_block, &reduction);
    for (unsigned int b = 0; b < grid.x; ++b) *cell = combine(*cell, reduction.results[b]);
    return true;
}

struct elements {
    const float* t;
    float operator()(unsigned int idx) const { return t[idx]; }
};

struct captured_elements {
    const float* rho;
    const float* t;
    float x;
    float operator()(unsigned int idx) const { return captured(rho[idx], t[idx], x); }
};

// The compare-and-swap loop leaves op(block result, cell); atomicAdd leaves cell + result.
template <class Op>
struct extreme_combine {
    float operator()(float cell, float result) const { return Op()(result, cell); }
};
struct sum_combine {
    float operator()(float cell, float result) const { return cell + result; }
};

inline bool parallel_min(dim3 grid, dim3 block, float* t, int, float* min_cell)
{
    return reduce(grid, block, elements{t}, min_op(), min_cell, extreme_combine<min_op>());
}

inline bool parallel_max(dim3 grid, dim3 block, float* t, int, float* max_cell)
{
    return reduce(grid, block, elements{t}, max_op(), max_cell, extreme_combine<max_op>());
}

inline bool parallel_minmax(dim3 grid, dim3 block, float* t, int, float* max_cell, float* min_cell)
{
    return reduce(grid, block, elements{t}, max_op(), max_cell, extreme_combine<max_op>()) &&
           reduce(grid, block, elements{t}, min_op(), min_cell, extreme_combine<min_op>());
}

inline bool captured_sum(dim3 grid, dim3 block, float* rho, float* t, int, float x, float* sum_cell)
{
    return reduce(grid, block, captured_elements{rho, t, x}, sum_op(), sum_cell, sum_combine());
}

const bool registered =
    cpu_runtime::register_host_equivalent(cuda_parallel_min, &parallel_min) &&
    cpu_runtime::register_host_equivalent(cuda_parallel_max, &parallel_max) &&
    cpu_runtime::register_host_equivalent(cuda_parallel_minmax, &parallel_minmax) &&
    cpu_runtime::register_host_equivalent(parallel_sum, &captured_sum);

}  // namespace on_host
}  // namespace fracflow

#endif
