#include "worker_pool.h"

#include <cpu_runtime/control.h>
#include <cpu_runtime/testing.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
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

// How long a worker keeps spinning for its next share before it sleeps: far longer than the
// gaps between the launches of a solver's loop, far shorter than a user notices.
constexpr std::chrono::microseconds spin_time(2000);

// How often the runs look at what the machine gives: often enough to follow other programs as
// they come and go, seldom enough that looking costs nothing.
constexpr std::chrono::microseconds look_interval(4000);

// How long a woken worker may take to come to its share: a thread that was asleep starts tens
// of microseconds after it is woken on a machine with processors to spare.
constexpr std::chrono::microseconds wake_allowance(1000);

// How long the caller waits, at least, for an owner to come to its share before it opens the
// share to the others: longer than a spinning worker takes to come even on a virtual machine,
// whose processors stop now and then for some microseconds; others who take chunks of a share
// that its owner would have run take its data out of the owner's cache. An owner that ran none
// of the latest run, as one that is descheduled, has its share opened at once. And how long an
// owner may stay in one chunk, at least, before the caller takes it as stopped: opening its
// share stops every thread of the process for a barrier, which costs far more on a virtual
// machine than an interrupt; far shorter than the scheduler leaves a descheduled thread
// waiting. Each also in chunks of the caller's own, which take as long as the others' where
// every thread runs.
constexpr std::chrono::microseconds least_wait_to_come(20);
constexpr unsigned int chunks_to_come = 8;
constexpr std::chrono::microseconds least_wait_in_chunk(200);
constexpr unsigned int chunks_in_chunk = 4;

// How often the caller tries a sleeping worker's lock before it leaves the worker be: some
// microseconds.
constexpr unsigned int wake_attempts = 100;
// How long a sleeping worker waits before it looks for work whose wake-up it may have missed,
// at first and at most: an idle pool's workers wake about once a second.
constexpr std::chrono::milliseconds first_patience(1);
constexpr std::chrono::milliseconds longest_patience(1024);

inline void pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The whole of the work on the caller, timed.
worker_pool::own_share alone(worker_pool::share_function task, const void* context, unsigned int count)
{
    const auto start = std::chrono::steady_clock::now();
    task(context, 0, count);
    return {std::chrono::steady_clock::now() - start, count};
}

// A share's control word: the run's tag in its high half; below, whether the caller has opened
// the share to others, and the chunks [low, back) that claims take, the owner's from low, the
// others' from the back. low is 0 until the owner comes, pending while the caller opens the
// share of an owner that has come.
constexpr unsigned int chunk_bits = 15;
constexpr std::uint64_t chunk_mask = (1u << chunk_bits) - 1;
constexpr unsigned int low_pending = chunk_mask;
constexpr unsigned int most_chunks = chunk_mask - 1;
constexpr std::uint64_t open_bit = 1ull << (2 * chunk_bits);

std::uint64_t control_word(std::uint32_t tag, unsigned int low, unsigned int back)
{
    return static_cast<std::uint64_t>(tag) << 32 | static_cast<std::uint64_t>(low) << chunk_bits | back;
}

std::uint32_t tag_of(std::uint64_t word)
{
    return static_cast<std::uint32_t>(word >> 32);
}

unsigned int low_of(std::uint64_t word)
{
    return static_cast<unsigned int>(word >> chunk_bits & chunk_mask);
}

unsigned int back_of(std::uint64_t word)
{
    return static_cast<unsigned int>(word & chunk_mask);
}

bool is_open(std::uint64_t word)
{
    return (word & open_bit) != 0;
}

// Whether a claim in an opened share finds a chunk.
bool takeable(std::uint64_t word, std::uint32_t tag)
{
    return tag_of(word) == tag && is_open(word) && low_of(word) != low_pending && low_of(word) < back_of(word);
}

