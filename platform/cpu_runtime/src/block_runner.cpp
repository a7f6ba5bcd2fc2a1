/*
 * Schedules the threads of one block cooperatively on one CPU thread: run loops over a queue of
 * ready fibers, a cursor of threads not yet started and a count of live fibers, and switches into
 * one fiber at a time. Kernel code comes back in through block_barrier and shuffle_xor_bits, which
 * find the runner by a thread-local pointer and park the calling fiber until the last arrival
 * queues it again. As the fibers of a runner take turns on one CPU thread, their shared state
 * needs no lock.
 */
#include "block_runner.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace cpu_runtime::detail {
namespace {

__thread block_runner* running = nullptr;
__thread bool in_plain_threads = false;
__thread bool plain_threads_synchronised = false;

// The runner of the block whose thread calls, or null in a plain loop, where nothing can wait.
block_runner* running_block()
{
    if (running == nullptr) {
        if (in_plain_threads) {
            plain_threads_synchronised = true;
            return nullptr;
        }
        std::fprintf(stderr, "cpu_runtime: a barrier or shuffle outside a kernel launch\n");
        std::abort();
    }
    return running;
}

}  // namespace

void begin_plain_threads()
{
    in_plain_threads = true;
    plain_threads_synchronised = false;
}

bool end_plain_threads()
{
    in_plain_threads = false;
    return plain_threads_synchronised;
}

block_runner& block_runner::of_this_thread()
{
    static thread_local block_runner runner;
    return runner;
}

bool block_runner::take_synchronised()
{
    const bool synchronised = synchronised_;
    synchronised_ = false;
    return synchronised;
}

// While a fiber is parked, thread keeps the index it stands at, because the shared cursor moves on
// with the other fibers.
struct block_runner::fiber {
    fiber_context context;
    unsigned int thread = 0;
    // A shuffle: this lane's value on the way in, its partner's on the way out.
    std::uint32_t exchanged = 0;
    int lane_mask = 0;
    int width = 32;
};

block_runner::block_runner() = default;
block_runner::~block_runner() = default;

bool block_runner::run(thread_range_function run_threads, const void* arguments,
                       unsigned int threads_per_block)
{
    run_threads_ = run_threads;
    arguments_ = arguments;
    cursor_ = {0, threads_per_block, 0};
    failed_ = false;
    at_barrier_ = 0;
    barrier_waiting_.clear();
    // Rounds up, so 33 threads get (33 + 31) / 32 = 2 warps. Fresh entries also drop the arrivals
    // that a failed block left behind.
    warps_.assign((threads_per_block + 31) / 32, warp_exchange());
    running = this;
    for (;;) {
        if (failed_) break;
        // Ready fibers go before new ones: one that finishes its thread can take more from the
        // cursor, which saves making another fiber.
        if (!ready_.empty()) {
            fiber* const next = ready_.front();
            ready_.pop_front();
            resume(*next);
        } else if (cursor_.next < cursor_.end) {
            resume(start_runner());
        } else if (live_ == 0) {
            break;
        } else {
            failed_ = true;  // every thread left waits for one that will not come
        }
    }
    running = nullptr;
    if (failed_) abandon();
    return !failed_;
}

block_runner::fiber& block_runner::start_runner()
{
    if (idle_.empty()) {
        fibers_.emplace_back(new fiber);
        idle_.push_back(fibers_.back().get());
    }
    fiber& f = *idle_.back();
    idle_.pop_back();
    f.context.start(&block_runner::run_fiber, this);
    f.thread = cursor_.next;
    // Counted only once start has succeeded; if it throws, abandon puts the popped fiber back
    // among the idle.
    ++live_;
    return f;
}

// A runner fiber's life: threads from the cursor until none is left, then idle.
void block_runner::run_fiber(void* self)
{
    block_runner& runner = *static_cast<block_runner*>(self);
    runner.run_threads_(runner.arguments_, runner.cursor_);
    --runner.live_;
    // Still on its own stack here, but nothing can reuse the fiber before the return switches back
    // to the scheduler.
    runner.idle_.push_back(runner.current_);
}

void block_runner::resume(fiber& f)
{
    current_ = &f;
    cursor_.current = f.thread;
    f.context.resume();
}

void block_runner::wait()
{
    fiber& self = *current_;
    // Other fibers overwrite cursor_.current meanwhile; resume puts this thread's index back.
    self.thread = cursor_.current;
    self.context.suspend();
}

