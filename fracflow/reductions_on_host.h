// The CPU flavour runs these in place of the reduction kernels, whose emulation switches
// between fibers thousands of times per block. Each computes exactly what one valid execution
// of its kernel computes: lane 0's butterfly within each warp and across the warps of a block,
// the blocks combined into the cell in index order. Included by reductions.cuh, after the
// kernels.
#ifndef FRACFLOW_REDUCTIONS_ON_HOST_H
#define FRACFLOW_REDUCTIONS_ON_HOST_H

#include <cpu_runtime/host_equivalent.h>

#include <climits>
#include <cstring>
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

// A block's result as lane 0 of warp 0 holds it, value by value.
template <class Op, class Values>
inline float block_result_by_values(const Values& values, Op op)
{
    float slots[32];
    for (unsigned int warp = 0; warp < 32; ++warp) {
        slots[warp] = lane_zero_butterfly(values, 32 * warp, op);
    }
    return lane_zero_butterfly(array_values{slots}, 0, op);
}

// A block's result: by vectors where the values offer it (vector_block_result), else value by
// value.
template <class Op, class Value>
inline float block_result_of(const Value& value, unsigned int first, Op op)
{
    float result;
    if (value.vector_block_result(first, op, result)) return result;
    return block_result_by_values(value.block(first), op);
}

template <class Op, class Value>
struct blocks_reduction {
    Value value;
    Op op;
    std::vector<float> results;

