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

#include <atomic>
#include <tuple>

#define CPU_RUNTIME_STAND_IN 1

#if !defined(__GNUC__)
#error "the CPU stand-in for the CUDA runtime needs GCC or Clang"
#endif

// A kernel is inlined into the loops over its threads that the launcher builds for it.
#define __global__ inline __attribute__((always_inline))
#define __device__
#define __host__
#define __forceinline__ inline __attribute__((always_inline))
// Constant memory is a section of its own, so that the runtime knows a symbol when it sees one.
// A Windows linker orders the parts of a section by what follows the $ of their names: the
// runtime marks the section's ends with parts of its own before and after.
#if defined(_WIN32)
#define __constant__ __attribute__((section("cpu_runtime_constants$m")))
#else
#define __constant__ __attribute__((section("cpu_runtime_constants")))
#endif
// A block's threads all run on one CPU thread, so its shared memory is that thread's.
#define __shared__ static __thread
#define CPU_RUNTIME_FLATTEN __attribute__((flatten))
// The iterations of the loop that follows do not depend on one another: the compiler may run
// them on the lanes of a vector without checking the fields for overlap.
#if defined(__clang__)
#define CPU_RUNTIME_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#else
#define CPU_RUNTIME_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#endif
#if defined(CPU_RUNTIME_INSTRUCTION_LEVELS)
#if !defined(__x86_64__)
#error "instruction levels are those of x86-64"
#endif
#define CPU_RUNTIME_AVX2_FEATURES "avx2,fma,bmi,bmi2"
#define CPU_RUNTIME_AVX512_FEATURES "avx2,fma,bmi,bmi2,avx512f,avx512bw,avx512dq,avx512vl"
#define CPU_RUNTIME_TARGET_AVX2 __attribute__((target(CPU_RUNTIME_AVX2_FEATURES)))
#define CPU_RUNTIME_TARGET_AVX512 __attribute__((target(CPU_RUNTIME_AVX512_FEATURES)))
// The same for every function defined from CPU_RUNTIME_BEGIN_AVX2 or CPU_RUNTIME_BEGIN_AVX512 on
// to CPU_RUNTIME_END_TARGET: code whose vector types must take the level's instructions from
// the start. Code built for the baseline and inlined into a function of a higher level keeps
// what the baseline made of its vector comparisons, element by element.
#define CPU_RUNTIME_PRAGMA(text) _Pragma(#text)
#define CPU_RUNTIME_EXPANDED_PRAGMA(text) CPU_RUNTIME_PRAGMA(text)
#define CPU_RUNTIME_BEGIN_AVX2 \
    _Pragma("GCC push_options") CPU_RUNTIME_EXPANDED_PRAGMA(GCC target(CPU_RUNTIME_AVX2_FEATURES))
#define CPU_RUNTIME_BEGIN_AVX512 \
    _Pragma("GCC push_options") CPU_RUNTIME_EXPANDED_PRAGMA(GCC target(CPU_RUNTIME_AVX512_FEATURES))
#define CPU_RUNTIME_END_TARGET _Pragma("GCC pop_options")
#endif
// Thread-local storage without C++'s initialisation wrappers, private to each source file:
// only the launch code of that file writes it, so the compiler knows that no store through a
// kernel's pointers reaches it.
#define CPU_RUNTIME_FILE_THREAD_LOCAL static __thread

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
    cudaErrorInvalidPitchValue = 12,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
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
// height rows of width bytes, from rows spitch bytes apart to rows dpitch bytes apart.
cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                         size_t height, cudaMemcpyKind kind);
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

namespace cpu_runtime {
namespace detail {

// What a kernel reads of its launch on the calling CPU thread, kept by each source file for the
// kernels it launches: the coordinates of the CUDA thread it runs (blockDim and gridDim stored
// as uint3, which converts to dim3) and the form of the loop running it. One
// object, so that where thread-local storage is emulated (MinGW) a kernel loop looks up one
// address, whose members the compiler then knows apart and keeps in registers; with separate
// objects it could not tell their addresses apart, and no loop became vector code.
struct launch_state {
    uint3 thread_index;
    uint3 block_index;
    uint3 block_dim;
    uint3 grid_dim;
    // In a plain loop that holds only specialised form f, f + 1; elsewhere 0, and only the
    // general form runs.
    int only_form;
    // Set when a thread of a plain loop needed another form.
    bool specialised_form_declined;
};
CPU_RUNTIME_FILE_THREAD_LOCAL launch_state launch;

}  // namespace detail
}  // namespace cpu_runtime

