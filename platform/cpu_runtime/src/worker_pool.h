// A small persistent pool of CPU threads that share out the blocks of a launch.
#ifndef CPU_RUNTIME_WORKER_POOL_H
#define CPU_RUNTIME_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cpu_runtime::detail {

class worker_pool {
public:
    // participant: 0 for the calling thread, k for worker k; one call at a time per participant.
    typedef void (*task_function)(const void* context, unsigned int index, unsigned int participant);

    static worker_pool& instance();

    // Calls task(context, i) once for every i < count, spread over the calling thread and at
    // most participants - 1 workers, and returns when all calls have finished. Starts the
    // workers when none run.
    void run(unsigned int count, unsigned int participants, task_function task,
             const void* context);

    // Threads that can take part in run, the caller included.
    unsigned int size() const;
    void resize(unsigned int size);
    void stop();

    ~worker_pool();

private:
    struct job {
        task_function task;
        const void* context;
        unsigned int count;
        unsigned int participants;
        std::atomic<unsigned int> next{0};
        std::atomic<unsigned int> unfinished{0};
    };

    struct worker {
        std::condition_variable wake;
        std::atomic<bool> asleep{false};
        std::thread thread;
    };

    worker_pool();
    void start();
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();
    void serve(unsigned int id, worker& self, unsigned long long seen);
    static void work_on(job& work, unsigned int participant);

    // Guards the workers, the size, and a worker's going to sleep against its waking.
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<worker>> workers_;  // worker k (from 1) at k - 1
    std::atomic<job*> current_{nullptr};
    std::atomic<unsigned long long> generation_{0};
    // Workers that may be looking at current_: the job must outlive their look.
    std::atomic<unsigned int> attached_{0};
    std::atomic<bool> stopping_{false};
    unsigned int size_;
};

}  // namespace cpu_runtime::detail

#endif