// Another's claim, of the last chunk left.
bool claim_back(std::atomic<std::uint64_t>& control, std::uint32_t tag, unsigned int& chunk)
{
    std::uint64_t word = control.load(std::memory_order_relaxed);
    while (takeable(word, tag)) {
        if (control.compare_exchange_weak(word, word - 1, std::memory_order_acquire, std::memory_order_relaxed)) {
            chunk = back_of(word) - 1;
            return true;
        }
    }
    return false;
}

// The owner's claim in an opened share, of the first chunk left.
bool claim_low(std::atomic<std::uint64_t>& control, std::uint32_t tag, unsigned int& chunk)
{
    std::uint64_t word = control.load(std::memory_order_relaxed);
    while (takeable(word, tag)) {
        if (control.compare_exchange_weak(word, word + (1ull << chunk_bits), std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            chunk = low_of(word);
            return true;
        }
    }
    return false;
}

// Makes every thread of the process pass a full memory barrier, as the scheduler makes one that
// is not running pass one before it runs again: the owner of a share, which publishes its
// progress without a locked instruction, is then seen where it is. False where the system
// offers no such barrier. ready_for_process_barriers registers the process for them; a forked
// child, a process of its own, registers when it starts its workers.
bool ready_for_process_barriers()
{
#if defined(__linux__)
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#elif defined(_WIN32)
    return true;
#else
    return false;
#endif
}

bool process_barrier()
{
#if defined(__linux__)
    return syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
#elif defined(_WIN32)
    FlushProcessWriteBuffers();
    return true;
#else
    return false;
#endif
}

#if defined(__linux__)
// The threads that the system has running or ready to run now, from /proc/loadavg ("0.61 0.52
// 0.43 3/412 12345": 3); -1 where it cannot tell. The file stays open, read from its start.
int runnable_threads(int& file)
{
    if (file < 0) file = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0) return -1;
    char text[128];
    const ssize_t length = pread(file, text, sizeof text - 1, 0);
    if (length <= 0) return -1;
    text[length] = '\0';
    const char* slash = text;
    while (*slash != '\0' && *slash != '/') ++slash;
    if (*slash != '/') return -1;
    const char* digits = slash;
    while (digits > text && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    if (digits == slash) return -1;
    int count = 0;
    for (const char* c = digits; c < slash; ++c) count = 10 * count + (*c - '0');
    return count;
}

// The threads of this process that run or are ready to run now, from each one's
// /proc/self/task/<id>/stat ("12345 (name) R ..."); -1 where it cannot tell.
int runnable_threads_of_process()
{
    DIR* const tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
        char path[64];
        std::snprintf(path, sizeof path, "%s/stat", task->d_name);
        const int file = openat(dirfd(tasks), path, O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        // The state follows the name, which is at most 16 characters long but may hold a ')'.
        char text[96];
        const ssize_t length = read(file, text, sizeof text - 1);
        close(file);
        if (length <= 0) continue;
        text[length] = '\0';
        const char* const name_end = std::strrchr(text, ')');
        if (name_end != nullptr && name_end[1] == ' ' && name_end[2] == 'R') ++count;
    }
    closedir(tasks);
    return count;
}
#endif

// The processors of the machine, whichever this process may run on.
unsigned int machine_processors()
{
#if defined(__linux__)
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count > 0) return static_cast<unsigned int>(count);
#endif
    return available_processors();
}

// What testing::pretend_free_processors has the looks find; negative: the system's reading.
std::atomic<int> pretended_free_processors{-1};
// Whether the looks count the workers late to their shares (testing::count_late_workers).
std::atomic<bool> late_workers_counted{true};

// Worker threads that may still start, where testing::limit_worker_threads counts them.
constexpr unsigned int unlimited = ~0u;
std::atomic<unsigned int> thread_starts_allowed{unlimited};

bool may_start_thread()
{
    unsigned int allowed = thread_starts_allowed.load();
    while (allowed != unlimited) {
        if (allowed == 0) return false;
        if (thread_starts_allowed.compare_exchange_weak(allowed, allowed - 1)) return true;
    }
    return true;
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
    pool.started_ = false;
    pool.reread_size_.store(true);
    pool.busy_.store(false);
    pool.mutex_.unlock();
}
#endif