#define threadIdx (::cpu_runtime::detail::launch.thread_index)
#define blockIdx (::cpu_runtime::detail::launch.block_index)
#define blockDim (::cpu_runtime::detail::launch.block_dim)
#define gridDim (::cpu_runtime::detail::launch.grid_dim)

// Host memory has no separate read-only path.
template <class T>
inline T __ldg(const T* address)
{
    return *address;
}

namespace cpu_runtime {
namespace detail {

// x*y + z rounded once, from double arithmetic, where the C library's fmaf is not correctly
// rounded: the product of two floats is exact in double, and their sum with z is rounded to odd
// (an inexact sum takes the neighbour whose last bit is set), which rounding to float then
// leaves one correct rounding (double holds float's 24 bits and two more).
inline float fmaf_through_double(float x, float y, float z)
{
    const double product = static_cast<double>(x) * static_cast<double>(y);
    const double addend = static_cast<double>(z);
    const double sum = product + addend;
    const double addend_part = sum - product;
    const double error = (product - (sum - addend_part)) + (addend - addend_part);
    if (error == 0.0 || sum - sum != 0.0) return static_cast<float>(sum);
    unsigned long long bits;
    memcpy(&bits, &sum, sizeof bits);
    if ((bits & 1u) == 0) bits = (sum > 0.0) == (error > 0.0) ? bits + 1 : bits - 1;
    double odd;
    memcpy(&odd, &bits, sizeof odd);
    return static_cast<float>(odd);
}

}  // namespace detail
}  // namespace cpu_runtime

#if defined(_WIN32)
// MinGW-w64's fmaf is not correctly rounded: the calls that the compiler does not make the
// processor's multiply-add go to the runtime's own, which is.
extern "C" float fmaf(float x, float y, float z) __asm__("cpu_runtime_fmaf");
#endif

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

// Runs threads of the block named by blockIdx, taking each from the cursor, until none is left:
// the form in which a thread can wait at a barrier while others run.
typedef void (*thread_range_function)(const void* arguments, thread_cursor& cursor);
// Runs every thread of blocks [first, end) of the grid as plain loops: the form for kernels
// whose threads never wait. True where the threads declined (see specialised_form_allowed).
typedef bool (*block_range_function)(const void* arguments, uint3 grid, uint3 block,
                                     unsigned int first, unsigned int end);
// Runs blocks [first, end) on the calling thread's block runner, each thread a fiber that can
// wait; a combination of the block_outcome bits.
typedef unsigned int (*waiting_blocks_function)(const void* arguments, uint3 grid, uint3 block,
                                                unsigned int first, unsigned int end);
// block_out_of_memory: a thread found no stack to run on.
enum block_outcome { block_synchronised = 1, block_unfinished = 2, block_out_of_memory = 4 };
// Runs a host equivalent in place of the whole grid; false where it does not apply.
typedef bool (*equivalent_function)(const void* equivalent, const void* arguments, dim3 grid,
                                    dim3 block);

// The instruction sets the plain loops are built for: one, the build's own, unless the build
// asks for loops of every level (CPU_RUNTIME_INSTRUCTION_LEVELS), among which each launch takes
// the best that the processor runs. Every level performs the same IEEE operations.
enum instruction_level { level_baseline, level_avx2, level_avx512, level_count };

// The forms of a kernel that plain loops are built for: where a kernel runs loops over a count
// known only at launch, it has a form for each of a few counts spelled out (as unrolled code)
// and a general one. A vector unit runs the threads of the specialised forms only, and each
// plain loop holds one of them: the loop chooses no form per thread.
const int specialised_form_count = 8;

