// A persistent pool of CPU threads that share out the work of a launch: the range of work items
// is cut into contiguous shares, one per participant, the same shares for the same count and
// participants every time, so that a worker finds its part of the fields in its own cache from
// one launch to the next. Participant 0 is the calling thread, which does its share too.
//
// Each share is cut into chunks, which its owner runs in order. On a machine busy with other
// work a worker may not run when its share is posted, or may be descheduled in the middle of
// it: the caller, watching while it waits, opens to the others the share of an owner that has
// not come, or the rest of one whose owner has stopped, so that what a descheduled worker holds
// up is at most the chunk it is in. The others take one chunk at a time, from the back of the
// open share with most left.
//
// How many take part follows what the machine gives (see follow_the_machine): on a busy
// machine fewer workers are posted, so that those posted find a processor. size() is the most.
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
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace cpu_runtime::detail {

class worker_pool {
public:
    // Runs items [first, end).
    typedef void (*share_function)(const void* context, unsigned int first, unsigned int end);

    // What the calling thread ran of its own share, from its start, and how long that took.
    struct own_share {
        std::chrono::nanoseconds time;
        unsigned int items;
    };

    static worker_pool& instance();

    // Cuts [0, count) into at most participants shares of chunks of grain items, runs them, and
    // returns when all have finished. Unless may_wake, only workers that are awake take part:
    // waking one costs more than small work takes. While another thread is running work on the
    // pool, the caller runs all of it itself.
    own_share run(unsigned int count, unsigned int participants, unsigned int grain,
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
    // Whether the participants follow the machine's load (the default), or every run takes as
    // many as size() and its count allow.
    void adapt_participants(bool on);
    // The most participants that a run takes now.
    unsigned int participant_limit() const;

    ~worker_pool();

private:
    // Participant k's share of a run. Its first line is what the caller writes once per run:
    // the run's number, which a worker spins on, what to run, and the word where the claims of
    // the share's chunks meet (see worker_pool.cpp). Its second is the owner's: its progress
    // through its chunks, which the caller reads only once the owner seems to have stopped.
    // Its third holds the chunks finished, the owner's written once per run and the others',
    // counted on from run to run. A line of the caller's own follows.
    struct share {
        alignas(128) std::atomic<unsigned long long> sequence{0};
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> control{0};
        share_function task = nullptr;
        const void* context = nullptr;
        unsigned int count = 0;
        unsigned int participants = 0;
        unsigned int grain = 1;

        alignas(128) std::atomic<unsigned int> taken{0};  // in order, this run
        std::atomic<unsigned int> done{0};
        unsigned int owned_before = 0;  // the owner's chunks of the runs before

        alignas(128) std::atomic<unsigned int> owned{0};
        std::atomic<unsigned int> others{0};

        alignas(128) unsigned int chunks = 0;  // of the latest run
        unsigned int finished_before = 0;      // owned + others when it started
        unsigned int watched = 0;              // the owner's progress as last seen, and since when
        std::chrono::steady_clock::time_point watched_since{};
        unsigned int owned_seen = 0;  // owned as the latest run ended
        bool absent = false;          // whether the owner ran none of its latest run
    };
    struct worker {
        std::atomic<bool> asleep{false};
        bool woken = false;  // by the caller for the latest run; only the caller uses it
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
    void serve(worker& self, unsigned int id, unsigned long long seen);
    void wake_sleepers(unsigned int participants);
    unsigned int run_own_share(unsigned int id, std::uint32_t tag);
    bool open_unstarted_share(share& s, std::uint32_t tag);
    bool open_share(share& s, std::uint32_t tag);
    void take_others_chunks(unsigned int id, std::uint32_t tag);
    void run_chunk(const share& plan, unsigned int k, unsigned int chunk);
    // Returns the shares it opened.
    unsigned int finish_run(unsigned int participants, std::uint32_t tag, std::chrono::nanoseconds chunk_time,
                            std::chrono::steady_clock::time_point waiting_since);
    // The run started at start; now is the latest time the caller read.
    void follow_the_machine(unsigned int participants, unsigned int opened,
                            std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);
    std::optional<int> free_processors();
    unsigned int threads_beside_the_pool() const;
    unsigned int awake_workers() const;

    // Guards starting, stopping and resizing; the workers change only while busy_ is held.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<worker>> workers_;  // worker k (from 1) at k - 1
    std::unique_ptr<share[]> shares_;                // share k of participant k, the caller's first
    bool started_ = false;             // since the latest stop: workers_ holds what could be started
    bool processes_barriers_ = false;  // the system's, which opening a share needs
    // Of the latest run: where the others look. Apart from the fields above, which every worker
    // reads at every run and the caller writes seldom.
    alignas(128) std::atomic<unsigned int> participants_{0};
    // The tag of a run in which the caller opened a share, and how many it has opened.
    alignas(128) std::atomic<std::uint64_t> help_{0};
    // Apart from what the workers spin on: the caller writes it at every run.
    alignas(128) std::atomic<bool> busy_{false};
    unsigned long long sequence_ = 0;  // only the thread holding busy_ changes it
    mutable std::atomic<unsigned int> size_;
    std::atomic<bool> sized_by_caller_{false};  // by resize, not from the configuration
    mutable std::atomic<bool> reread_size_{false};

    // What the machine gives, as the runs see it; only the thread holding busy_ changes it.
    std::atomic<bool> adaptive_{true};
    std::atomic<unsigned int> limit_{~0u};
    std::chrono::steady_clock::time_point next_look_{};
    unsigned int late_since_look_ = 0;  // workers
    unsigned int runs_since_look_ = 0;
    std::optional<int> free_at_last_look_;
    bool saturated_ = false;  // other programs leave no processor free
    unsigned int beside_at_last_look_ = 0;  // threads_beside_the_pool as the latest look found it
    int pretended_at_last_look_ = -1;  // testing::pretend_free_processors as the latest look found it
#if defined(__linux__)
    int load_file_ = -1;
#endif
};

}  // namespace cpu_runtime::detail

#endif