worker_pool::~worker_pool()
{
    stop();
#if defined(__linux__)
    if (load_file_ >= 0) close(load_file_);
#endif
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

void worker_pool::adapt_participants(bool on)
{
    adaptive_.store(on);
}

unsigned int worker_pool::participant_limit() const
{
    const unsigned int most = size();
    return adaptive_.load(std::memory_order_relaxed) ? std::min(most, limit_.load(std::memory_order_relaxed)) : most;
}

// Starts as many of the workers as the system lets it: a thread it refuses (a limit on threads
// or on address space) leaves the pool with those already started, down to the caller alone,
// until the next stop.
void worker_pool::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    const unsigned int size = size_.load();
    if (size <= 1) return;
    processes_barriers_ = ready_for_process_barriers();
    try {
        shares_.reset(new share[size]);
        workers_.reserve(size - 1);
        for (unsigned int id = 1; id < size; ++id) {
            std::unique_ptr<worker> w(new worker);
            // A new worker has seen every sequence number so far, even where its thread starts
            // after the first share is posted to it; until its thread runs, it is as late to its
            // first share as one that sleeps.
            const unsigned long long seen = sequence_;
            shares_[id].sequence.store(seen, std::memory_order_relaxed);
            w->asleep.store(true, std::memory_order_relaxed);
            worker& self = *w;
            if (!may_start_thread()) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            self.thread = std::thread([this, &self, id, seen] { serve(self, id, seen); });
            workers_.push_back(std::move(w));
        }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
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
        started_ = false;
    }
    for (unsigned int k = 1; k <= joining.size(); ++k) {
        worker& w = *joining[k - 1];
        std::lock_guard<std::mutex> lock(w.sleep_mutex);
        shares_[k].stop.store(true);
        w.wake.notify_one();
    }
    for (const std::unique_ptr<worker>& w : joining) w->thread.join();
    // The host stops the workers when it unloads a module, which may stay loaded: its next
    // call reads the configured count anew.
    reread_size_.store(true);
    busy_.store(false, std::memory_order_release);
}

// The caller posts a share by writing the worker's sequence number, or calls the workers to help
// by writing help_, then, after one fence for all the workers, looks whether each sleeps. A
// worker announces that it sleeps, then looks at its sequence number and help_ a last time under
// the lock that wakes it. So either the worker sees the new value or the caller sees it asleep:
// no wake-up is lost, and the posts of a launch cost one wait for the stores to leave, not one
// per worker.
void worker_pool::wake_sleepers(unsigned int participants)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    for (unsigned int k = 1; k < participants; ++k) {
        worker& w = *workers_[k - 1];
        if (!w.asleep.load(std::memory_order_relaxed)) continue;
        w.woken = true;
        // A worker holds its lock only on its way into sleep or out of it, for a moment; one
        // that the system stops there (descheduled, or suspended) must not hold up the run,
        // whose others take over its share: after a while the caller leaves it be, and the
        // worker finds the post when its wait looks again (serve).
        for (unsigned int attempt = 0; attempt < wake_attempts; ++attempt) {
            if (w.sleep_mutex.try_lock()) {
                w.wake.notify_one();
                w.sleep_mutex.unlock();
                break;
            }
            pause();
        }
    }
}

