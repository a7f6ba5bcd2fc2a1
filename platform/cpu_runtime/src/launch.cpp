// Kernel launches: the blocks of the grid are cut into contiguous shares over the worker pool.
// A kernel whose threads have never reached a barrier or shuffle runs each block as a plain loop
// over its threads; any other runs each block on a runner of fibers. A kernel with a registered
// host equivalent runs that instead.
#include "block_runner.h"
#include "state.h"
#include "worker_pool.h"

#include <cpu_runtime/control.h>
#include <cpu_runtime/host_equivalent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// The cost model of sharing work of duration T over P participants: T/P, plus, once there is
// more than one, what starting and collecting the shares costs (the round trips to the workers'
// cores, and the fields' rows that cross between caches), plus a little for each participant.
// Measured on a 15-core machine.
constexpr double sharing_nanoseconds = 1500.0;
constexpr double participant_nanoseconds = 100.0;
// What a thread of a kernel not yet measured is taken to cost: enough to start the workers for
// any grid that has blocks for them, until a launch has measured it.
constexpr double unmeasured_thread_nanoseconds = 100.0;
// Work worth waking a sleeping worker for: waking takes a system call, and the thread may start
// tens of microseconds later.
constexpr double wake_nanoseconds = 50000.0;
// The work of a chunk of a share, the grain at which others take over the share of a worker
// that does not run: each chunk is a call of the kernel's loops, whose start costs tens of
// nanoseconds (measured: chunks of a microsecond made an idle machine's iterations 5 to 8 %
// slower), while a descheduled worker holds its chunk for a millisecond or more.
constexpr double chunk_nanoseconds = 4000.0;

unsigned int participants_for_work(double nanoseconds, unsigned int limit)
{
    unsigned int best = 1;
    double best_cost = nanoseconds;
    for (unsigned int p = 2; p <= limit; ++p) {
        const double cost = nanoseconds / p + sharing_nanoseconds + participant_nanoseconds * (p - 1);
        if (cost < best_cost) {
            best = p;
            best_cost = cost;
        }
    }
    return best;
}

// Host equivalents, registered as a module loads and looked up at every launch without a lock.
class equivalents {
public:
    void add(const void* kernel, const void* equivalent)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const unsigned int k = count_.load(std::memory_order_relaxed);
        if (k == capacity) {
            std::fputs("cpu_runtime: too many host equivalents\n", stderr);
            std::abort();
        }
        entries_[k].kernel = kernel;
        entries_[k].equivalent = equivalent;
        count_.store(k + 1, std::memory_order_release);
    }

    const void* of(const void* kernel) const
    {
        if (!enabled_.load(std::memory_order_relaxed)) return nullptr;
        const unsigned int count = count_.load(std::memory_order_acquire);
        for (unsigned int k = 0; k < count; ++k) {
            if (entries_[k].kernel == kernel) return entries_[k].equivalent;
        }
        return nullptr;
    }

    void enable(bool on) { enabled_.store(on); }

private:
    static const unsigned int capacity = 64;
    struct entry {
        const void* kernel;
        const void* equivalent;
    };
    std::mutex mutex_;
    entry entries_[capacity] = {};
    std::atomic<unsigned int> count_{0};
    std::atomic<bool> enabled_{true};
};

equivalents& the_equivalents()
{
    static equivalents instance;
    return instance;
}

std::atomic<int> kernel_fault{cudaSuccess};

// The processor's best instruction level, capped by GRIDFLOW_CPU_LEVEL (baseline, avx2 or
// avx512) where that is set: a way to compare the levels' results, or to rule one out.
instruction_level processor_level()
{
    int level = level_baseline;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl");
    level = avx512 ? level_avx512 : avx2 ? level_avx2 : level_baseline;
#endif
    const char* const cap = std::getenv("GRIDFLOW_CPU_LEVEL");
    if (cap != nullptr) {
        if (std::strcmp(cap, "baseline") == 0) level = std::min<int>(level, level_baseline);
        if (std::strcmp(cap, "avx2") == 0) level = std::min<int>(level, level_avx2);
    }
    return static_cast<instruction_level>(level);
}

