#include "worker_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif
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
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned int>(__builtin_popcountll(process));
    }
#endif
    const unsigned int count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

// The threads a call works with: GRIDFLOW_THREADS where it is a whole number from 1 to 1024
// (processes run side by side share the processors that way), else every processor the
// process may run on.
unsigned int configured_threads()
{
    const char* const setting = std::getenv("GRIDFLOW_THREADS");
    if (setting != nullptr) {
        char* end = nullptr;
        const long count = std::strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && count >= 1 && count <= 1024) {
            return static_cast<unsigned int>(count);
        }
    }
    return available_processors();
}

// How long a worker keeps spinning for its next share before it sleeps: far longer than the
// gaps between the launches of a solver's loop, far shorter than a user notices.
constexpr std::chrono::microseconds spin_time(2000);

// How long the caller waits at least for a worker to take its share before it takes it: longer
// than a sleeping worker takes to wake.
constexpr std::chrono::microseconds least_patience(100);

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The whole of the work on the caller, timed.
std::chrono::nanoseconds timed(worker_pool::share_function task, const void* context,
                               unsigned int count)
{
    const auto start = std::chrono::steady_clock::now();
    task(context, 0, count, 0);
    return std::chrono::steady_clock::now() - start;
}

}  // namespace

worker_pool& worker_pool::instance()
{
    static worker_pool pool;
    return pool;
}

worker_pool::worker_pool() : size_(configured_threads())
{
#if !defined(_WIN32)
    pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
#endif
}

#if !defined(_WIN32)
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
    pool.reread_size_.store(true);
    pool.busy_.store(false);
    pool.mutex_.unlock();
}
#endif

worker_pool::~worker_pool()
{
    stop();
}

unsigned int worker_pool::size() const
{
    if (reread_size_.load(std::memory_order_relaxed)) {
        reread_size_.store(false);
        if (!sized_by_caller_.load()) size_.store(configured_threads());
    }
    return size_.load(std::memory_order_relaxed);
}

void worker_pool::resize(unsigned int size)
{
    stop();
    sized_by_caller_.store(true);
    size_.store(size == 0 ? 1 : size);
}

void worker_pool::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned int size = size_.load();
    if (size <= 1) return;
    for (unsigned int id = 1; id < size; ++id) {
        workers_.push_back(std::unique_ptr<worker>(new worker));
        worker& self = *workers_.back();
        // A new worker has seen every sequence number so far, even where its thread starts
        // after the first share is posted to it.
        const unsigned long long seen = sequence_;
        self.post.sequence.store(seen, std::memory_order_relaxed);
        self.finished.claimed.store(seen, std::memory_order_relaxed);
        self.finished.done.store(seen, std::memory_order_relaxed);
        self.thread = std::thread([this, &self, seen] { serve(self, seen); });
    }
}

void worker_pool::stop()
{
    // Work in progress finishes first: its caller waits for its workers.
    while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    std::vector<std::unique_ptr<worker>> joining;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        joining.swap(workers_);
    }
    for (const std::unique_ptr<worker>& w : joining) {
        std::lock_guard<std::mutex> lock(w->sleep_mutex);
        w->post.stop.store(true);
        w->wake.notify_one();
    }
    for (const std::unique_ptr<worker>& w : joining) w->thread.join();
    // The host stops the workers when it unloads a module, which may stay loaded: its next
    // call reads the configured count anew.
    reread_size_.store(true);
    busy_.store(false, std::memory_order_release);
}

// The caller posts a share by writing the worker's mailbox and its sequence number, then, after
// one fence for all the workers it posts to, looks whether each sleeps. A worker announces that
// it sleeps, then looks at its sequence number a last time under the lock that wakes it. So
// either the worker sees the new number or the caller sees it asleep: no wake-up is lost, and
// the posts of a launch cost one wait for the stores to leave, not one per worker.
void worker_pool::wake_sleepers(unsigned int participants)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (unsigned int k = 1; k < participants; ++k) {
        worker& w = *workers_[k - 1];
        if (w.asleep.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(w.sleep_mutex);
            w.wake.notify_one();
        }
    }
}

