// CPU stand-in for the part of the CUDA runtime API and kernel language that gridflow uses.
//
// Kernel and driver sources written for nvcc compile unchanged as C++ against this header:
// device memory lives in host memory but is tracked apart from it, streams run their work in
// issue order, and a kernel launch runs its grid on a pool of CPU worker threads before it
// returns. Everything here is C++11, like the sources that include it, for GCC or Clang.
#ifndef CPU_RUNTIME_CUDA_RUNTIME_H
#define CPU_RUNTIME_CUDA_RUNTIME_H

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <tuple>

#define CPU_RUNTIME_STAND_IN 1

#if !defined(__GNUC__)
#error "the CPU stand-in for the CUDA runtime needs GCC or Clang"
#endif

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))
// Constant memory is a section of its own, so that the runtime knows a symbol when it sees one.
#define __constant__ __attribute__((section("cpu_runtime_constants")))
// A block's threads all run on one CPU thread, so its shared memory is that thread's.
#define __shared__ static __thread
#define CPU_RUNTIME_FLATTEN __attribute__((flatten))
// Thread-local storage without C++'s initialisation wrappers, private to the module that links
// the stand-in: the cheapest access a loadable module can have.
#define CPU_RUNTIME_THREAD_LOCAL \
    __thread __attribute__((tls_model("local-dynamic"), visibility("hidden")))

struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int x_ = 1, unsigned int y_ = 1, unsigned int z_ = 1)
        : x(x_), y(y_), z(z_)
    {
    }
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
};

// Status codes keep the numbers the CUDA runtime gives them; any int is a status.
enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorIllegalInstruction = 715,
    cudaErrorLaunchFailure = 719
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

typedef struct cpu_runtime_stream* cudaStream_t;

cudaError_t cudaMalloc(void** devPtr, size_t size);
template <class T>
cudaError_t cudaMalloc(T** devPtr, size_t size)
{
    return cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaDeviceSynchronize();
// Writes count bytes into the __constant__ variable at symbol, from offset on.
cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice);
namespace cpu_runtime {
namespace detail {
cudaError_t copy_to_symbol(const void* symbol, size_t symbol_size, const void* src, size_t count,
                           size_t offset, cudaMemcpyKind kind);
}  // namespace detail
}  // namespace cpu_runtime
template <class T>
cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice)
{
    return cpu_runtime::detail::copy_to_symbol(&symbol, sizeof(T), src, count, offset, kind);
}
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
const char* cudaGetErrorString(cudaError_t error);
// The last failure of a runtime call (a launch included) on this thread, or else a fault inside
// a kernel not yet reported; either is cleared.
cudaError_t cudaGetLastError();

// Coordinates of the CUDA thread that the calling CPU thread is running. blockDim and gridDim
// are stored as uint3, which converts to dim3.
extern CPU_RUNTIME_THREAD_LOCAL uint3 threadIdx;
extern CPU_RUNTIME_THREAD_LOCAL uint3 blockIdx;
extern CPU_RUNTIME_THREAD_LOCAL uint3 blockDim;
extern CPU_RUNTIME_THREAD_LOCAL uint3 gridDim;

// Host memory has no separate read-only path.
template <class T>
inline T __ldg(const T* address)
{
    return *address;
}

// x*y + z with a single rounding to nearest, as CUDA's intrinsic of that name.
__device__ __forceinline__ float __fmaf_rn(float x, float y, float z)
{
    return fmaf(x, y, z);
}