// What the runtime keeps of one kernel from launch to launch: how to run it, whether its
// threads wait, and what a thread of it costs.
struct kernel_entry {
    const void* kernel;
    // Per level and form; null for the levels not built.
    block_range_function plain_loops[level_count][specialised_form_count];
    block_range_function general_loops;
    waiting_blocks_function waiting_blocks;
    equivalent_function run_equivalent;
    std::atomic<int> waits;                         // a kernel_waits value
    std::atomic<float> nanoseconds_per_thread;      // 0 until measured
    std::atomic<int> form;                          // the form the latest launch took
};

enum kernel_waits { waits_unknown, waits_never, waits_seen };

cudaError_t run_grid(kernel_entry& kernel, const char* kernel_name, dim3 grid, dim3 block,
                     size_t shared_bytes, cudaStream_t stream, const void* arguments);

// Blocks [first, end) in the kernel's plain loops on the calling thread. A thread that reaches
// a barrier or a shuffle, which plain loops cannot wait at, faults the device as a launch would.
void run_plain_blocks(kernel_entry& kernel, const void* arguments, uint3 grid, uint3 block,
                      unsigned int first, unsigned int end);

// The block named by blockIdx on the calling thread's runner; block_outcome bits.
unsigned int run_waiting_block(thread_range_function run_threads, const void* arguments,
                               unsigned int threads_per_block);

// A thread's wait at a barrier, and its part in a shuffle: each returns, through thread, the
// index in its block of the thread that goes on, or not_a_thread where the caller runs in a
// plain loop and cannot wait.
const unsigned int not_a_thread = 0xffffffffu;
void block_barrier(unsigned int& thread);
unsigned int shuffle_xor_bits(unsigned int mask, unsigned int bits, int lane_mask, int width,
                              unsigned int& thread);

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

// For kernel code that has forms: a specialised form f (0 to specialised_form_count - 1) for
// each of a few values of a count, and a general form for the others. Specialised form f runs
// only where specialised_form_is(f); the general form where general_form_allowed(), which is
// false in the loops of a specialised form: the thread returns having done nothing, and the
// stand-in runs the threads again in loops that hold the form they need. The form must be the
// same in every thread of a launch, chosen from launch arguments before the kernel does
// anything.
inline bool specialised_form_is(int f)
{
    return detail::launch.only_form == f + 1;
}

inline bool general_form_allowed()
{
    if (detail::launch.only_form == 0) return true;
    detail::launch.specialised_form_declined = true;
    return false;
}

template <typename Kernel, Kernel kernel>
class launcher;

// One launch of a kernel known at compile time, so that its threads run as a loop into which
// the compiler inlines the kernel's body.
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
        return detail::run_grid(entry, name_, grid_, block_, shared_bytes_, stream_, &packed);
    }

    // Blocks [first, end) of a launch over grid and block, on the calling thread, as a share of
    // a launch runs them where the kernel's threads never wait: for the tasks of a host
    // equivalent that take the steps of a point kernel before work of their own.
    static void run_here(dim3 grid, dim3 block, unsigned int first, unsigned int end,
                         Params... arguments)
    {
        const std::tuple<Params...> packed(arguments...);
        const uint3 grid_size = {grid.x, grid.y, grid.z};
        const uint3 block_size = {block.x, block.y, block.z};
        detail::run_plain_blocks(entry, &packed, grid_size, block_size, first, end);
    }

