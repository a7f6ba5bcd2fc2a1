// CPU stand-in for the part of the CUDA runtime API and kernel language that gridflow uses.
//
// Kernel and driver sources written for nvcc compile unchanged as C++ against this header:
// device memory lives in host memory but is tracked apart from it, streams run their work in
// issue order, and a kernel launch runs its grid on a pool of CPU worker threads before it
// returns. Everything here is C++11, like the sources that include it.
#ifndef CPU_RUNTIME_CUDA_RUNTIME_H
#define CPU_RUNTIME_CUDA_RUNTIME_H

#include <math.h>
#include <stddef.h>

#include <tuple>

#define CPU_RUNTIME_STAND_IN 1

#define __global__
#define __device__
#define __host__
#if defined(_MSC_VER)
#define __forceinline__ __forceinline
#define __restrict__ __restrict
#define __constant__
#define CPU_RUNTIME_FLATTEN
#define CPU_RUNTIME_THREAD_LOCAL thread_local
#else
// Constant memory is a section of its own, so that the runtime knows a symbol when it sees one.
#define __constant__ __attribute__((section("cpu_runtime_constants")))
#define __forceinline__ inline __attribute__((always_inline))
#define CPU_RUNTIME_FLATTEN __attribute__((flatten))
// Thread-local storage without C++'s initialisation wrappers, private to the module that links
// the stand-in: the cheapest access a loadable module can have.
#define CPU_RUNTIME_THREAD_LOCAL \
    __thread __attribute__((tls_model("local-dynamic"), visibility("hidden")))
#endif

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

namespace cpu_runtime {
namespace detail {

// Runs the threads [first, last) of the block named by blockIdx.
typedef void (*thread_range_function)(const void* arguments, unsigned int first, unsigned int last);

cudaError_t run_grid(const char* kernel_name, const void* kernel, dim3 grid, dim3 block,
                     size_t shared_bytes, cudaStream_t stream, thread_range_function run_threads,
                     const void* arguments);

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
                                shared_bytes_, stream_, &run_threads, &packed);
    }

private:
    template <size_t... I>
    static void invoke(const std::tuple<Params...>& packed, detail::index_list<I...>)
    {
        kernel(std::get<I>(packed)...);
    }

    // Flattened: the kernel's body becomes the body of the loop.
    CPU_RUNTIME_FLATTEN static void run_threads(const void* arguments, unsigned int first,
                                                unsigned int last)
    {
        const std::tuple<Params...>& packed = *static_cast<const std::tuple<Params...>*>(arguments);
        const typename detail::make_index_list<sizeof...(Params)>::type indices = {};
        const uint3 block = blockDim;
        for (unsigned int t = first; t < last; ++t) {
            threadIdx = detail::thread_coordinates(t, block);
            invoke(packed, indices);
        }
    }

    const char* name_;
    dim3 grid_;
    dim3 block_;
    size_t shared_bytes_;
    cudaStream_t stream_;
};

}  // namespace cpu_runtime

// The stand-in's kernel<<<grid, block, shared_bytes, stream>>>(arguments...) is
// CPU_RUNTIME_LAUNCH(kernel, grid, block, shared_bytes, stream)(arguments...).
#define CPU_RUNTIME_LAUNCH(kernel, grid, block, shared_bytes, stream)                    \
    (::cpu_runtime::launcher<decltype(&kernel), &kernel>(#kernel, (grid), (block),       \
                                                          (shared_bytes), (stream)))

#endif
