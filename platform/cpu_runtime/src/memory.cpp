// Device memory: host memory handed out by cudaMalloc and tracked, so that copies can check
// that each side is what their kind says and that the bytes lie inside one allocation.
#include "state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#else
#include <pthread.h>
#endif

namespace cpu_runtime {
namespace {

using testing::call_kind;
using testing::call_record;

// cudaMalloc aligns at least this far.
constexpr std::size_t device_alignment = 256;

// Kernels read a point's element of many fields at once. Blocks that all began at the same
// place of a page would put those elements in the same sets of the processor's caches: each
// allocation begins at the next of 16 places a page holds, stepping 9 of them at a time.
constexpr std::size_t page_bytes = 4096;
constexpr std::size_t places = page_bytes / device_alignment;

// Whole pages, page-aligned, from the C library.
void* allocate_pages(std::size_t bytes)
{
#if defined(_WIN32)
    return _aligned_malloc(bytes, page_bytes);
#else
    return std::aligned_alloc(page_bytes, bytes);
#endif
}

void free_pages(void* start)
{
#if defined(_WIN32)
    _aligned_free(start);
#else
    std::free(start);
#endif
}

class device_memory;
device_memory& memory();

class device_memory {
public:
    device_memory()
    {
#if !defined(_WIN32)
        // Held across fork(), so that a child forked while another thread is inside a copy or an
        // allocation inherits the table whole and the lock free.
        pthread_atfork([] { memory().mutex_.lock(); }, [] { memory().mutex_.unlock(); },
                       [] { memory().mutex_.unlock(); });
#endif
    }

    void* allocate(std::size_t size)
    {
        const std::size_t rounded = (size + device_alignment - 1) / device_alignment * device_alignment;
        if (rounded < size) return nullptr;
        // Room for the shift, in whole pages.
        if (rounded > SIZE_MAX - 2 * page_bytes) return nullptr;
        const std::size_t pages = (rounded + 2 * page_bytes - 1) / page_bytes;
        char* const start = static_cast<char*>(allocate_pages(pages * page_bytes));
        if (start == nullptr) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        char* const block = start + device_alignment * (9 * allocations_++ % places);
        try {
            blocks_[block] = {size, start};
        } catch (const std::bad_alloc&) {
            free_pages(start);
            return nullptr;
        }
        return block;
    }

    bool release(void* address)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = blocks_.find(static_cast<const char*>(address));
        if (found == blocks_.end()) return false;
        char* const start = found->second.start;
        blocks_.erase(found);
        free_pages(start);
        return true;
    }

    // Whether address lies in an allocation, and whether count bytes from it stay inside.
    bool lies_inside(const void* address, std::size_t count, bool& fits) const
    {
        const char* const start = static_cast<const char*>(address);
        std::lock_guard<std::mutex> lock(mutex_);
        auto after = blocks_.upper_bound(start);
        if (after == blocks_.begin()) return false;
        const auto block = std::prev(after);
        const std::size_t offset = static_cast<std::size_t>(start - block->first);
        if (offset >= block->second.size) return false;
        fits = count <= block->second.size - offset;
        return true;
    }

    std::size_t live() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_.size();
    }

private:
    struct block_of {
        std::size_t size;
        char* start;  // what allocate_pages gave, the block a few places into it
    };
    mutable std::mutex mutex_;
    std::map<const char*, block_of> blocks_;
    std::size_t allocations_ = 0;
};

device_memory& memory()
{
    static device_memory instance;
    return instance;
}

bool is_device(const void* address)
{
    bool fits = false;
    return memory().lies_inside(address, 0, fits);
}

// The side of a copy is valid when it is device memory exactly when the kind says so, and a
// device side holds all count bytes.
bool valid_side(const void* address, std::size_t count, bool must_be_device)
{
    bool fits = false;
    const bool device = memory().lies_inside(address, count, fits);
    return device == must_be_device && (!device || fits);
}

cudaError_t copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind)
{
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
    bool dst_device = false;
    bool src_device = false;
    switch (kind) {
    case cudaMemcpyHostToHost: break;
    case cudaMemcpyHostToDevice: dst_device = true; break;
    case cudaMemcpyDeviceToHost: src_device = true; break;
    case cudaMemcpyDeviceToDevice: dst_device = src_device = true; break;
    case cudaMemcpyDefault:
        dst_device = is_device(dst);
        src_device = is_device(src);
        break;
    default: return cudaErrorInvalidMemcpyDirection;
    }
    if (!valid_side(dst, count, dst_device) || !valid_side(src, count, src_device)) {
        return cudaErrorInvalidValue;
    }
    std::memmove(dst, src, count);
    return cudaSuccess;
}

