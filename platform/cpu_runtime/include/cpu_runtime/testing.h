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