std::chrono::nanoseconds worker_pool::run(unsigned int count, unsigned int participants,
                                          share_function task, const void* context, bool may_wake)
{
    if (count == 0) return std::chrono::nanoseconds(0);
    if (participants > count) participants = count;
    if (participants <= 1 || busy_.exchange(true, std::memory_order_acquire)) {
        return timed(task, context, count);
    }
    if (workers_.empty() && may_wake) start();
    if (participants > workers_.size() + 1) {
        participants = static_cast<unsigned int>(workers_.size()) + 1;
    }
    if (!may_wake) {
        unsigned int awake = 1;
        while (awake < participants && !workers_[awake - 1]->asleep.load(std::memory_order_relaxed)) ++awake;
        participants = awake;
    }
    if (participants <= 1) {
        busy_.store(false, std::memory_order_release);
        return timed(task, context, count);
    }
    const unsigned long long sequence = ++sequence_;
    for (unsigned int k = 1; k < participants; ++k) {
        worker& w = *workers_[k - 1];
        w.post.task = task;
        w.post.context = context;
        w.post.first = share_start(count, participants, k);
        w.post.end = share_start(count, participants, k + 1);
        w.post.participant = k;
        w.post.sequence.store(sequence, std::memory_order_release);
    }
    const auto start = std::chrono::steady_clock::now();
    task(context, 0, share_start(count, participants, 1), 0);
    const auto share_end = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds own_share = share_end - start;
    // Workers that sleep, as after a pause between calls, start only now; the ones awake have
    // long started without waiting for the caller's fence.
    wake_sleepers(participants);
    finish_shares(sequence, participants,
                  share_end + std::max<std::chrono::nanoseconds>(own_share, least_patience));
    busy_.store(false, std::memory_order_release);
    return own_share;
}

// Waits for the shares of the run, and runs those that no worker has taken by the deadline.
// Every receipt is read in each pass, so that the reads of the workers' lines overlap.
void worker_pool::finish_shares(unsigned long long sequence, unsigned int participants,
                                std::chrono::steady_clock::time_point deadline)
{
    bool patient = true;
    for (unsigned int spins = 1;; ++spins) {
        bool all = true;
        for (unsigned int k = 1; k < participants; ++k) {
            receipt& r = workers_[k - 1]->finished;
            if (r.done.load(std::memory_order_acquire) == sequence) continue;
            all = false;
            if (!patient && r.claimed.load(std::memory_order_relaxed) != sequence &&
                r.claimed.exchange(sequence, std::memory_order_acq_rel) != sequence) {
                const mailbox& post = workers_[k - 1]->post;
                post.task(post.context, post.first, post.end, post.participant);
                r.done.store(sequence, std::memory_order_release);
            }
        }
        if (all) return;
        if (patient && spins % 64 == 0) patient = std::chrono::steady_clock::now() < deadline;
        if (spins < 4096) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
}

void worker_pool::serve(worker& self, unsigned long long seen)
{
    for (;;) {
        const auto spin_end = std::chrono::steady_clock::now() + spin_time;
        for (unsigned int spins = 1; self.post.sequence.load(std::memory_order_acquire) == seen &&
                                     !self.post.stop.load(std::memory_order_relaxed);
             ++spins) {
            pause();
            if (spins % 1024 == 0 && std::chrono::steady_clock::now() >= spin_end) break;
        }
        if (self.post.sequence.load() == seen && !self.post.stop.load()) {
            std::unique_lock<std::mutex> lock(self.sleep_mutex);
            self.asleep.store(true, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            while (self.post.sequence.load() == seen && !self.post.stop.load()) self.wake.wait(lock);
            self.asleep.store(false, std::memory_order_relaxed);
        }
        if (self.post.stop.load()) return;
        seen = self.post.sequence.load(std::memory_order_acquire);
        if (self.finished.claimed.exchange(seen, std::memory_order_acq_rel) == seen) continue;
        self.post.task(self.post.context, self.post.first, self.post.end, self.post.participant);
        self.finished.done.store(seen, std::memory_order_release);
    }
}

}  // namespace cpu_runtime::detail
