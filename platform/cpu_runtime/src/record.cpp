/*
 * Keeps a log of runtime calls and injects failures into chosen ones, for tests. An entry point
 * asks armed_fault for its starting status, does its work, then passes the record to finish, which
 * logs it and remembers a failure for the calling thread. One mutex guards the log, counters and
 * faults; an atomic flag lets calls skip it while no test is active.
 */
#include "state.h"

#include <array>
#include <atomic>
#include <mutex>

namespace cpu_runtime {
namespace {

// launch must stay the last kind: slot does no range check, so a later one would index past both
// arrays.
constexpr std::size_t kind_count = static_cast<std::size_t>(testing::call_kind::launch) + 1;

struct armed_fault_entry {
    int occurrence = 0;
    cudaError_t status = cudaSuccess;
};

struct recorder {
    std::mutex mutex;
    bool recording = false;
    std::vector<testing::call_record> calls;
    std::array<int, kind_count> seen{};
    std::array<std::vector<armed_fault_entry>, kind_count> faults;
};

recorder& the_recorder()
{
    static recorder instance;
    return instance;
}

// Set while calls are recorded or faults armed; read without the recorder's lock by every call.
std::atomic<bool> testing_active{false};

// The caller holds r.mutex. Needed after each change to recording or faults, or calls would go by
// a stale flag.
void update_active(const recorder& r)
{
    bool armed = false;
    for (const std::vector<armed_fault_entry>& faults : r.faults) armed = armed || !faults.empty();
    testing_active.store(r.recording || armed);
}

std::size_t slot(testing::call_kind kind)
{
    return static_cast<std::size_t>(kind);
}

}  // namespace

namespace detail {

cudaError_t armed_fault(testing::call_kind kind)
{
    if (!testing_active.load(std::memory_order_relaxed)) return cudaSuccess;
    recorder& r = the_recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Counts from 1: after reset and fail(kind, 2, status), the first call passes, the second gets
    // status, the third passes.
    const int occurrence = ++r.seen[slot(kind)];
    for (const armed_fault_entry& fault : r.faults[slot(kind)]) {
        if (fault.occurrence == occurrence) return fault.status;
    }
    return cudaSuccess;
}

bool recording()
{
    return testing_active.load(std::memory_order_relaxed);
}

void record(const testing::call_record& call)
{
    if (!recording()) return;
    recorder& r = the_recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Armed faults alone also set the flag, so recording is checked again under the lock.
    if (r.recording) r.calls.push_back(call);
}

namespace {
thread_local cudaError_t last_error = cudaSuccess;
}

cudaError_t finish(testing::call_record call)
{
    record(call);
    return finish_quietly(call.status);
}

cudaError_t finish_quietly(cudaError_t status)
{
    // A success leaves the thread's earlier failure in place.
    if (status != cudaSuccess) last_error = status;
    return status;
}

cudaError_t take_last_failure()
{
    const cudaError_t status = last_error;
    last_error = cudaSuccess;
    // A fault reported here is not reported again by the next call that waits.
    const cudaError_t pending = take_kernel_fault();
    // The thread's own failure wins, and a kernel fault taken with it is dropped.
    return status == cudaSuccess ? pending : status;
}

}  // namespace detail

namespace testing {

// Also disarms faults, so fail must come after it.
void reset()
{
    recorder& r = the_recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.recording = true;
    r.calls.clear();
    r.seen.fill(0);
    for (std::vector<armed_fault_entry>& faults : r.faults) faults.clear();
    update_active(r);
}

// Armed faults stay in force and the log stays readable.
void stop_recording()
{
    recorder& r = the_recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.recording = false;
    update_active(r);
}

std::vector<call_record> calls()
{
    recorder& r = the_recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.calls;
}

void fail(call_kind kind, int occurrence, cudaError_t status)
{
    recorder& r = the_recorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.faults[slot(kind)].push_back({occurrence, status});
    update_active(r);
}

}  // namespace testing
}  // namespace cpu_runtime

// Bypasses finish, so this call is not recorded.
cudaError_t cudaGetLastError()
{
    return cpu_runtime::detail::take_last_failure();
}