// The bounds of the __constant__ section of the module this runtime is linked into: on Windows
// the parts of the section that come before and after the variables, elsewhere the linker's.
#if defined(_WIN32)
__attribute__((section("cpu_runtime_constants$a"))) char constants_before[1];
__attribute__((section("cpu_runtime_constants$z"))) char constants_after[1];
const char* constants_begin() { return constants_before + 1; }
const char* constants_end() { return constants_after; }
#else
extern "C" char __start_cpu_runtime_constants[] __attribute__((weak, visibility("hidden")));
extern "C" char __stop_cpu_runtime_constants[] __attribute__((weak, visibility("hidden")));
const char* constants_begin() { return __start_cpu_runtime_constants; }
const char* constants_end() { return __stop_cpu_runtime_constants; }
#endif

// Whether count bytes from address lie in constant memory (count 0: whether address does).
bool in_constant_memory(const void* address, std::size_t count)
{
    const char* const start = static_cast<const char*>(address);
    const char* const begin = constants_begin();
    const char* const end = constants_end();
    if (begin == nullptr || start < begin || start >= end) return false;
    return count <= static_cast<std::size_t>(end - start);
}

cudaError_t copy_to_symbol(void* symbol, std::size_t symbol_size, const void* src,
                           std::size_t count, std::size_t offset, cudaMemcpyKind kind)
{
    if (!in_constant_memory(symbol, 0)) return cudaErrorInvalidSymbol;
    const bool fits = symbol_size > 0 ? offset <= symbol_size && count <= symbol_size - offset
                                      : in_constant_memory(static_cast<char*>(symbol) + offset, count);
    if (!fits) return cudaErrorInvalidValue;
    if (count == 0) return cudaSuccess;
    if (src == nullptr) return cudaErrorInvalidValue;
    bool src_device = false;
    switch (kind) {
    case cudaMemcpyHostToDevice: break;
    case cudaMemcpyDeviceToDevice: src_device = true; break;
    case cudaMemcpyDefault: src_device = is_device(src); break;
    default: return cudaErrorInvalidMemcpyDirection;
    }
    if (!valid_side(src, count, src_device)) return cudaErrorInvalidValue;
    std::memcpy(static_cast<char*>(symbol) + offset, src, count);
    return cudaSuccess;
}

}  // namespace

namespace detail {

cudaError_t copy_to_symbol(const void* symbol, size_t symbol_size, const void* src, size_t count,
                           size_t offset, cudaMemcpyKind kind)
{
    testing::call_record call{call_kind::memcpy_to_symbol, armed_fault(call_kind::memcpy_to_symbol)};
    if (call.status == cudaSuccess) call.status = take_kernel_fault();
    call.address = symbol;
    call.bytes = count;
    call.offset = offset;
    call.copy_kind = kind;
    call.source = src;
    if (call.status == cudaSuccess) {
        call.status = cpu_runtime::copy_to_symbol(const_cast<void*>(symbol), symbol_size, src,
                                                  count, offset, kind);
    }
    return finish(call);
}

}  // namespace detail

namespace testing {

bool is_device_pointer(const void* address)
{
    return is_device(address);
}

std::size_t live_allocations()
{
    return memory().live();
}

}  // namespace testing
}  // namespace cpu_runtime

using cpu_runtime::detail::armed_fault;
using cpu_runtime::detail::finish;
using cpu_runtime::testing::call_kind;
using cpu_runtime::testing::call_record;

cudaError_t cudaMalloc(void** devPtr, size_t size)
{
    call_record call{call_kind::malloc, armed_fault(call_kind::malloc)};
    call.bytes = size;
    if (devPtr == nullptr) {
        if (call.status == cudaSuccess) call.status = cudaErrorInvalidValue;
        return finish(call);
    }
    *devPtr = nullptr;
    if (call.status == cudaSuccess && size > 0) {
        *devPtr = cpu_runtime::memory().allocate(size);
        if (*devPtr == nullptr) call.status = cudaErrorMemoryAllocation;
    }
    call.address = *devPtr;
    return finish(call);
}

cudaError_t cudaFree(void* devPtr)
{
    call_record call{call_kind::free, armed_fault(call_kind::free)};
    call.address = devPtr;
    if (call.status == cudaSuccess && devPtr != nullptr && !cpu_runtime::memory().release(devPtr)) {
        call.status = cudaErrorInvalidValue;
    }
    return finish(call);
}

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count, size_t offset,
                               cudaMemcpyKind kind)
{
    return cpu_runtime::detail::copy_to_symbol(symbol, 0, src, count, offset, kind);
}

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                         size_t height, cudaMemcpyKind kind)
{
    call_record call{call_kind::memcpy, armed_fault(call_kind::memcpy)};
    call.bytes = width * height;
    call.copy_kind = kind;
    call.address = dst;
    call.source = src;
    if (call.status == cudaSuccess) call.status = cpu_runtime::detail::take_kernel_fault();
    if (call.status == cudaSuccess && (width > dpitch || width > spitch)) call.status = cudaErrorInvalidPitchValue;
    for (size_t row = 0; call.status == cudaSuccess && row < height; ++row) {
        call.status = cpu_runtime::copy(static_cast<char*>(dst) + row * dpitch,
                                        static_cast<const char*>(src) + row * spitch, width, kind);
    }
    return finish(call);
}

// One row of count bytes.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind)
{
    return cudaMemcpy2D(dst, count, src, count, count, 1, kind);
}