std::atomic<int> chosen_level{-1};

}  // namespace

int chosen_instruction_level()
{
    int level = chosen_level.load(std::memory_order_relaxed);
    if (level < 0) {
        level = processor_level();
        chosen_level.store(level, std::memory_order_relaxed);
    }
    return level;
}

namespace {

// The plain loops of the kernel's forms at the best level that the processor runs.
const block_range_function* plain_loops_of(const kernel_entry& kernel)
{
    int level = chosen_instruction_level();
    while (level > level_baseline && kernel.plain_loops[level][0] == nullptr) --level;
    return kernel.plain_loops[level];
}

// One launch as its participants see it.
struct grid_run {
    kernel_entry* kernel;
    const void* arguments;
    uint3 grid;
    uint3 block;
    unsigned int threads_per_block;
    const block_range_function* plain_loops;  // per form; null: the threads run on fibers
    std::atomic<bool> unfinished{false};
    std::atomic<bool> synchronised{false};
    std::atomic<bool> out_of_memory{false};
};

// The share in the loops of the form the kernel's latest launch took; where the threads did
// nothing, they need another form: each in turn, then the general one. A form a launch does
// not take costs next to nothing: its loop holds a single store.
void run_plain_share(grid_run& run, unsigned int first, unsigned int end)
{
    kernel_entry& kernel = *run.kernel;
    const int latest = kernel.form.load(std::memory_order_relaxed);
    if (!run.plain_loops[latest](run.arguments, run.grid, run.block, first, end)) return;
    for (int f = 0; f < specialised_form_count; ++f) {
        if (f == latest) continue;
        if (!run.plain_loops[f](run.arguments, run.grid, run.block, first, end)) {
            kernel.form.store(f, std::memory_order_relaxed);
            return;
        }
    }
    kernel.general_loops(run.arguments, run.grid, run.block, first, end);
}

void run_share(const void* context, unsigned int first, unsigned int end)
{
    grid_run& run = *const_cast<grid_run*>(static_cast<const grid_run*>(context));
    if (run.plain_loops != nullptr) {
        begin_plain_threads();
        run_plain_share(run, first, end);
        // A barrier in a kernel that had shown none: the threads ran past it.
        if (end_plain_threads()) run.synchronised.store(true);
    } else {
        const unsigned int outcome =
            run.kernel->waiting_blocks(run.arguments, run.grid, run.block, first, end);
        if (outcome & block_unfinished) run.unfinished.store(true);
        if (outcome & block_synchronised) run.synchronised.store(true);
        if (outcome & block_out_of_memory) run.out_of_memory.store(true);
    }
}

// What a thread costs, from the caller's share of the latest launches.
void learn_cost(std::atomic<float>& cost, double nanoseconds_per_thread)
{
    if (nanoseconds_per_thread <= 0) return;
    const float known = cost.load(std::memory_order_relaxed);
    const double blended = known > 0 ? 0.5 * known + 0.5 * nanoseconds_per_thread : nanoseconds_per_thread;
    cost.store(static_cast<float>(blended), std::memory_order_relaxed);
}

// The participants and the grain for work of count items, of which each costs item_nanoseconds.
struct sharing {
    unsigned int participants, grain;
    bool may_wake;
};

sharing sharing_for(unsigned int count, double item_nanoseconds)
{
    const double work = count * item_nanoseconds;
    const unsigned int participants =
        participants_for_work(work, std::min(worker_pool::instance().size(), count));
    const unsigned int grain = static_cast<unsigned int>(
        std::min(1.0 * count, std::max(1.0, chunk_nanoseconds / item_nanoseconds)));
    return {participants, grain, work >= wake_nanoseconds};
}

// Runs the grid; the status of a kernel whose threads could not all finish.
cudaError_t run_blocks(kernel_entry& kernel, const void* arguments, const dim3& grid, const dim3& block)
{
    grid_run run;
    run.kernel = &kernel;
    run.arguments = arguments;
    run.grid = {grid.x, grid.y, grid.z};
    run.block = {block.x, block.y, block.z};
    run.threads_per_block = block.x * block.y * block.z;
    const int waits = kernel.waits.load(std::memory_order_relaxed);
    run.plain_loops = waits == waits_never ? plain_loops_of(kernel) : nullptr;

    const unsigned int blocks = grid.x * grid.y * grid.z;
    const float known = kernel.nanoseconds_per_thread.load(std::memory_order_relaxed);
    const sharing plan = sharing_for(
        blocks, 1.0 * run.threads_per_block * (known > 0 ? known : unmeasured_thread_nanoseconds));
    const worker_pool::own_share caller_share = worker_pool::instance().run(
        blocks, plan.participants, plan.grain, &run_share, &run, plan.may_wake);
    if (caller_share.items > 0) {
        learn_cost(kernel.nanoseconds_per_thread,
                   1.0 * caller_share.time.count() / (1.0 * caller_share.items * run.threads_per_block));
    }

    const bool synchronised = run.synchronised.load();
    if (synchronised || run.unfinished.load()) {
        kernel.waits.store(waits_seen, std::memory_order_relaxed);
    } else if (waits == waits_unknown) {
        kernel.waits.store(waits_never, std::memory_order_relaxed);
    }
    if (run.out_of_memory.load()) return cudaErrorMemoryAllocation;
    if (run.unfinished.load()) return cudaErrorIllegalInstruction;
    // Threads of a plain loop cannot wait at the barrier they reached.
    if (run.plain_loops != nullptr && synchronised) return cudaErrorLaunchFailure;
    return cudaSuccess;
}

}  // namespace

