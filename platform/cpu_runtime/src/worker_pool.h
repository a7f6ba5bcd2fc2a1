// A persistent pool of CPU threads that share out the work of a launch: the range of work items
// is cut into contiguous shares, one per participant, the same shares for the same count and
// participants every time, so that a worker finds its part of the fields in its own cache from
// one launch to the next. Participant 0 is the calling thread, which does its share too.
//
// On a machine busy with other work, a worker may not run when its share is posted: the caller
// then takes the share itself once the worker is later to it than the caller's own share took.
//
// A worker stays awake, spinning on its own mailbox, for a while after its last share, so that
// the launches of a loop reach it without a system call; then it sleeps until it is posted work
// again. Only the participants of a launch are posted: a small launch leaves the other workers
// asleep.
#ifndef CPU_RUNTIME_WORKER_POOL_H
#define CPU_RUNTIME_WORKER_POOL_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cpu_runtime::detail {

class worker_pool {
public:
    // Runs items [first, end) as participant's share.
    typedef void (*share_function)(const void* context, unsigned int first, unsigned int end,
                                   unsigned int participant);

    static worker_pool& instance();

    // Cuts [0, count) into at most participants shares and runs them, share k on participant
    // k, and returns when all have finished, with the time the caller took over its own share
    // (participant 0's). Unless may_wake, only workers that are awake take part: waking one
    // costs more than small work takes. While another thread is running work on the pool, the
    // caller runs all of it itself.
    std::chrono::nanoseconds run(unsigned int count, unsigned int participants,
                                 share_function task, const void* context, bool may_wake = true);

    // The first item of share k of count items cut into participants shares.
    static unsigned int share_start(unsigned int count, unsigned int participants, unsigned int k)
    {
        return static_cast<unsigned int>(1ull * count * k / participants);
    }

    // Threads that can take part in run, the caller included.
    unsigned int size() const;
    void resize(unsigned int size);
    // Joins the workers; the next run that needs them starts them again.
    void stop();

    ~worker_pool();

private:
    // Written by the caller, read by the worker once it sees the new sequence number.
    struct alignas(128) mailbox {
        std::atomic<unsigned long long> sequence{0};
        std::atomic<bool> stop{false};
        share_function task = nullptr;
        const void* context = nullptr;
        unsigned int first = 0;
        unsigned int end = 0;
        unsigned int participant = 0;
    };
    // The sequence number of the latest share taken, by the worker or, where the worker is late
    // to it, by the caller; then of the latest share finished, by whichever took it.
    struct alignas(128) receipt {
        std::atomic<unsigned long long> claimed{0};
        std::atomic<unsigned long long> done{0};
    };
    struct alignas(128) worker {
        mailbox post;
        receipt finished;
        std::atomic<bool> asleep{false};
        std::mutex sleep_mutex;
        std::condition_variable wake;
        std::thread thread;
    };

    worker_pool();
    void start();
#if !defined(_WIN32)
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();
#endif
    void serve(worker& self, unsigned long long seen);
    void wake_sleepers(unsigned int participants);
    void finish_shares(unsigned long long sequence, unsigned int participants,
                       std::chrono::steady_clock::time_point deadline);

    // Guards starting, stopping and resizing; the workers change only while busy_ is held.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<worker>> workers_;  // worker k (from 1) at k - 1
    // Apart from what the workers spin on: the caller writes it at every run.
    alignas(64) std::atomic<bool> busy_{false};
    unsigned long long sequence_ = 0;  // only the thread holding busy_ changes it
    mutable std::atomic<unsigned int> size_;
    std::atomic<bool> sized_by_caller_{false};  // by resize, not from the configuration
    mutable std::atomic<bool> reread_size_{false};
};

}  // namespace cpu_runtime::detail

#endif
