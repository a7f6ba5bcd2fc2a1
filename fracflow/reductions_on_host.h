// The CPU flavour runs these in place of the reduction kernels, whose emulation switches
// between fibers thousands of times per block. Each computes exactly what one valid execution
// of its kernel computes: lane 0's butterfly within each warp and across the warps of a block,
// the blocks combined into the cell in index order. Included by reductions.cuh, after the
// kernels.
#ifndef FRACFLOW_REDUCTIONS_ON_HOST_H
#define FRACFLOW_REDUCTIONS_ON_HOST_H

#include <cpu_runtime/host_equivalent.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace fracflow {
namespace on_host {

const unsigned int block_threads = 1024;

// Whether a launch is the one the kernels are written for: one-dimensional, 1024 threads per
// block, over one or two fields of N elements. The host equivalents take no other.
inline bool launched_as_written(dim3 grid, dim3 block, int N)
{
    const unsigned int per_field = static_cast<unsigned int>(N) / block_threads;
    return block.x == block_threads && block.y == 1 && block.z == 1 && grid.y == 1 && grid.z == 1 &&
           N > 0 && N % block_threads == 0 && grid.x % per_field == 0 && grid.x / per_field <= most_fields;
}

// The blocks of a launch over its fields, as the workers take them: item k is block k / fields of
// field k % fields, so that a worker reads the same part of every field, the part that its
// share of the kernels before left in its cache.
struct field_blocks {
    unsigned int per_field, fields;

    field_blocks(dim3 grid, int N)
        : per_field(static_cast<unsigned int>(N) / block_threads), fields(grid.x / per_field)
    {
    }

    unsigned int field(unsigned int item) const { return item % fields; }
    unsigned int block(unsigned int item) const { return item / fields; }
    unsigned int item(unsigned int field, unsigned int block) const { return block * fields + field; }
};

// The results of each task, values floats, one task's after another's. A worker's tasks are
// contiguous, so that the workers share a cache line only where their shares meet; a layout
// by value instead would put the tasks of several workers in every line.
class block_results {
public:
    block_results(unsigned int tasks, unsigned int values) : stride_(values), storage_(1ull * tasks * values) {}

    float* of(unsigned int task) { return storage_.data() + 1ull * task * stride_; }
    const float* of(unsigned int task) const { return storage_.data() + 1ull * task * stride_; }

private:
    unsigned int stride_;
    std::vector<float> storage_;
};

#define FRACFLOW_ON_HOST_CODE "fracflow/reductions_on_host_code.h"
#include "fracflow/on_host_levels.h"

const bool registered =
    cpu_runtime::register_host_equivalent(parallel_sums, FRACFLOW_ON_HOST_AT_LEVEL(captured_sums)) &&
    cpu_runtime::register_host_equivalent(summarise_warps, FRACFLOW_ON_HOST_AT_LEVEL(summarise));

}  // namespace on_host
}  // namespace fracflow

#endif
