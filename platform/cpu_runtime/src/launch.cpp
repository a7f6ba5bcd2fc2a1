// Kernel launches: the blocks of the grid are shared out over the worker pool; each block runs
// its threads one after another on the CPU thread that took it.
#include "state.h"
#include "worker_pool.h"

CPU_RUNTIME_THREAD_LOCAL uint3 threadIdx;
CPU_RUNTIME_THREAD_LOCAL uint3 blockIdx;
CPU_RUNTIME_THREAD_LOCAL uint3 blockDim;
CPU_RUNTIME_THREAD_LOCAL uint3 gridDim;

namespace cpu_runtime::detail {
namespace {

using testing::call_kind;
using testing::call_record;

// The limits of the oldest devices gridflow is built for, and of what the stand-in provides:
// no dynamic shared memory, and a grid whose block count fits an unsigned int.
bool valid_configuration(const dim3& grid, const dim3& block, size_t shared_bytes)
{
    const unsigned long long threads = 1ull * block.x * block.y * block.z;
    const unsigned long long blocks = 1ull * grid.x * grid.y * grid.z;
    return block.x >= 1 && block.y >= 1 && block.z >= 1 && block.x <= 1024 && block.y <= 1024 &&
           block.z <= 64 && threads <= 1024 && grid.x >= 1 && grid.y >= 1 && grid.z >= 1 &&
           grid.x <= 0x7fffffffu && grid.y <= 65535 && grid.z <= 65535 && blocks <= 0xffffffffull &&
           shared_bytes == 0;
}

// CUDA threads that are worth handing one more CPU thread: waking a worker and sharing the
// fields' cache lines with it costs about as much as running this many plain threads.
constexpr unsigned long long threads_per_participant = 2048;

struct grid_run {
    uint3 grid;
    uint3 block;
    unsigned int threads_per_block;
    thread_range_function run_threads;
    const void* arguments;
};

void run_block(const void* context, unsigned int index)
{
    const grid_run& run = *static_cast<const grid_run*>(context);
    gridDim = run.grid;
    blockDim = run.block;
    blockIdx = thread_coordinates(index, run.grid);
    run.run_threads(run.arguments, 0, run.threads_per_block);
}

}  // namespace

cudaError_t run_grid(const char* kernel_name, const void* kernel, dim3 grid, dim3 block,
                     size_t shared_bytes, cudaStream_t stream, thread_range_function run_threads,
                     const void* arguments)
{
    call_record launch{call_kind::launch, armed_fault(call_kind::launch)};
    launch.kernel = kernel;
    launch.kernel_name = kernel_name;
    launch.grid = grid;
    launch.block = block;
    launch.stream = stream;
    if (launch.status == cudaSuccess && !is_known_stream(stream)) {
        launch.status = cudaErrorInvalidResourceHandle;
    }
    if (launch.status == cudaSuccess && !valid_configuration(grid, block, shared_bytes)) {
        launch.status = cudaErrorInvalidConfiguration;
    }
    if (launch.status == cudaSuccess) {
        const grid_run run = {{grid.x, grid.y, grid.z}, {block.x, block.y, block.z},
                              block.x * block.y * block.z, run_threads, arguments};
        const unsigned long long threads = 1ull * run.threads_per_block * grid.x * grid.y * grid.z;
        const unsigned long long participants = threads / threads_per_participant;
        worker_pool::instance().run(grid.x * grid.y * grid.z,
                                    participants > 1 ? static_cast<unsigned int>(participants) : 1,
                                    &run_block, &run);
    }
    return finish(launch);
}

}  // namespace cpu_runtime::detail