void report_kernel_fault(cudaError_t status)
{
    kernel_fault.store(status);
}

cudaError_t take_kernel_fault()
{
    if (kernel_fault.load(std::memory_order_relaxed) == cudaSuccess) return cudaSuccess;
    return static_cast<cudaError_t>(kernel_fault.exchange(cudaSuccess));
}

bool register_equivalent(const void* kernel, const void* equivalent)
{
    the_equivalents().add(kernel, equivalent);
    return true;
}

void run_plain_blocks(kernel_entry& kernel, const void* arguments, uint3 grid, uint3 block,
                      unsigned int first, unsigned int end)
{
    grid_run run;
    run.kernel = &kernel;
    run.arguments = arguments;
    run.grid = grid;
    run.block = block;
    run.threads_per_block = block.x * block.y * block.z;
    run.plain_loops = plain_loops_of(kernel);
    begin_plain_threads();
    run_plain_share(run, first, end);
    if (end_plain_threads()) report_kernel_fault(cudaErrorLaunchFailure);
}

cudaError_t run_grid(kernel_entry& kernel, const char* kernel_name, dim3 grid, dim3 block,
                     size_t shared_bytes, cudaStream_t stream, const void* arguments)
{
    call_record launch{call_kind::launch, armed_fault(call_kind::launch)};
    if (launch.status == cudaSuccess && !is_known_stream(stream)) {
        launch.status = cudaErrorInvalidResourceHandle;
    }
    if (launch.status == cudaSuccess && !valid_configuration(grid, block, shared_bytes)) {
        launch.status = cudaErrorInvalidConfiguration;
    }
    if (launch.status == cudaSuccess) {
        const void* const equivalent = the_equivalents().of(kernel.kernel);
        launch.ran_host_equivalent =
            equivalent != nullptr && kernel.run_equivalent(equivalent, arguments, grid, block);
    }
    if (launch.status == cudaSuccess && !launch.ran_host_equivalent) {
        launch.status = run_blocks(kernel, arguments, grid, block);
        if (launch.status != cudaSuccess) report_kernel_fault(launch.status);
    }
    if (!recording()) return finish_quietly(launch.status);
    launch.kernel = kernel.kernel;
    launch.kernel_name = kernel_name;
    launch.grid = grid;
    launch.block = block;
    launch.stream = stream;
    return finish(launch);
}

}  // namespace detail