private:
    typedef std::tuple<Params...> packed_arguments;
    typedef typename detail::make_index_list<sizeof...(Params)>::type indices;
    typedef bool (*equivalent_type)(dim3, dim3, Params...);

    static detail::kernel_entry entry;

    template <size_t... I>
    static __forceinline__ void invoke(const packed_arguments& packed, detail::index_list<I...>)
    {
        kernel(std::get<I>(packed)...);
    }

    template <size_t... I>
    static bool invoke_equivalent(equivalent_type equivalent, const packed_arguments& packed,
                                  dim3 grid, dim3 block, detail::index_list<I...>)
    {
        return equivalent(grid, block, std::get<I>(packed)...);
    }

    // The threads of blocks [first, end), one CUDA thread per iteration. Threads never depend
    // on one another's writes without a barrier, so the iterations may run side by side, one
    // thread per lane of a vector. In a one-dimensional grid of one-dimensional blocks the
    // blocks' threads run as one loop over the linear thread index g, with blockIdx.x = g / b
    // and threadIdx.x = g - blockIdx.x * b: the kernel's blockIdx.x * blockDim.x + threadIdx.x
    // is then g itself, and where g is known to fit an int, the compiler addresses the fields
    // by it.
    // Form: f + 1 for specialised form f only, 0 for the general form only.
    template <int form>
    static __forceinline__ bool plain_blocks(const void* arguments, uint3 grid, uint3 block,
                                             unsigned int first, unsigned int end)
    {
        // A copy that no store of a kernel can touch.
        const packed_arguments packed = *static_cast<const packed_arguments*>(arguments);
        // Stored here, so that the compiler sees what the kernel reads of it in the loops.
        detail::launch.only_form = form;
        detail::launch.specialised_form_declined = false;
        plain_block_range(packed, grid, block, first, end);
        detail::launch.only_form = 0;
        return detail::launch.specialised_form_declined;
    }

    static __forceinline__ void plain_block_range(const packed_arguments& packed, uint3 grid,
                                                  uint3 block, unsigned int first, unsigned int end)
    {
        gridDim = grid;
        blockDim = block;
        const unsigned int count = block.x;
        if (grid.y == 1 && grid.z == 1 && block.y == 1 && block.z == 1 &&
            1ull * end * count <= 0x7fffffffu) {
            // Stored member by member, so that the compiler sees the kernel read these values.
            blockDim.x = count;
            threadIdx.y = 0;
            threadIdx.z = 0;
            blockIdx.y = 0;
            blockIdx.z = 0;
            // Counted in an int, which every thread index fits (the condition above): the
            // compiler then knows that the kernel's int index of the thread does not wrap, and
            // that fields addressed by it are walked in steps of one element.
            const int first_thread = static_cast<int>(first * count);
            const int end_thread = static_cast<int>(end * count);
            CPU_RUNTIME_INDEPENDENT_ITERATIONS
            for (int linear = first_thread; linear < end_thread; ++linear) {
                const unsigned int g = static_cast<unsigned int>(linear);
                const unsigned int b = g / count;
                blockIdx.x = b;
                threadIdx.x = g - b * count;
                invoke(packed, indices());
                // The next thread's coordinates, stored after the body too, so that every path
                // through an iteration ends with the same stores. Where thread-local storage is
                // emulated (MinGW), the compiler then keeps them in registers for the whole
                // loop even where a kernel branches on its form, and the loop becomes vector
                // code; without these stores, they stayed in the loop and it did not.
                blockIdx.x = static_cast<unsigned int>(linear + 1) / count;
                threadIdx.x = static_cast<unsigned int>(linear + 1) % count;
            }
            return;
        }
        for (unsigned int b = first; b < end; ++b) {
            blockIdx = detail::thread_coordinates(b, grid);
            for (unsigned int z = 0; z < block.z; ++z) {
                for (unsigned int y = 0; y < block.y; ++y) {
                    threadIdx.z = z;
                    threadIdx.y = y;
                    for (unsigned int x = 0; x < block.x; ++x) {
                        threadIdx.x = x;
                        invoke(packed, indices());
                    }
                }
            }
        }
    }

    // Flattened: the kernel's body becomes the body of the loop.
    template <int f>
    CPU_RUNTIME_FLATTEN static bool plain_loops(const void* arguments, uint3 grid, uint3 block,
                                                unsigned int first, unsigned int end)
    {
        return plain_blocks<f + 1>(arguments, grid, block, first, end);
    }
#if defined(CPU_RUNTIME_INSTRUCTION_LEVELS)
    template <int f>
    CPU_RUNTIME_FLATTEN CPU_RUNTIME_TARGET_AVX2 static bool plain_loops_avx2(
        const void* arguments, uint3 grid, uint3 block, unsigned int first, unsigned int end)
    {
        return plain_blocks<f + 1>(arguments, grid, block, first, end);
    }
    template <int f>
    CPU_RUNTIME_FLATTEN CPU_RUNTIME_TARGET_AVX512 static bool plain_loops_avx512(
        const void* arguments, uint3 grid, uint3 block, unsigned int first, unsigned int end)
    {
        return plain_blocks<f + 1>(arguments, grid, block, first, end);
    }