// Does not return: nothing resumes the fiber that calls it.
void block_runner::fail()
{
    failed_ = true;
    current_->context.abandon();
}

void block_runner::give_up()
{
    // The exception left run before it cleared this pointer; still set, it would make a later
    // plain loop try to wait.
    running = nullptr;
    abandon();
}

// Fibers left waiting are never resumed; their stacks serve the next block.
void block_runner::abandon()
{
    idle_.clear();
    for (const std::unique_ptr<fiber>& f : fibers_) idle_.push_back(f.get());
    ready_.clear();
    live_ = 0;
}

unsigned int block_runner::sync_block()
{
    synchronised_ = true;
    // With 4 threads the first three park; the fourth counts 4, queues them and goes on without a
    // switch. The count restarts at once, before a released thread can reach the next barrier.
    if (++at_barrier_ == cursor_.end) {
        at_barrier_ = 0;
        for (fiber* f : barrier_waiting_) ready_.push_back(f);
        barrier_waiting_.clear();
        return cursor_.current;
    }
    barrier_waiting_.push_back(current_);
    wait();
    return cursor_.current;
}

std::uint32_t block_runner::shuffle_xor(unsigned int mask, std::uint32_t value, int lane_mask,
                                        int width, unsigned int& thread)
{
    synchronised_ = true;
    const unsigned int lane = cursor_.current % 32;
    warp_exchange& warp = warps_[cursor_.current / 32];
    // A power of two shares no bit with its predecessor: 16 & 15 is 0, while 24 & 23 is 16 and
    // fails.
    const bool valid_width = width > 0 && width <= 32 && (width & (width - 1)) == 0;
    // A lane must be in its own mask, and lanes that meet must name the same one; with none
    // arrived, warp.mask is left over from an earlier exchange and is not compared.
    if (!valid_width || (mask >> lane & 1u) == 0 || (warp.arrived != 0 && warp.mask != mask)) {
        fail();
    }
    fiber& self = *current_;
    self.exchanged = value;
    self.lane_mask = lane_mask;
    self.width = width;
    warp.mask = mask;
    warp.arrived |= 1u << lane;
    warp.waiting[lane] = &self;
    if (warp.arrived != mask) {
        wait();
        thread = cursor_.current;
        return self.exchanged;
    }
    // The last lane to arrive hands every lane its partner's value.
    std::uint32_t values[32];
    // Copied first, since the next loop overwrites exchanged while later lanes still need the old
    // values.
    for (unsigned int l = 0; l < 32; ++l) {
        if (mask >> l & 1u) values[l] = warp.waiting[l]->exchanged;
    }
    for (unsigned int l = 0; l < 32; ++l) {
        if ((mask >> l & 1u) == 0) continue;
        fiber& f = *warp.waiting[l];
        const unsigned int source = l ^ static_cast<unsigned int>(f.lane_mask);
        // For lane 5 and width 8 the segment ends at 8: lane mask 1 gives source 4, which is read,
        // but lane mask 8 gives 13, so the lane keeps its own value. The end is at most 32, which
        // also keeps the shift by source in range.
        const unsigned int segment_end = (l / f.width + 1) * f.width;
        const bool from_partner = source < segment_end && (mask >> source & 1u) != 0;
        f.exchanged = from_partner ? values[source] : values[l];
        if (&f != &self) ready_.push_back(&f);
    }
    warp.arrived = 0;
    thread = cursor_.current;
    return self.exchanged;
}

unsigned int shuffle_xor_bits(unsigned int mask, unsigned int bits, int lane_mask, int width,
                              unsigned int& thread)
{
    block_runner* const runner = running_block();
    return runner != nullptr ? runner->shuffle_xor(mask, bits, lane_mask, width, thread) : bits;
}

void block_barrier(unsigned int& thread)
{
    block_runner* const runner = running_block();
    if (runner != nullptr) thread = runner->sync_block();
}

unsigned int run_waiting_block(thread_range_function run_threads, const void* arguments,
                               unsigned int threads_per_block)
{
    block_runner& runner = block_runner::of_this_thread();
    unsigned int outcome = 0;
    try {
        if (!runner.run(run_threads, arguments, threads_per_block)) outcome = block_unfinished;
    } catch (const std::bad_alloc&) {
        runner.give_up();
        outcome = block_unfinished | block_out_of_memory;
    }
    // Taken after a failure too, so that the flag does not carry over to the next block.
    if (runner.take_synchronised()) outcome |= block_synchronised;
    return outcome;
}

}  // namespace cpu_runtime::detail