namespace {

// What a thread of each parallel_for task costs, learnt from every participant's time in one
// call of eight (timing them all makes them meet at one counter), and the calls so far: a few
// tasks, each found by its function.
class task_costs {
public:
    struct entry {
        std::atomic<const void*> task{nullptr};
        std::atomic<float> nanoseconds_per_thread{0.0f};
        std::atomic<unsigned int> calls{0};

        bool timed() { return calls.fetch_add(1, std::memory_order_relaxed) % 8 == 0; }
    };

    entry* of(const void* task)
    {
        for (entry& e : entries_) {
            const void* known = e.task.load(std::memory_order_acquire);
            if (known == nullptr &&
                e.task.compare_exchange_strong(known, task, std::memory_order_acq_rel)) {
                return &e;
            }
            if (known == task) return &e;
        }
        return nullptr;
    }

private:
    entry entries_[32];
};

task_costs& the_task_costs()
{
    static task_costs costs;
    return costs;
}

}  // namespace

void parallel_for(unsigned int count, unsigned long long cuda_threads,
                  void (*task)(const void* context, unsigned int index), const void* context)
{
    // In a timed call every participant times its chunks: the tasks of a host equivalent may
    // cost unevenly (a reduction that skips what a summary knows does its work where a density
    // is), so that the caller's share, which a kernel's cost is learnt from, need not tell what
    // the others' cost.
    struct forwarded {
        void (*task)(const void*, unsigned int);
        const void* context;
        bool timed;
        // Apart from what every participant reads.
        alignas(128) mutable std::atomic<long long> nanoseconds{0};
        static void run(const void* self, unsigned int first, unsigned int end)
        {
            const forwarded& f = *static_cast<const forwarded*>(self);
            void (*const task)(const void*, unsigned int) = f.task;
            const void* const context = f.context;
            const auto start = f.timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
            for (unsigned int i = first; i < end; ++i) task(context, i);
            if (!f.timed) return;
            const auto took = std::chrono::steady_clock::now() - start;
            f.nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count(),
                                    std::memory_order_relaxed);
        }
    };
    if (count == 0) return;
    task_costs::entry* const cost = the_task_costs().of(reinterpret_cast<const void*>(task));
    const forwarded call = {task, context, cost != nullptr && cuda_threads > 0 && cost->timed()};
    const float known = cost != nullptr ? cost->nanoseconds_per_thread.load(std::memory_order_relaxed) : 0.0f;
    const double threads_per_item = 1.0 * cuda_threads / count;
    const detail::sharing plan = detail::sharing_for(
        count, threads_per_item * (known > 0 ? known : detail::unmeasured_thread_nanoseconds));
    // The tasks of a host equivalent read what the kernels before it wrote, each block in the
    // cache of the worker whose share held it. A plan of somewhat fewer participants than the
    // kernels' cuts other shares and moves most blocks between caches: where more than half of
    // the workers would take part, all of them do.
    const unsigned int every_worker = std::min(count, detail::worker_pool::instance().size());
    const unsigned int participants = 2 * plan.participants > every_worker ? every_worker : plan.participants;
    detail::worker_pool::instance().run(count, participants, plan.grain, &forwarded::run, &call, plan.may_wake);
    if (call.timed) {
        detail::learn_cost(cost->nanoseconds_per_thread,
                           1.0 * call.nanoseconds.load(std::memory_order_relaxed) / (count * threads_per_item));
    }
}

unsigned int worker_count()
{
    return detail::worker_pool::instance().size();
}

void set_worker_count(unsigned int count)
{
    detail::worker_pool::instance().resize(count);
}

void stop_workers()
{
    detail::worker_pool::instance().stop();
}

const char* instruction_level()
{
    static const char* const names[detail::level_count] = {"baseline", "avx2", "avx512"};
    return names[detail::chosen_instruction_level()];
}

namespace testing {

void use_host_equivalents(bool on)
{
    detail::the_equivalents().enable(on);
}

}  // namespace testing
}  // namespace cpu_runtime