    static void run_block(const void* self, unsigned int block)
    {
        blocks_reduction& r = *static_cast<blocks_reduction*>(const_cast<void*>(self));
        r.results[block] = block_result_of(r.value, block * block_threads, r.op);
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

// Eight lanes of a vector, which the compiler maps onto the processor's vectors whatever their
// width; every lane performs the IEEE operation that its operator names.
typedef float float_lanes __attribute__((vector_size(32)));
typedef int int_lanes __attribute__((vector_size(32)));
typedef unsigned int uint_lanes __attribute__((vector_size(32)));

// The values of the threads of a block: values(k) is that of its thread k.
struct elements {
    const float* t;
    typedef array_values block_values;
    block_values block(unsigned int first) const { return {t + first}; }

    // The block's extreme by vectors: without a NaN or a zero of negative sign among the values,
    // the butterflies' fminf or fmaxf give the one smallest or largest value, whatever the order;
    // false where there is one.
    template <class Op>
    bool vector_block_result(unsigned int first, Op op, float& result) const
    {
        const int_lanes negative_zero = int_lanes{} + INT_MIN;
        float_lanes extreme;
        memcpy(&extreme, t + first, sizeof extreme);
        int_lanes odd = {};
        for (unsigned int k = 0; k < block_threads; k += 8) {
            float_lanes v;
            memcpy(&v, t + first + k, sizeof v);
            odd |= (v != v) | (reinterpret_cast<const int_lanes&>(v) == negative_zero);
            take(op, v, extreme);
        }
        int found = 0;
        for (int l = 0; l < 8; ++l) found |= odd[l];
        if (found != 0) return false;
        result = extreme[0];
        for (int l = 1; l < 8; ++l) result = op(result, extreme[l]);
        return true;
    }

private:
    static void take(host_min_op, const float_lanes& v, float_lanes& smallest) { smallest = v < smallest ? v : smallest; }
    static void take(host_max_op, const float_lanes& v, float_lanes& largest) { largest = v > largest ? v : largest; }
};

typedef float float_quad __attribute__((vector_size(16)));

// Lane 0's butterfly sum over the 32 values of a warp, held eight by eight in order; its last
// stages on halves of the vector, not lane by lane.
inline float lane_zero_sum(const float_lanes (&warp)[4])
{
    const float_lanes eight = (warp[0] + warp[2]) + (warp[1] + warp[3]);
    const float_quad four = __builtin_shufflevector(eight, eight, 0, 1, 2, 3) +
                            __builtin_shufflevector(eight, eight, 4, 5, 6, 7);
    const float_quad two = four + __builtin_shufflevector(four, four, 2, 3, 2, 3);
    return two[0] + two[1];
}

// Bit l set where lane l of mask is.
inline unsigned int lane_bits(const int_lanes& mask)
{
    const int_lanes weights = {1, 2, 4, 8, 16, 32, 64, 128};
    const int_lanes weighted = mask & weights;
    unsigned int bits = 0;
    for (int l = 0; l < 8; ++l) bits |= static_cast<unsigned int>(weighted[l]);
    return bits;
}

// captured() of the kernels, in the same order, value by value.
struct captured_values {
    const float* rho;
    const float* t;
    float x;
    float operator()(unsigned int k) const
    {
        float d = t[k] - x;
        d = exact_fmaxf(d, 0.0f);
        return exact_fminf(rho[k], d);
    }
};

// The sums of every shift of a batch over one block as the butterflies form them, by vectors:
// sums[c * stride] for shift c, each warp's result from the summary where it knows it, the
// summary read once for all the shifts. Where no zero of negative sign is about, the extremes
// of captured() are compare and select, which vectors compute eight lanes at a time: that is
// what fmaxf(t - x, 0) and fminf(rho, kept) give unless a zero of negative sign meets a positive
// one, and t - x is -0 only where t is -0 and x is +0. False, with no sum written, where such a
// zero is: the block then takes the library's functions, one value at a time.
inline bool vector_block_sums(const float* rho, const float* t, const shift_batch& shifts,
                              const warp_summary& warps, unsigned int first, float* sums,
                              unsigned int stride)
{
    const float* const rho_block = rho + first;
    const float* const t_block = t + first;
    const float_lanes zero = {};
    const int_lanes negative_zero = int_lanes{} + INT_MIN;
    float_lanes whole_up_to[4], none_above[4], whole_sum[4];
    for (int q = 0; q < 4; ++q) {
        memcpy(&whole_up_to[q], warps.whole_up_to + first / 32 + 8 * q, sizeof whole_up_to[q]);
        memcpy(&none_above[q], warps.none_above + first / 32 + 8 * q, sizeof none_above[q]);
        memcpy(&whole_sum[q], warps.whole_sum + first / 32 + 8 * q, sizeof whole_sum[q]);
    }
    // Per shift, the slots of the warps the summary knows, then those of the others from their
    // elements.
    float_lanes slots[shift_batch::capacity][4];
    int_lanes negative_zeros = {};
    for (int c = 0; c < shifts.count; ++c) {
        const float x = shifts.x[c];
        const float_lanes shift = {x, x, x, x, x, x, x, x};
        unsigned int evaluated = 0;
        for (int q = 0; q < 4; ++q) {
            const int_lanes whole = shift <= whole_up_to[q];
            slots[c][q] = whole ? whole_sum[q] : zero;
            evaluated |= lane_bits(~(whole | (shift > none_above[q]))) << (8 * q);
        }
        const int_lanes t_may_give_one = int_lanes{} - (__float_as_int(x) == 0 ? 1 : 0);
        // Kept a loop: the kernels' options would unroll it all, past the registers.
#pragma GCC unroll 1
        for (; evaluated != 0; evaluated &= evaluated - 1) {
            const unsigned int warp = static_cast<unsigned int>(__builtin_ctz(evaluated));
            float_lanes values[4];
            for (int q = 0; q < 4; ++q) {
                float_lanes r, s;
                memcpy(&r, rho_block + 32 * warp + 8 * q, sizeof r);
                memcpy(&s, t_block + 32 * warp + 8 * q, sizeof s);
                negative_zeros |= (reinterpret_cast<const int_lanes&>(r) == negative_zero) |
                                  ((reinterpret_cast<const int_lanes&>(s) == negative_zero) & t_may_give_one);
                const float_lanes d = s - shift;
                const float_lanes kept = d > zero ? d : zero;
                values[q] = r < kept ? r : kept;
            }
            slots[c][warp / 8][warp % 8] = lane_zero_sum(values);
        }
    }
    int found = 0;
    for (int l = 0; l < 8; ++l) found |= negative_zeros[l];
    if (found != 0) return false;
    for (int c = 0; c < shifts.count; ++c) sums[c * stride] = lane_zero_sum(slots[c]);
    return true;
}

// summarise_warps' entries of the warps of a block, eight elements at a time.
struct warps_summary {
    const float* rho;
    const float* t;
    float* summary;
    int N;

    static void run_block(const void* self, unsigned int block)
    {
        const warps_summary& w = *static_cast<const warps_summary*>(self);
        const int warps = w.N / 32;
        const float_lanes zero = {};
        const float_lanes largest = zero + 3.402823466e38f;
        const float_lanes infinity = zero + INFINITY;
        const int_lanes negative_zero = int_lanes{} + INT_MIN;
        for (int warp = 32 * static_cast<int>(block); warp < 32 * static_cast<int>(block) + 32; ++warp) {
            float_lanes lowest = infinity;
            float_lanes highest = -infinity;
            int_lanes outside = {};
            float_lanes r[4];
            for (int q = 0; q < 4; ++q) {
                float_lanes s;
                memcpy(&r[q], w.rho + 32 * warp + 8 * q, sizeof r[q]);
                memcpy(&s, w.t + 32 * warp + 8 * q, sizeof s);
                const int_lanes r_bits = reinterpret_cast<const int_lanes&>(r[q]);
                const int_lanes s_bits = reinterpret_cast<const int_lanes&>(s);
                const int_lanes inside = (r[q] >= zero) & (r_bits != negative_zero) &
                                         (s_bits != negative_zero) & (s >= -largest) &
                                         (s <= largest) & (r[q] <= largest);
                outside |= ~inside;
                // whole_up_to(), its step down by the bits: toward -infinity from +0 is -2^-149.
                float_lanes a = s - r[q];
                const uint_lanes a_bits = reinterpret_cast<const uint_lanes&>(a);
                const uint_lanes below_bits =
                    a > zero ? a_bits - 1u : (a < zero ? a_bits + 1u : uint_lanes{} + 0x80000001u);
                a = s - a >= r[q] ? a : reinterpret_cast<const float_lanes&>(below_bits);
                a = s - a >= r[q] ? a : -infinity;
                const int_lanes counted = inside & (r[q] != zero);
                lowest = counted & (a < lowest) ? a : lowest;
                highest = counted & (s > highest) ? s : highest;
            }
            float whole_up_to = INFINITY, none_above = -INFINITY;
            int any_outside = 0;
            for (int l = 0; l < 8; ++l) {
                whole_up_to = lowest[l] < whole_up_to ? lowest[l] : whole_up_to;
                none_above = highest[l] > none_above ? highest[l] : none_above;
                any_outside |= outside[l];
            }
            w.summary[warp] = any_outside == 0 ? whole_up_to : NAN;
            w.summary[warps + warp] = any_outside == 0 ? none_above : NAN;
            w.summary[2 * warps + warp] = lane_zero_sum(r);
        }
    }
};

inline bool summarise(dim3 grid, dim3 block, float* rho, float* t, int N, float* summary)
{
    if (block.x != block_threads || block.y != 1 || block.z != 1 || grid.y != 1 || grid.z != 1) {
        return false;
    }
    const warps_summary w = {rho, t, summary, N};
    cpu_runtime::parallel_for(grid.x, 1ull * grid.x * block_threads, &warps_summary::run_block, &w);
    return true;
}

// The compare-and-swap loop leaves op(block result, cell); atomicAdd leaves cell + result.
template <class Op>
struct extreme_combine {
    float operator()(float cell, float result) const { return Op()(result, cell); }
};
struct sum_combine {
    float operator()(float cell, float result) const { return cell + result; }
};

inline bool parallel_minmax(dim3 grid, dim3 block, float* t, int, float* max_cell, float* min_cell)
{
    return reduce(grid, block, elements{t}, host_max_op(), max_cell,
                  extreme_combine<host_max_op>()) &&
           reduce(grid, block, elements{t}, host_min_op(), min_cell,
                  extreme_combine<host_min_op>());
}

// Every shift's sum over a block in one task per block, while the block's values are in the
// cache; each shift's sum then formed as the kernel's atomic additions form it, block after
// block.
struct batch_sums {
    const float* rho;
    const float* t;
    shift_batch shifts;
    warp_summary warps;
    unsigned int blocks;
    std::vector<float> results;  // shift c's block b at c * blocks + b

    static void run_block(const void* self, unsigned int block)
    {
        batch_sums& r = *static_cast<batch_sums*>(const_cast<void*>(self));
        const unsigned int first = block * block_threads;
        if (vector_block_sums(r.rho, r.t, r.shifts, r.warps, first, &r.results[block], r.blocks)) return;
        for (int c = 0; c < r.shifts.count; ++c) {
            const captured_values values = {r.rho + first, r.t + first, r.shifts.x[c]};
            r.results[c * r.blocks + block] = block_result_by_values(values, sum_op());
        }
    }
};

inline bool captured_sums(dim3 grid, dim3 block, float* rho, float* t, int N, shift_batch shifts,
                          const float* summary, float* sum_cells)
{
    if (block.x != block_threads || block.y != 1 || block.z != 1 || grid.y != 1 || grid.z != 1) {
        return false;
    }
    batch_sums sums = {rho, t, shifts, warp_summary(summary, N), grid.x, std::vector<float>(static_cast<std::size_t>(shifts.count) * grid.x)};
    cpu_runtime::parallel_for(grid.x, 1ull * grid.x * block_threads * shifts.count,
                              &batch_sums::run_block, &sums);
    for (int c = 0; c < shifts.count; ++c) {
        for (unsigned int b = 0; b < grid.x; ++b) sum_cells[c] = sum_cells[c] + sums.results[c * grid.x + b];
    }
    return true;
}

const bool registered =
    cpu_runtime::register_host_equivalent(cuda_parallel_minmax, &parallel_minmax) &&
    cpu_runtime::register_host_equivalent(parallel_sums, &captured_sums) &&
    cpu_runtime::register_host_equivalent(summarise_warps, &summarise);

}  // namespace on_host
}  // namespace fracflow

#endif
