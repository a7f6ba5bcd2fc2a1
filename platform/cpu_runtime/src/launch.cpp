// Kernel launches: the blocks of the grid are shared out over the worker pool; each block runs
// its threads on the CPU thread that took it. A kernel with a registered host equivalent runs
// that instead.
#include "block_runner.h"
#include "state.h"
#include "worker_pool.h"

#include <cpu_runtime/control.h>
#include <cpu_runtime/host_equivalent.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

CPU_RUNTIME_THREAD_LOCAL uint3 threadIdx;
CPU_RUNTIME_THREAD_LOCAL uint3 blockIdx;
CPU_RUNTIME_THREAD_LOCAL uint3 blockDim;
CPU_RUNTIME_THREAD_LOCAL uint3 gridDim;

namespace cpu_runtime {
namespace detail {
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

}  // namespace

unsigned int participants_for(unsigned long long threads)
{
    const unsigned long long participants = threads / threads_per_participant;
    return participants > 1 ? static_cast<unsigned int>(participants) : 1;
}

namespace {

// One block runner per participant of the pool, kept from launch to launch.
class runners {
public:
    block_runner& of(unsigned int participant)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (participant >= runners_.size()) runners_.resize(participant + 1);
        if (!runners_[participant]) runners_[participant].reset(new block_runner);
        return *runners_[participant];
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        runners_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<block_runner>> runners_;
};

runners& the_runners()
{
    static runners instance;
    return instance;
}

struct grid_run {
    uint3 grid;
    uint3 block;
    unsigned int threads_per_block;
    thread_range_function run_threads;
    const void* arguments;
    std::atomic<bool> failed{false};
};

void run_block(const void* context, unsigned int index, unsigned int participant)
{
    grid_run& run = *const_cast<grid_run*>(static_cast<const grid_run*>(context));
    gridDim = run.grid;
    blockDim = run.block;
    blockIdx = thread_coordinates(index, run.grid);
    if (!the_runners().of(participant).run(run.run_threads, run.arguments, run.threads_per_block)) {
        run.failed.store(true);
    }
}

class equivalents {
public:
    void add(const void* kernel, const void* equivalent)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        table_.emplace_back(kernel, equivalent);
    }

    const void* of(const void* kernel)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!enabled_) return nullptr;
        for (const auto& entry : table_) {
            if (entry.first == kernel) return entry.second;
        }
        return nullptr;
    }

    void enable(bool on)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        enabled_ = on;
    }

private:
    std::mutex mutex_;
    bool enabled_ = true;
    std::vector<std::pair<const void*, const void*>> table_;
};

equivalents& the_equivalents()
{
    static equivalents instance;
    return instance;
}

std::atomic<int> kernel_fault{cudaSuccess};

}  // namespace

void report_kernel_fault(cudaError_t status)
{
    kernel_fault.store(status);
}

cudaError_t take_kernel_fault()
{
    return static_cast<cudaError_t>(kernel_fault.exchange(cudaSuccess));
}

bool register_equivalent(const void* kernel, const void* equivalent)
{
    the_equivalents().add(kernel, equivalent);
    return true;
}

cudaError_t run_grid(const char* kernel_name, const void* kernel, dim3 grid, dim3 block,
                     size_t shared_bytes, cudaStream_t stream, thread_range_function run_threads,
                     equivalent_function run_equivalent, const void* arguments)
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
        const void* const equivalent = the_equivalents().of(kernel);
        launch.ran_host_equivalent =
            equivalent != nullptr && run_equivalent(equivalent, arguments, grid, block);
    }
    if (launch.status == cudaSuccess && !launch.ran_host_equivalent) {
        grid_run run;
        run.grid = {grid.x, grid.y, grid.z};
        run.block = {block.x, block.y, block.z};
        run.threads_per_block = block.x * block.y * block.z;
        run.run_threads = run_threads;
        run.arguments = arguments;
        const unsigned int blocks = grid.x * grid.y * grid.z;
        worker_pool::instance().run(blocks, participants_for(1ull * run.threads_per_block * blocks),
                                    &run_block, &run);
        if (run.failed.load()) {
            launch.status = cudaErrorIllegalInstruction;
            report_kernel_fault(launch.status);
        }
    }
    return finish(launch);
}

}  // namespace detail

void parallel_for(unsigned int count, unsigned long long cuda_threads,
                  void (*task)(const void* context, unsigned int index), const void* context)
{
    struct forwarded {
        void (*task)(const void*, unsigned int);
        const void* context;
        static void run(const void* self, unsigned int index, unsigned int)
        {
            const forwarded& f = *static_cast<const forwarded*>(self);
            f.task(f.context, index);
        }
    };
    const forwarded call = {task, context};
    detail::worker_pool::instance().run(count, detail::participants_for(cuda_threads),
                                        &forwarded::run, &call);
}

unsigned int worker_count()
{
    return detail::worker_pool::instance().size();
}

void set_worker_count(unsigned int count)
{
    detail::worker_pool::instance().resize(count);
    detail::the_runners().clear();
}

void stop_workers()
{
    detail::worker_pool::instance().stop();
    detail::the_runners().clear();
}

namespace testing {

void use_host_equivalents(bool on)
{
    detail::the_equivalents().enable(on);
}

}  // namespace testing
}  // namespace cpu_runtime