worker_pool::own_share worker_pool::run(unsigned int count, unsigned int participants,
                                        unsigned int grain, share_function task,
                                        const void* context, bool may_wake)
{
    if (count == 0) return {std::chrono::nanoseconds(0), 0};
    if (participants > count) participants = count;
    if (participants <= 1 || busy_.exchange(true, std::memory_order_acquire)) {
        return alone(task, context, count);
    }
    if (!started_ && may_wake) start();
    participants = std::min({participants, static_cast<unsigned int>(workers_.size()) + 1,
                             participant_limit()});
    if (!may_wake) {
        unsigned int awake = 1;
        while (awake < participants && !workers_[awake - 1]->asleep.load(std::memory_order_relaxed)) ++awake;
        participants = awake;
    }
    if (participants <= 1) {
        if (adaptive_.load(std::memory_order_relaxed)) {
            const auto now = std::chrono::steady_clock::now();
            follow_the_machine(1, 0, now, now);
        }
        busy_.store(false, std::memory_order_release);
        return alone(task, context, count);
    }

    const unsigned long long sequence = ++sequence_;
    const std::uint32_t tag = static_cast<std::uint32_t>(sequence);
    const unsigned int longest = (count + participants - 1) / participants;
    grain = std::max({grain, 1u, (longest + most_chunks - 1) / most_chunks});
    participants_.store(participants, std::memory_order_relaxed);
    bool sleepers = false;
    for (unsigned int k = 0; k < participants; ++k) {
        share& s = shares_[k];
        const unsigned int items = share_start(count, participants, k + 1) - share_start(count, participants, k);
        s.chunks = (items + grain - 1) / grain;
        s.task = task;
        s.context = context;
        s.count = count;
        s.participants = participants;
        s.grain = grain;
        s.control.store(control_word(tag, 0, s.chunks), std::memory_order_relaxed);
        if (k == 0) continue;
        worker& w = *workers_[k - 1];
        w.woken = false;
        s.sequence.store(sequence, std::memory_order_release);
        sleepers = sleepers || w.asleep.load(std::memory_order_relaxed);
    }
    // Workers seen asleep, as after a pause between calls, are woken before the caller's share.
    // A look without the fence may miss a worker that falls asleep just now: the look after the
    // share, when the fence no longer waits for the posts to leave, finds it.
    if (sleepers) wake_sleepers(participants);
    const auto start = std::chrono::steady_clock::now();
    const unsigned int own_chunks = run_own_share(0, tag);
    // Each reading of the clock costs tens of nanoseconds of a round trip of one or two
    // microseconds: the one after the caller's share serves the rest of the run.
    const auto own_end = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds own_time = own_end - start;
    wake_sleepers(participants);
    const unsigned int opened = finish_run(participants, tag, own_time / std::max(1u, own_chunks), own_end);
    if (adaptive_.load(std::memory_order_relaxed)) follow_the_machine(participants, opened, start, own_end);
    busy_.store(false, std::memory_order_release);
    const unsigned long long own_items = 1ull * own_chunks * grain;
    return {own_time, static_cast<unsigned int>(std::min<unsigned long long>(share_start(count, participants, 1), own_items))};
}

// Runs chunk `chunk` of share k, as the run that plan (the runner's own share) describes.
void worker_pool::run_chunk(const share& plan, unsigned int k, unsigned int chunk)
{
    const unsigned int share_end = share_start(plan.count, plan.participants, k + 1);
    const unsigned int first = share_start(plan.count, plan.participants, k) + chunk * plan.grain;
    plan.task(plan.context, first, std::min(share_end, first + plan.grain));
}