#endif
    CPU_RUNTIME_FLATTEN static bool general_loops(const void* arguments, uint3 grid, uint3 block,
                                                  unsigned int first, unsigned int end)
    {
        return plain_blocks<0>(arguments, grid, block, first, end);
    }

    static unsigned int waiting_blocks(const void* arguments, uint3 grid, uint3 block,
                                       unsigned int first, unsigned int end)
    {
        gridDim = grid;
        blockDim = block;
        unsigned int outcome = 0;
        for (unsigned int b = first; b < end; ++b) {
            blockIdx = detail::thread_coordinates(b, grid);
            outcome |= detail::run_waiting_block(&waiting_threads, arguments,
                                                 block.x * block.y * block.z);
        }
        return outcome;
    }

    CPU_RUNTIME_FLATTEN static void waiting_threads(const void* arguments,
                                                    detail::thread_cursor& cursor)
    {
        const packed_arguments& packed = *static_cast<const packed_arguments*>(arguments);
        const uint3 block = blockDim;
        // Threads that can wait run the general form only: the specialised ones are for loops
        // a vector unit runs.
        detail::launch.only_form = 0;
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
                                 *static_cast<const packed_arguments*>(arguments), grid, block,
                                 indices());
    }

    const char* name_;
    dim3 grid_;
    dim3 block_;
    size_t shared_bytes_;
    cudaStream_t stream_;
};

#define CPU_RUNTIME_FORMS(loops)                                                          \
    {                                                                                     \
        &loops<0>, &loops<1>, &loops<2>, &loops<3>, &loops<4>, &loops<5>, &loops<6>, &loops<7> \
    }

template <typename... Params, void (*kernel)(Params...)>
detail::kernel_entry launcher<void (*)(Params...), kernel>::entry = {
    reinterpret_cast<const void*>(kernel),
    {CPU_RUNTIME_FORMS(plain_loops),
#if defined(CPU_RUNTIME_INSTRUCTION_LEVELS)
     CPU_RUNTIME_FORMS(plain_loops_avx2),
     CPU_RUNTIME_FORMS(plain_loops_avx512)},
#else
     {},
     {}},
#endif
    &general_loops,
    &waiting_blocks,
    &run_equivalent,
    {detail::waits_unknown},
    {0.0f},
    {0}};

namespace detail {

// After a wait, other threads of the block have run on this CPU thread: the coordinates become
// those of the thread that goes on.
inline void resume_thread(unsigned int thread)
{
    if (thread != not_a_thread) threadIdx = thread_coordinates(thread, blockDim);
}

}  // namespace detail
}  // namespace cpu_runtime

// Waits until every thread of the block has reached this barrier.
inline void __syncthreads()
{
    unsigned int thread = cpu_runtime::detail::not_a_thread;
    cpu_runtime::detail::block_barrier(thread);
    cpu_runtime::detail::resume_thread(thread);
}

// The value var of lane (own lane ^ laneMask) of the warp; every lane named in mask must make
// the same call.
template <class T>
__device__ __forceinline__ T __shfl_xor_sync(unsigned int mask, T var, int laneMask, int width = 32)
{
    static_assert(sizeof(T) == sizeof(unsigned int), "four-byte values only");
    unsigned int bits;
    memcpy(&bits, &var, sizeof bits);
    unsigned int thread = cpu_runtime::detail::not_a_thread;
    bits = cpu_runtime::detail::shuffle_xor_bits(mask, bits, laneMask, width, thread);
    cpu_runtime::detail::resume_thread(thread);
    memcpy(&var, &bits, sizeof var);
    return var;
}

// The stand-in's kernel<<<grid, block, shared_bytes, stream>>>(arguments...) is
// CPU_RUNTIME_LAUNCH(kernel, grid, block, shared_bytes, stream)(arguments...).
#define CPU_RUNTIME_LAUNCH(kernel, grid, block, shared_bytes, stream)                    \
    (::cpu_runtime::launcher<decltype(&kernel), &kernel>(#kernel, (grid), (block),       \
                                                          (shared_bytes), (stream)))

#endif