__device__ __forceinline__ int __float_as_int(float x)
{
    int bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

__device__ __forceinline__ float __int_as_float(int bits)
{
    float x;
    memcpy(&x, &bits, sizeof x);
    return x;
}

// Atomic operations on device memory: blocks run in parallel on several CPU threads.
__device__ __forceinline__ int atomicCAS(int* address, int compare, int value)
{
    __atomic_compare_exchange_n(address, &compare, value, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return compare;
}

__device__ __forceinline__ float atomicAdd(float* address, float value)
{
    int* const bits = reinterpret_cast<int*>(address);
    int old = __atomic_load_n(bits, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(bits, &old, __float_as_int(__int_as_float(old) + value),
                                        false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
    return __int_as_float(old);
}

namespace cpu_runtime {
namespace detail {

// Which threads of the current block a runner has started, and which one it runs.
struct thread_cursor {
    unsigned int next;
    unsigned int end;
    unsigned int current;
};

// Runs threads of the block named by blockIdx, taking each from the cursor, until none is left.
typedef void (*thread_range_function)(const void* arguments, thread_cursor& cursor);
// Runs a host equivalent in place of the whole grid; false where it does not apply.
typedef bool (*equivalent_function)(const void* equivalent, const void* arguments, dim3 grid,
                                    dim3 block);

cudaError_t run_grid(const char* kernel_name, const void* kernel, dim3 grid, dim3 block,
                     size_t shared_bytes, cudaStream_t stream, thread_range_function run_threads,
                     equivalent_function run_equivalent, const void* arguments);

unsigned int shuffle_xor_bits(unsigned int mask, unsigned int bits, int lane_mask, int width);

inline uint3 thread_coordinates(unsigned int linear, const uint3& block)
{
    if (block.y == 1 && block.z == 1) {
        const uint3 flat = {linear, 0, 0};
        return flat;
    }
    const uint3 index = {linear % block.x, (linear / block.x) % block.y,
                         linear / (block.x * block.y)};
    return index;
}

template <size_t... I>
struct index_list {};
template <size_t N, size_t... I>
struct make_index_list : make_index_list<N - 1, N - 1, I...> {};
template <size_t... I>
struct make_index_list<0, I...> {
    typedef index_list<I...> type;
};

}  // namespace detail

template <typename Kernel, Kernel kernel>
class launcher;

// One launch of a kernel known at compile time, so that its threads run as a loop into which
// the compiler can inline the kernel's body.
template <typename... Params, void (*kernel)(Params...)>
class launcher<void (*)(Params...), kernel> {
public:
    launcher(const char* name, dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream)
        : name_(name), grid_(grid), block_(block), shared_bytes_(shared_bytes), stream_(stream)
    {
    }

    // Runs the whole grid and returns the launch status; a refused configuration runs nothing.
    cudaError_t operator()(Params... arguments) const
    {
        const std::tuple<Params...> packed(arguments...);
        return detail::run_grid(name_, reinterpret_cast<const void*>(kernel), grid_, block_,
                                shared_bytes_, stream_, &run_threads, &run_equivalent, &packed);
    }

private:
    typedef typename detail::make_index_list<sizeof...(Params)>::type indices;
    typedef bool (*equivalent_type)(dim3, dim3, Params...);

    template <size_t... I>
    static void invoke(const std::tuple<Params...>& packed, detail::index_list<I...>)
    {
        kernel(std::get<I>(packed)...);
    }

    template <size_t... I>
    static bool invoke_equivalent(equivalent_type equivalent, const std::tuple<Params...>& packed,
                                  dim3 grid, dim3 block, detail::index_list<I...>)
    {
        return equivalent(grid, block, std::get<I>(packed)...);
    }

    // Flattened: the kernel's body becomes the body of the loop.
    CPU_RUNTIME_FLATTEN static void run_threads(const void* arguments,
                                                detail::thread_cursor& cursor)
    {
        const std::tuple<Params...>& packed = *static_cast<const std::tuple<Params...>*>(arguments);
        const uint3 block = blockDim;
        while (cursor.next < cursor.end) {
            const unsigned int t = cursor.next++;
            cursor.current = t;
            threadIdx = detail::thread_coordinates(t, block);
            invoke(packed, indices());
        }
    }

    static bool run_equivalent(const void* equivalent, const void* arguments, dim3 grid,
                               dim3 block)
    {
        return invoke_equivalent(reinterpret_cast<equivalent_type>(equivalent),
                                 *static_cast<const std::tuple<Params...>*>(arguments), grid,
                                 block, indices());
    }

    const char* name_;
    dim3 grid_;
    dim3 block_;
    size_t shared_bytes_;
    cudaStream_t stream_;
};

}  // namespace cpu_runtime

// Waits until every thread of the block has reached this barrier.
void __syncthreads();

// The value var of lane (own lane ^ laneMask) of the warp; every lane named in mask must make
// the same call.
template <class T>
__device__ __forceinline__ T __shfl_xor_sync(unsigned int mask, T var, int laneMask, int width = 32)
{
    static_assert(sizeof(T) == sizeof(unsigned int), "four-byte values only");
    unsigned int bits;
    memcpy(&bits, &var, sizeof bits);
    bits = cpu_runtime::detail::shuffle_xor_bits(mask, bits, laneMask, width);
    memcpy(&var, &bits, sizeof var);
    return var;
}

// The stand-in's kernel<<<grid, block, shared_bytes, stream>>>(arguments...) is
// CPU_RUNTIME_LAUNCH(kernel, grid, block, shared_bytes, stream)(arguments...).
#define CPU_RUNTIME_LAUNCH(kernel, grid, block, shared_bytes, stream)                    \
    (::cpu_runtime::launcher<decltype(&kernel), &kernel>(#kernel, (grid), (block),       \
                                                          (shared_bytes), (stream)))

#endif
