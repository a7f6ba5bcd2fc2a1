#include "worker_pool.h"

#include <cpu_runtime/control.h>

#include <chrono>

#if defined(__linux__)
#include <sched.h>
#endif

namespace cpu_runtime::detail {
namespace {

unsigned int available_processors()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned int>(CPU_COUNT(&set));
#endif
    const unsigned int count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

// Drivers launch kernels back to back, so an idle worker keeps looking for the next launch this
// long before it sleeps; waking a sleeping thread costs more than most launches take.
constexpr std::chrono::microseconds spin_time(200);

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

template <typename Done>
void wait_until(Done done)
{
    for (unsigned int spins = 0; !done(); ++spins) {
        if (spins < 4096) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace

worker_pool& worker_pool::instance()
{
    static worker_pool pool;
    return pool;
}

worker_pool::worker_pool() : size_(available_processors()) {}

worker_pool::~worker_pool()
{
    stop();
}

unsigned int worker_pool::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

void worker_pool::resize(unsigned int size)
{
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = size == 0 ? 1 : size;
}

void worker_pool::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!threads_.empty() || size_ <= 1) return;
    stopping_ = false;
    for (unsigned int i = 1; i < size_; ++i) threads_.emplace_back([this] { serve(); });
}

void worker_pool::stop()
{
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        joining.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread& thread : joining) thread.join();
}

void worker_pool::work_on(job& work)
{
    for (unsigned int i = work.next.fetch_add(1); i < work.count; i = work.next.fetch_add(1)) {
        work.task(work.context, i);
        work.unfinished.fetch_sub(1, std::memory_order_release);
    }
}

void worker_pool::run(unsigned int count, task_function task, const void* context)
{
    if (count == 0) return;
    start();
    bool alone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alone = threads_.empty();
    }
    if (alone || count == 1) {
        for (unsigned int i = 0; i < count; ++i) task(context, i);
        return;
    }

    job work;
    work.task = task;
    work.context = context;
    work.count = count;
    work.unfinished.store(count, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = &work;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    work_on(work);
    wait_until([&] { return work.unfinished.load(std::memory_order_acquire) == 0; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = nullptr;
    }
    // A worker that took the job may still be looking for a block; work lives on this stack.
    wait_until([&] { return work.attached.load(std::memory_order_acquire) == 0; });
}

void worker_pool::serve()
{
    unsigned long long seen = generation_.load(std::memory_order_acquire);
    for (;;) {
        const auto spin_end = std::chrono::steady_clock::now() + spin_time;
        while (generation_.load(std::memory_order_acquire) == seen &&
               std::chrono::steady_clock::now() < spin_end) {
            for (int i = 0; i < 64; ++i) pause();
        }
        job* work;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load() != seen; });
            if (stopping_) return;
            seen = generation_.load();
            work = current_;
            if (work != nullptr) work->attached.fetch_add(1);
        }
        if (work != nullptr) {
            work_on(*work);
            work->attached.fetch_sub(1, std::memory_order_release);
        }
    }
}

}  // namespace cpu_runtime::detail

namespace cpu_runtime {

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

}  // namespace cpu_runtime
