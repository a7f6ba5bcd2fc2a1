// Inspection and fault injection for gridflow's own tests: a record of the runtime calls made
// since reset(), and calls that fail on purpose.
#ifndef CPU_RUNTIME_TESTING_H
#define CPU_RUNTIME_TESTING_H

#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

namespace cpu_runtime::testing {

enum class call_kind {
    malloc,
    free,
    memcpy,
    memcpy_to_symbol,
    device_synchronize,
    stream_create,
    stream_destroy,
    launch
};

struct call_record {
    call_kind kind;
    cudaError_t status;
    std::size_t bytes = 0;                          // malloc, memcpy, memcpy_to_symbol
    cudaMemcpyKind copy_kind = cudaMemcpyDefault;   // memcpy, memcpy_to_symbol
    const void* address = nullptr;  // malloc (the result), free, memcpy (dst), the symbol
    const void* source = nullptr;   // memcpy, memcpy_to_symbol
    std::size_t offset = 0;         // memcpy_to_symbol
    const void* kernel = nullptr;                   // launch
    const char* kernel_name = nullptr;              // launch
    bool ran_host_equivalent = false;               // launch
    dim3 grid, block;                               // launch
    cudaStream_t stream = nullptr;                  // launch, stream_create, stream_destroy
};

// Clears the record and every armed fault, then records each runtime call from now on.
void reset();
void stop_recording();
std::vector<call_record> calls();

// The occurrence-th call of this kind after reset() (counting from 1) does nothing and returns
// status instead.
void fail(call_kind kind, int occurrence, cudaError_t status);

// Whether launches run registered host equivalents (they do unless switched off).
void use_host_equivalents(bool on);

// Whether the launches that share their work follow the machine's load with the number of
// threads they take (they do unless switched off), or take as many as worker_count() and their
// work allow, for tests and benchmarks that need a known number.
void adapt_participants(bool on);

// The most threads that a launch takes now, the launching thread included: worker_count(), or
// fewer where the machine's load has lowered it.
unsigned int participant_limit();

// From now on the pool finds count processors left free by other programs whenever it looks at
// the machine, instead of what the system reports; a negative count returns to the system's.
void pretend_free_processors(int count);

// Whether the pool's looks count the workers late to their shares, which lowers the threads a
// launch takes (they do unless switched off), for tests that need the looks to find only what
// pretend_free_processors gives, however busy the machine that runs them is.
void count_late_workers(bool on);

// From now on the worker pool starts at most count more threads; the next start fails as
// std::thread fails where the system refuses a thread. ~0u lifts the limit.
void limit_worker_threads(unsigned int count);

bool is_device_pointer(const void* address);
std::size_t live_allocations();
std::size_t live_streams();

template <typename... Params>
const void* kernel_id(void (*kernel)(Params...))
{
    return reinterpret_cast<const void*>(kernel);
}

}  // namespace cpu_runtime::testing

#endif
