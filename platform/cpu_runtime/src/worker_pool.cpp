#include "worker_pool.h"

#include <chrono>

#include <pthread.h>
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

worker_pool::worker_pool() : size_(available_processors())
{
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
}

// A forked child (a host's parallel batch, say) has only the thread that forked. The pool's
// lock is held across the fork so that the child inherits it in a known state.
void worker_pool::before_fork()
{
    instance().mutex_.lock();
}

void worker_pool::after_fork_in_parent()
{
    instance().mutex_.unlock();
}

// The inherited workers have no threads in the child: they are abandoned, not joined (that
// would wait forever) nor destroyed (a joinable std::thread ends the process), and the next
// launch starts workers of the child's own.
void worker_pool::after_fork_in_child()
{
    worker_pool& pool = instance();
    for (std::unique_ptr<worker>& w : pool.workers_) w.release();
    pool.workers_.clear();
    pool.current_.store(nullptr);
    pool.attached_.store(0);
    pool.stopping_.store(false);
    pool.mutex_.unlock();
}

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
    stopping_.store(false);
    // A new worker takes part from the next job on, even when its thread starts after run
    // has announced that job.
    const unsigned long long seen = generation_.load();
    for (unsigned int id = 1; id < size_; ++id) {
        workers_.push_back(std::unique_ptr<worker>(new worker));
        worker& self = *workers_.back();
        self.thread = std::thread([this, id, &self, seen] { serve(id, self, seen); });
    }
}

void worker_pool::stop()
{
    std::vector<std::unique_ptr<worker>> joining;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
        joining.swap(workers_);
        for (const std::unique_ptr<worker>& w : joining) w->wake.notify_one();
    }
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
    current_.store(&work);
    generation_.fetch_add(1);
    for (unsigned int id = 1; id < participants; ++id) {
        worker& w = *workers_[id - 1];
        if (w.asleep.load()) {
            std::lock_guard<std::mutex> lock(mutex_);
            w.wake.notify_one();
        }
    }
    work_on(work, 0);
    wait_until([&] { return work.unfinished.load(std::memory_order_acquire) == 0; });
    current_.store(nullptr);
    // A worker that saw the job may still be looking for a block; work lives on this stack.
    wait_until([&] { return attached_.load() == 0; });
}

// A worker spins a while for the next job, then sleeps until run wakes it. Announcing that it
// sleeps before it looks at the generation a last time, under the lock that run takes to wake
// it, loses no wake-up.
void worker_pool::serve(unsigned int id, worker& self, unsigned long long seen)
{
    for (;;) {
        const auto spin_end = std::chrono::steady_clock::now() + spin_time;
        for (unsigned int spins = 1; generation_.load(std::memory_order_acquire) == seen &&
                                     !stopping_.load();
             ++spins) {
            pause();
            if (spins % 256 == 0 && std::chrono::steady_clock::now() >= spin_end) break;
        }
        if (generation_.load() == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            self.asleep.store(true);
            while (generation_.load() == seen && !stopping_.load()) self.wake.wait(lock);
            self.asleep.store(false);
        }
        if (stopping_.load()) return;
        seen = generation_.load();
        attached_.fetch_add(1);
        job* const work = current_.load();
        if (work != nullptr && id < work->participants) work_on(*work, id);
        attached_.fetch_sub(1);
    }
}

}  // namespace cpu_runtime::detail

