// A small persistent pool of CPU threads that share out the blocks of a launch.
#ifndef CPU_RUNTIME_WORKER_POOL_H
#define CPU_RUNTIME_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace cpu_runtime::detail {

class worker_pool {
public:
    typedef void (*task_function)(const void* context, unsigned int index);

    static worker_pool& instance();

    // Calls task(context, i) once for every i < count, spread over the pool and the calling
    // thread, and returns when all calls have finished. Starts the threads when none run.
    void run(unsigned int count, task_function task, const void* context);

    // Threads taking part in run, the caller included.
    unsigned int size() const;
    void resize(unsigned int size);
    void stop();

    ~worker_pool();

private:
    struct job {
        task_function task;
        const void* context;
        unsigned int count;
        std::atomic<unsigned int> next{0};
        std::atomic<unsigned int> unfinished{0};
        std::atomic<unsigned int> attached{0};
    };

    worker_pool();
    void start();
    void serve();
    static void work_on(job& work);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> threads_;
    job* current_ = nullptr;
    std::atomic<unsigned long long> generation_{0};
    bool stopping_ = false;
    unsigned int size_;
};

}  // namespace cpu_runtime::detail

#endif