// Runs the chunks of share id that are the owner's, in order; how many. The first is claimed
// against the caller, which opens the share of an owner late to come; after it the share is the
// owner's alone until the caller opens it, so that each chunk costs plain stores of the
// progress: a locked instruction in the middle of a kernel's stores would cost far more. In a
// share open (open_share), the owner runs the chunks the caller left it, then claims the rest as
// the others do.
unsigned int worker_pool::run_own_share(unsigned int id, std::uint32_t tag)
{
    share& own = shares_[id];
    std::uint64_t word = own.control.load(std::memory_order_relaxed);
    do {
        if (tag_of(word) != tag || low_of(word) != 0 || back_of(word) == 0) return 0;
    } while (!own.control.compare_exchange_weak(word, word + (1ull << chunk_bits), std::memory_order_acquire,
                                                std::memory_order_relaxed));
    unsigned int ran = 0;
    if (is_open(word)) {
        // Opened before the owner came: the claim gave it the first chunk only.
        run_chunk(own, id, 0);
        ran = 1;
    } else {
        for (;;) {
            // Each store stays ahead of what follows it: the caller reads them at a barrier.
            own.taken.store(ran + 1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            run_chunk(own, id, ran++);
            own.done.store(ran, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            word = own.control.load(std::memory_order_acquire);
            if (is_open(word) || ran >= back_of(word)) break;
        }
        while (low_of(word) == low_pending) {
            pause();
            word = own.control.load(std::memory_order_acquire);
        }
        if (is_open(word)) {
            for (; ran < low_of(word); ++ran) run_chunk(own, id, ran);
        }
    }
    unsigned int chunk = 0;
    for (; is_open(word) && claim_low(own.control, tag, chunk); ++ran) run_chunk(own, id, chunk);
    own.owned_before += ran;
    own.owned.store(own.owned_before, std::memory_order_release);
    return ran;
}

// Opens the share of an owner that has not come to it to the others; the owner, should it come,
// claims what is left as they do. False where the owner has come.
bool worker_pool::open_unstarted_share(share& s, std::uint32_t tag)
{
    std::uint64_t word = s.control.load(std::memory_order_relaxed);
    do {
        if (tag_of(word) != tag || low_of(word) != 0 || is_open(word)) return false;
    } while (!s.control.compare_exchange_weak(word, word | open_bit, std::memory_order_relaxed));
    return true;
}

// Opens the share of an owner that has stopped to the others. Once every thread has passed a
// barrier, the owner's progress is seen as it was there, and the owner sees the share open when
// it looks at the word after that. It may have looked just before, between two chunks (done as
// many as taken): the chunk it may go on to stays its own. The chunks past are left to claims,
// the others' and the owner's own. False where the share has nothing left to open, or the
// system offers no barrier.
bool worker_pool::open_share(share& s, std::uint32_t tag)
{
    std::uint64_t word = s.control.load(std::memory_order_relaxed);
    const std::uint64_t low_bits = chunk_mask << chunk_bits;
    do {
        if (tag_of(word) != tag || low_of(word) == 0 || is_open(word)) return false;
    } while (!s.control.compare_exchange_weak(
        word, (word & ~low_bits) | open_bit | static_cast<std::uint64_t>(low_pending) << chunk_bits,
        std::memory_order_relaxed));
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool passed = process_barrier();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Without the barrier the owner's progress is unknown: everything stays the owner's.
    const unsigned int back = back_of(word);
    const unsigned int done = s.done.load(std::memory_order_acquire);
    const unsigned int taken = s.taken.load(std::memory_order_acquire);
    const unsigned int low = passed ? std::min(back, done == taken ? taken + 1 : taken) : back;
    s.control.store(control_word(tag, low, back) | open_bit, std::memory_order_release);
    return passed;
}

// Runs the chunks that others may take (see takeable), each from the back of the share with
// most left, until none is left; id is the runner's own share, which describes the run. A
// participant that looks after its run has ended sees tags of another run and takes nothing.
void worker_pool::take_others_chunks(unsigned int id, std::uint32_t tag)
{
    for (;;) {
        const unsigned int participants = participants_.load(std::memory_order_relaxed);
        unsigned int victim = 0;
        unsigned int most = 0;
        for (unsigned int k = 0; k < participants; ++k) {
            const std::uint64_t word = shares_[k].control.load(std::memory_order_relaxed);
            if (takeable(word, tag) && back_of(word) - low_of(word) > most) {
                most = back_of(word) - low_of(word);
                victim = k;
            }
        }
        if (most == 0) return;
        unsigned int chunk = 0;
        if (claim_back(shares_[victim].control, tag, chunk)) {
            run_chunk(shares_[id], victim, chunk);
            shares_[victim].others.fetch_add(1, std::memory_order_release);
        }
    }
}

// Waits for the chunks that others run, chunks that take chunk_time where every thread runs.
// Meanwhile the caller watches the owners: the share of one that has not come (at once where
// it ran nothing of the latest run), or has taken no chunk for long, is opened, the other
// participants called by help_ (woken where they have gone to sleep, in a long run), and the
// caller takes of it too. Where nobody is late the wait ends before the caller reads any
// owner's progress, which the owner then finds in its own cache.
unsigned int worker_pool::finish_run(unsigned int participants, std::uint32_t tag, std::chrono::nanoseconds chunk_time,
                                     std::chrono::steady_clock::time_point waiting_since)
{
    const std::chrono::nanoseconds wait_to_come = std::max<std::chrono::nanoseconds>(least_wait_to_come, chunks_to_come * chunk_time);
    const std::chrono::nanoseconds wait_in_chunk = std::max<std::chrono::nanoseconds>(least_wait_in_chunk, chunks_in_chunk * chunk_time);
    bool any_absent = false;
    for (unsigned int k = 1; k < participants; ++k) {
        shares_[k].watched = ~0u;
        any_absent = any_absent || shares_[k].absent;
    }
    unsigned int opened = 0;
    for (unsigned int spins = 1;; ++spins) {
        bool all = true;
        for (unsigned int k = 0; k < participants; ++k) {
            const share& s = shares_[k];
            const unsigned int finished = s.owned.load(std::memory_order_acquire) + s.others.load(std::memory_order_acquire);
            if (finished - s.finished_before != s.chunks) all = false;
        }
        if (all) break;
        if (spins % 16 == 0) {
            const auto now = std::chrono::steady_clock::now();
            const unsigned int opened_before = opened;
            // Before anyone can be late, the owners' words stay in their caches.
            const bool look = any_absent || now - waiting_since >= wait_to_come;
            for (unsigned int k = 1; look && k < participants; ++k) {
                share& s = shares_[k];
                const std::uint64_t word = s.control.load(std::memory_order_relaxed);
                if (is_open(word) || low_of(word) >= back_of(word)) continue;
                if (low_of(word) == 0) {
                    if ((s.absent || now - waiting_since >= wait_to_come) && open_unstarted_share(s, tag)) ++opened;
                    continue;
                }
                const unsigned int taken = s.taken.load(std::memory_order_relaxed);
                if (!processes_barriers_ || taken >= back_of(word)) continue;
                if (taken != s.watched) {
                    s.watched = taken;
                    s.watched_since = now;
                } else if (now - s.watched_since >= wait_in_chunk && open_share(s, tag)) {
                    ++opened;
                }
            }
            if (opened != opened_before) {
                help_.store(static_cast<std::uint64_t>(tag) << 32 | opened, std::memory_order_release);
                wake_sleepers(participants);
            }
            if (opened > 0) take_others_chunks(0, tag);
        }
        if (spins < 4096) {
            pause();
        } else {
            std::this_thread::yield();
        }
    }
    for (unsigned int k = 0; k < participants; ++k) {
        share& s = shares_[k];
        s.finished_before += s.chunks;
        const unsigned int owned = s.owned.load(std::memory_order_relaxed);
        s.absent = owned == s.owned_seen;
        s.owned_seen = owned;
    }
    return opened;
}

unsigned int worker_pool::awake_workers() const
{
    unsigned int awake = 0;
    for (const std::unique_ptr<worker>& w : workers_) awake += w->asleep.load(std::memory_order_relaxed) ? 0 : 1;
    return awake;
}

// The processors that other programs leave free now, where the system tells (none or fewer
// where they want more than the machine has): the pool's own threads that are awake are
// discounted, while other pools in the process count as other programs.
std::optional<int> worker_pool::free_processors()
{
    const int pretended = pretended_free_processors.load(std::memory_order_relaxed);
    if (pretended >= 0) return pretended;
#if defined(__linux__)
    const int runnable = runnable_threads(load_file_);
    if (runnable >= 0) {
        const int own = 1 + static_cast<int>(awake_workers());
        return static_cast<int>(machine_processors()) - std::max(0, runnable - own);
    }
#endif
    return std::nullopt;
}

// The threads of the process outside this pool that run now; none where the system does not
// tell.
unsigned int worker_pool::threads_beside_the_pool() const
{
#if defined(__linux__)
    const int runnable = runnable_threads_of_process();
    const int own = 1 + static_cast<int>(awake_workers());
    if (runnable > own) return static_cast<unsigned int>(runnable - own);
#endif
    return 0;
}

// After each run, the workers whose shares the caller opened while they were awake when posted,
// or long since woken, are counted late: they found no processor. Every look_interval the limit
// goes towards a target, halfway down and one up, so that two pools that see each other as load
// settle on shares of the machine instead of swinging. Where the system tells, the target is
// the processors that other programs leave free, fewer where the runs since the last look had
// half a worker late or more on average (a worker late now and then, to an interrupt or a short
// program, changes nothing): a thread more than the free processors shares one with another
// program and holds up the runs whenever it is descheduled in a chunk. Where other programs
// leave none free, two looks in a row, the scheduler shares every processor among all threads
// alike: two fifths of the processors get the process a share of the machine while few of its
// threads are descheduled in a chunk at once (measured with as many spinning programs as
// processors: fewer leave time unused, more stall the runs; half of them did no better on
// average). The process's other threads that run, such as the pools of other modules called
// beside this one, share those two fifths: pools that each took them saw one another as
// programs that leave none free, and stayed there. That lasts until two looks in a row find
// two free.
// Where the system does not tell, lateness alone takes the limit down, and runs without it up.
void worker_pool::follow_the_machine(unsigned int participants, unsigned int opened,
                                     std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now)
{
    const bool count_late = opened > 0 && late_workers_counted.load(std::memory_order_relaxed);
    const std::chrono::nanoseconds run_time = count_late ? std::chrono::steady_clock::now() - start : std::chrono::nanoseconds(0);
    for (unsigned int k = 1; count_late && k < participants; ++k) {
        if ((!workers_[k - 1]->woken || run_time > wake_allowance) &&
            is_open(shares_[k].control.load(std::memory_order_relaxed))) {
            ++late_since_look_;
        }
    }
    ++runs_since_look_;
    if (now < next_look_) return;
    next_look_ = now + look_interval;
    const unsigned int most = size();
    unsigned int limit = std::min(limit_.load(std::memory_order_relaxed), most);
    const unsigned int late_per_run = (2 * late_since_look_ + runs_since_look_) / (2 * runs_since_look_);
    const unsigned int without_the_late = late_per_run < limit ? limit - late_per_run : 1;
    // Of two looks in a row the more hopeful: a look finds the threads that run at that instant,
    // among them those of short programs.
    const int pretended = pretended_free_processors.load(std::memory_order_relaxed);
    if (pretended != pretended_at_last_look_) {
        // What the looks before found was another machine's.
        pretended_at_last_look_ = pretended;
        free_at_last_look_.reset();
        saturated_ = false;
    }
    const std::optional<int> seen = free_processors();
    std::optional<int> free = seen;
    if (seen && free_at_last_look_) {
        free = std::max(*seen, *free_at_last_look_);
        if (*free <= 0) saturated_ = true;
        if (std::min(*seen, *free_at_last_look_) >= 2) saturated_ = false;
    }
    free_at_last_look_ = seen;
    unsigned int target = late_per_run > 0 ? without_the_late : most;
    if (free && saturated_) {
        const unsigned int share = std::max(1u, 2 * machine_processors() / 5);
        // Of two looks in a row the fewer: a thread of the pool on its way into sleep or out
        // of it runs now and then while the pool counts it asleep.
        const unsigned int seen_beside = threads_beside_the_pool();
        const unsigned int beside = std::min(seen_beside, beside_at_last_look_);
        beside_at_last_look_ = seen_beside;
        target = std::min(most, share > beside ? share - beside : 1);
    } else if (free) {
        target = std::min(target, static_cast<unsigned int>(std::max(1, *free)));
    }
    if (target < limit) {
        limit -= (limit - target + 1) / 2;
    } else if (target > limit) {
        ++limit;
    }
    late_since_look_ = 0;
    runs_since_look_ = 0;
    limit_.store(limit, std::memory_order_relaxed);
}

// A worker between shares spins on its mailbox and on help_, through which the caller calls it
// to the chunks of a worker that stopped in the run it took part in.
void worker_pool::serve(worker& self, unsigned int id, unsigned long long seen)
{
    share& mailbox = shares_[id];
    self.asleep.store(false, std::memory_order_relaxed);
    std::uint64_t help_seen = help_.load(std::memory_order_relaxed);
    for (;;) {
        const auto spin_end = std::chrono::steady_clock::now() + spin_time;
        for (unsigned int spins = 1; mailbox.sequence.load(std::memory_order_acquire) == seen &&
                                     !mailbox.stop.load(std::memory_order_relaxed);
             ++spins) {
            const std::uint64_t help = help_.load(std::memory_order_relaxed);
            if (help != help_seen) {
                help_seen = help;
                if (tag_of(help) == static_cast<std::uint32_t>(seen)) take_others_chunks(id, tag_of(help));
            }
            pause();
            if (spins % 1024 == 0 && std::chrono::steady_clock::now() >= spin_end) break;
        }
        if (mailbox.sequence.load() == seen && !mailbox.stop.load()) {
            std::unique_lock<std::mutex> lock(self.sleep_mutex);
            self.asleep.store(true, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            // A caller that found this lock held, as the system stopped the worker on its way
            // into sleep, leaves the worker be, and its wake-up is lost: the wait looks again
            // after a while, at longer intervals as nothing comes. A call to help in a run the
            // worker took no part in is not for it: it sleeps on instead of spinning again.
            std::chrono::milliseconds patience = first_patience;
            while (mailbox.sequence.load() == seen && !mailbox.stop.load()) {
                const std::uint64_t help = help_.load();
                if (help != help_seen) {
                    if (tag_of(help) == static_cast<std::uint32_t>(seen)) break;
                    help_seen = help;
                }
                if (self.wake.wait_for(lock, patience) == std::cv_status::timeout) {
                    patience = std::min(2 * patience, longest_patience);
                }
            }
            self.asleep.store(false, std::memory_order_relaxed);
        }
        if (mailbox.stop.load()) return;
        // Called to help: the spin above answers.
        if (mailbox.sequence.load() == seen) continue;
        seen = mailbox.sequence.load(std::memory_order_acquire);
        const std::uint32_t tag = static_cast<std::uint32_t>(seen);
        run_own_share(id, tag);
        // Only the caller opens shares, and it says so through help_: where it has not, the
        // control words of the others' shares stay in their owners' caches.
        if (tag_of(help_.load(std::memory_order_acquire)) == tag) take_others_chunks(id, tag);
    }
}

}  // namespace cpu_runtime::detail

namespace cpu_runtime {

unsigned int configured_threads()
{
    const char* const setting = std::getenv("GRIDFLOW_THREADS");
    if (setting != nullptr && *setting != '\0') {
        unsigned int count = 0;
        const char* c = setting;
        for (; *c >= '0' && *c <= '9' && count <= 1024; ++c) count = 10 * count + (*c - '0');
        if (*c == '\0' && count >= 1 && count <= 1024) return count;
    }
    return detail::available_processors();
}

namespace testing {

void adapt_participants(bool on)
{
    detail::worker_pool::instance().adapt_participants(on);
}

void limit_worker_threads(unsigned int count)
{
    detail::thread_starts_allowed.store(count);
}

void pretend_free_processors(int count)
{
    detail::pretended_free_processors.store(count);
}

void count_late_workers(bool on)
{
    detail::late_workers_counted.store(on);
}

unsigned int participant_limit()
{
    return detail::worker_pool::instance().participant_limit();
}

}  // namespace testing
}  // namespace cpu_runtime
