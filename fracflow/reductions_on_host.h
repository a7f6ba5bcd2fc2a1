// The CPU flavour runs these in place of the reduction kernels, whose emulation switches
// between fibers thousands of times per block. Each computes exactly what one valid execution
// of its kernel computes: lane 0's butterfly within each warp and across the warps of a block,
// the blocks combined into the cell in index order. Included by reductions.cuh, after the
// kernels.
#ifndef FRACFLOW_REDUCTIONS_ON_HOST_H
#define FRACFLOW_REDUCTIONS_ON_HOST_H

#include <cpu_runtime/host_equivalent.h>

#include <climits>
#include <vector>

namespace fracflow {
namespace on_host {

const unsigned int block_threads = 1024;

// fminf and fmaxf without a call where their result is the only one possible: where the
// operands differ and neither is NaN, or they are the same float. Elsewhere (a NaN, or zeros
// of both signs) the library's own function decides, as it does in the emulated kernels.
inline bool same_float(float a, float b)
{
    return __float_as_int(a) == __float_as_int(b);
}

inline float exact_fminf(float a, float b)
{
    const float smaller = a < b ? a : b;
    if (__builtin_expect(!(a < b || b < a) && !same_float(a, b), 0)) return fminf(a, b);
    return smaller;
}

inline float exact_fmaxf(float a, float b)
{
    const float larger = a > b ? a : b;
    if (__builtin_expect(!(a < b || b < a) && !same_float(a, b), 0)) return fmaxf(a, b);
    return larger;
}

struct host_min_op {
    float operator()(float a, float b) const { return exact_fminf(a, b); }
};
struct host_max_op {
    float operator()(float a, float b) const { return exact_fmaxf(a, b); }
};

// The stage of distance d of lane 0's butterfly: lane l < d combines its own value with that
// of lane l + d, as the shuffles have it.
template <unsigned int distance, class Op>
inline void butterfly_stage(float* lanes, Op op)
{
    for (unsigned int l = 0; l < distance; ++l) lanes[l] = op(lanes[l], lanes[l + distance]);
}

// Lane 0's value after the five stages over the warp whose 32 values are values(first) on;
// the first stage takes them as they are made.
template <class Op, class Values>
inline float lane_zero_butterfly(const Values& values, unsigned int first, Op op)
{
    float lanes[16];
    for (unsigned int l = 0; l < 16; ++l) lanes[l] = op(values(first + l), values(first + l + 16));
    butterfly_stage<8>(lanes, op);
    butterfly_stage<4>(lanes, op);
    butterfly_stage<2>(lanes, op);
    butterfly_stage<1>(lanes, op);
    return lanes[0];
}

// The values of a warp held in an array.
struct array_values {
    const float* values;
    float operator()(unsigned int k) const { return values[k]; }
};

template <class Op, class Value>
struct blocks_reduction {
    Value value;
    Op op;
    std::vector<float> results;

    static void run_block(const void* self, unsigned int block)
    {
        blocks_reduction& r = *static_cast<blocks_reduction*>(const_cast<void*>(self));
        const typename Value::block_values values = r.value.block(block * block_threads);
        float slots[32];
        for (unsigned int warp = 0; warp < 32; ++warp) {
            slots[warp] = lane_zero_butterfly(values, 32 * warp, r.op);
        }
        r.results[block] = lane_zero_butterfly(array_values{slots}, 0, r.op);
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
    cpu_runtime::parallel_for(grid.x, 1ull * grid.x * block_threads,
                              &blocks_reduction<Op, Value>::run_block, &reduction);
    for (unsigned int b = 0; b < grid.x; ++b) *cell = combine(*cell, reduction.results[b]);
    return true;
}

// The values of the threads of a block: values(k) is that of its thread k.
struct elements {
    const float* t;
    typedef array_values block_values;
    block_values block(unsigned int first) const { return {t + first}; }
};

inline bool has_negative_zero(const float* values, unsigned int count)
{
    unsigned int found = 0;
    for (unsigned int k = 0; k < count; ++k) found |= __float_as_int(values[k]) == INT_MIN;
    return found != 0;
}

// captured() of the kernels, in the same order. Blocks without a zero of negative sign take
// the extremes by compare and select, which the compiler can vectorise: that is what
// fmaxf(t - x, 0) and fminf(rho, kept) give unless a zero of negative sign meets a positive
// one, and t - x is -0 only where t is -0 and x is +0. Where such a zero is about, the block
// takes the library's functions.
struct captured_elements {
    const float* rho;
    const float* t;
    float x;
    struct block_values {
        const float* rho;
        const float* t;
        float x;
        bool signed_zeros;
        float operator()(unsigned int k) const
        {
            if (signed_zeros) {
                float d = t[k] - x;
                d = exact_fmaxf(d, 0.0f);
                return exact_fminf(rho[k], d);
            }
            const float d = t[k] - x;
            const float kept = d > 0.0f ? d : 0.0f;
            return rho[k] < kept ? rho[k] : kept;
        }
    };
    block_values block(unsigned int first) const
    {
        const float* const rho_block = rho + first;
        const float* const t_block = t + first;
        const bool signed_zeros =
            has_negative_zero(rho_block, block_threads) ||
            (__float_as_int(x) == 0 && has_negative_zero(t_block, block_threads));
        return {rho_block, t_block, x, signed_zeros};
    }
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
    return reduce(grid, block, elements{t}, host_min_op(), min_cell, extreme_combine<host_min_op>());
}

inline bool parallel_max(dim3 grid, dim3 block, float* t, int, float* max_cell)
{
    return reduce(grid, block, elements{t}, host_max_op(), max_cell, extreme_combine<host_max_op>());
}

inline bool parallel_minmax(dim3 grid, dim3 block, float* t, int, float* max_cell, float* min_cell)
{
    return reduce(grid, block, elements{t}, host_max_op(), max_cell,
                  extreme_combine<host_max_op>()) &&
           reduce(grid, block, elements{t}, host_min_op(), min_cell,
                  extreme_combine<host_min_op>());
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
