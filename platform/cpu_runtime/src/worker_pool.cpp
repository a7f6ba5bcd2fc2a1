#include "worker_pool.h"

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
    if (!workers_.empty() || size_ <= 1) return;
    stopping_ = false;
    for (unsigned int id = 1; id < size_; ++id) {
        workers_.push_back(std::unique_ptr<worker>(new worker));
        worker& self = *workers_.back();
        self.thread = std::thread([this, id, &self] { serve(id, self); });
    }
}

void worker_pool::stop()
{
    std::vector<std::unique_ptr<worker>> joining;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        joining.swap(workers_);
    }
    for (const std::unique_ptr<worker>& w : joining) w->wake.notify_one();
    for (const std::unique_ptr<worker>& w : joining) w->thread.join();
}

void worker_pool::work_on(job& work, unsigned int participant)
{
    for (unsigned int i = work.next.fetch_add(1); i < work.count; i = work.next.fetch_add(1)) {
        work.task(work.context, i, participant);
        work.unfinished.fetch_sub(1, std::memory_order_release);
    }
}

void worker_pool::run(unsigned int count, unsigned int participants, task_function task,
                      const void* context)
{
    if (count == 0) return;
    if (participants > count) participants = count;
    if (participants > 1) start();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (participants > workers_.size() + 1) {
            participants = static_cast<unsigned int>(workers_.size()) + 1;
        }
    }
    if (participants <= 1) {
        for (unsigned int i = 0; i < count; ++i) task(context, i, 0);
        return;
    }

    job work;
    work.task = task;
    work.context = context;
    work.count = count;
    work.participants = participants;
    work.unfinished.store(count, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = &work;
        generation_.fetch_add(1, std::memory_order_release);
        for (unsigned int id = 1; id < participants; ++id) workers_[id - 1]->wake.notify_one();
    }
    work_on(work, 0);
    wait_until([&] { return work.unfinished.load(std::memory_order_acquire) == 0; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = nullptr;
    }
    // A worker that took the job may still be looking for a block; work lives on this stack.
    wait_until([&] { return work.attached.load(std::memory_order_acquire) == 0; });
}

void worker_pool::serve(unsigned int id, worker& self)
{
    unsigned long long seen = generation_.load(std::memory_order_acquire);
    for (;;) {
        const auto spin_end = std::chrono::steady_clock::now() + spin_time;
        while (generation_.load(std::memory_order_acquire) == seen &&
               std::chrono::steady_clock::now() < spin_end) {
            for (int i = 0; i < 64; ++i) pause();
        }
        job* work = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (work == nullptr) {
                if (stopping_) return;
                const unsigned long long generation = generation_.load();
                if (generation != seen) {
                    seen = generation;
                    if (current_ != nullptr && id < current_->participants) work = current_;
                }
                if (work == nullptr) self.wake.wait(lock);
            }
            work->attached.fetch_add(1);
        }
        work_on(*work, id);
        work->attached.fetch_sub(1, std::memory_order_release);
    }
}

}  // namespace cpu_runtime::detail

