// Runs the threads of one block on the calling CPU thread.
//
// A runner fiber takes the block's threads one after another, so a kernel that never
// synchronises costs one fiber per block and its threads run as a plain loop. When a thread
// waits (a barrier, a warp shuffle), its runner stays with it and a new runner takes the next
// threads, until every thread has started; waiting threads are resumed when the last of the
// threads they wait for arrives. A wait that can never end (a barrier that some thread of the
// block never reaches, a shuffle with lanes missing) fails the block instead of hanging.
#ifndef CPU_RUNTIME_BLOCK_RUNNER_H
#define CPU_RUNTIME_BLOCK_RUNNER_H

#include "fiber.h"

#include <cuda_runtime.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace cpu_runtime::detail {

class block_runner {
public:
    // The calling thread's runner.
    static block_runner& of_this_thread();

    // Runs every thread of the block named by blockIdx; false when a wait could never end.
    bool run(thread_range_function run_threads, const void* arguments,
             unsigned int threads_per_block);
    // Whether a thread has reached a barrier or a shuffle since the last call.
    bool take_synchronised();
    // After run has thrown (no memory for another fiber): the block's fibers are left, the
    // runner ready for the next block.
    void give_up();

    // For kernel code, from inside run; each returns the thread that goes on.
    unsigned int sync_block();
    std::uint32_t shuffle_xor(unsigned int mask, std::uint32_t value, int lane_mask, int width,
                              unsigned int& thread);

    block_runner();
    ~block_runner();
    block_runner(const block_runner&) = delete;
    block_runner& operator=(const block_runner&) = delete;

private:
    struct fiber;
    struct warp_exchange {
        unsigned int mask = 0;
        unsigned int arrived = 0;
        fiber* waiting[32] = {};
    };

    fiber& start_runner();
    static void run_fiber(void* self);
    void resume(fiber& f);
    void wait();  // from the current fiber, back to the scheduler until resumed
    [[noreturn]] void fail();  // from the current fiber: the block cannot complete
    void abandon();

    thread_range_function run_threads_ = nullptr;
    const void* arguments_ = nullptr;
    thread_cursor cursor_ = {0, 0, 0};
    std::vector<std::unique_ptr<fiber>> fibers_;  // made so far, reused from block to block
    std::vector<fiber*> idle_;
    std::deque<fiber*> ready_;
    unsigned int live_ = 0;
    fiber* current_ = nullptr;
    bool failed_ = false;
    bool synchronised_ = false;

    unsigned int at_barrier_ = 0;
    std::vector<fiber*> barrier_waiting_;
    std::vector<warp_exchange> warps_;
};

// Threads that run as a plain loop cannot wait: between these calls, on the calling thread, a
// barrier or shuffle returns at once and is noted. end_plain_threads gives whether one was.
void begin_plain_threads();
bool end_plain_threads();

}  // namespace cpu_runtime::detail

#endif
