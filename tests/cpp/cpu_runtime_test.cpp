// The CPU stand-in for the CUDA runtime: device memory, copies, streams, launches, the worker
// pool, the call record and fault injection.
#include <cpu_runtime/control.h>
#include <cpu_runtime/host_equivalent.h>
#include <cpu_runtime/testing.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_api = cpu_runtime::testing;
using testing_api::call_kind;

namespace {

// The system's number for the calling thread.
long system_thread_id()
{
#if defined(_WIN32)
    return static_cast<long>(GetCurrentThreadId());
#else
    return syscall(SYS_gettid);
#endif
}

// Records where each CUDA thread of the grid found itself.
__global__ void record_coordinates(unsigned int* out)
{
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int linear = block * (blockDim.x * blockDim.y * blockDim.z) + thread;
    out[4 * linear + 0] = blockIdx.x;
    out[4 * linear + 1] = threadIdx.x;
    out[4 * linear + 2] = gridDim.x;
    out[4 * linear + 3] = out[4 * linear + 3] + 1;
}

__global__ void add_one(float* values)
{
    values[blockIdx.x * blockDim.x + threadIdx.x] += 1.0f;
}

// Each block notes the system thread that ran it, after a pause long enough for every worker
// to take some of the blocks.
__global__ void note_thread(long* threads)
{
    if (threadIdx.x == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        threads[blockIdx.x] = system_thread_id();
    }
}

__constant__ float c_weights[4];
float not_a_symbol[4];

__global__ void read_weights(float* out)
{
    out[threadIdx.x] = c_weights[threadIdx.x];
}

// Each thread reads the value its right neighbour wrote before the barrier.
__global__ void rotate_through_shared(float* out)
{
    __shared__ float slots[256];
    const unsigned int t = threadIdx.x;
    slots[t] = static_cast<float>(blockIdx.x * 1000 + t);
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = slots[(t + 1) % blockDim.x];
}

// A tree sum over shared memory, a barrier per level.
__global__ void tree_sum(const float* in, float* out)
{
    __shared__ float partial[128];
    const unsigned int t = threadIdx.x;
    partial[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
        if (t < half) partial[t] = partial[t] + partial[t + half];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

// Every lane of each warp ends with its warp's total; only warps from first_warp shuffle.
__global__ void warp_totals(const float* in, float* out, int first_warp)
{
    const unsigned int t = threadIdx.x;
    if (static_cast<int>(t / 32) < first_warp) return;
    float v = in[t];
    for (int distance = 16; distance >= 1; distance /= 2) v = v + __shfl_xor_sync(0xffffffffu, v, distance);
    out[t] = v;
}

// Threads below quitters leave before the barrier the others wait at.
__global__ void divergent_barrier(float* out, unsigned int quitters)
{
    if (threadIdx.x < quitters) return;
    __syncthreads();
    out[threadIdx.x] = 1.0f;
}

// Lanes from 16 on leave the warp before the full-warp shuffle.
__global__ void shuffle_with_lanes_missing(float* out)
{
    if (threadIdx.x % 32 >= 16) return;
    out[threadIdx.x] = __shfl_xor_sync(0xffffffffu, 1.0f, 1);
}

// Half the warp names the other half in its mask.
__global__ void shuffle_with_differing_masks(float* out)
{
    const unsigned int mask = threadIdx.x < 16 ? 0x0000ffffu : 0xffffffffu;
    out[threadIdx.x] = __shfl_xor_sync(mask, 1.0f, 1);
}

__global__ void count_with_atomics(float* total, int* largest)
{
    atomicAdd(total, 1.0f);
    const int mine = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    int old = *largest;
    int assumed;
    do {
        assumed = old;
        old = atomicCAS(largest, assumed, mine > assumed ? mine : assumed);
    } while (old != assumed);
}

__global__ void fill_with(float* out, float value)
{
    out[blockIdx.x * blockDim.x + threadIdx.x] = value;
}

// Stands in for fill_with on single blocks only, writing the value negated.
bool fill_negated_on_host(dim3 grid, dim3 block, float* out, float value)
{
    if (grid.x != 1) return false;
    for (unsigned int t = 0; t < block.x; ++t) out[t] = -value;
    return true;
}

const bool fill_registered = cpu_runtime::register_host_equivalent(fill_with, &fill_negated_on_host);

class CpuRuntime : public ::testing::Test {
protected:
    void SetUp() override { testing_api::reset(); }
    void TearDown() override
    {
        testing_api::stop_recording();
        testing_api::adapt_participants(true);
        testing_api::pretend_free_processors(-1);
        testing_api::count_late_workers(true);
        testing_api::limit_worker_threads(~0u);
        cpu_runtime::set_worker_count(default_workers_);
    }

    unsigned int default_workers_ = cpu_runtime::worker_count();
};

float* device_floats(std::size_t count)
{
    float* buffer = nullptr;
    EXPECT_EQ(cudaMalloc(&buffer, count * sizeof(float)), cudaSuccess);
    return buffer;
}

}  // namespace

TEST_F(CpuRuntime, DeviceMemoryIsToldApartFromHostMemory)
{
    float host[4] = {1, 2, 3, 4};
    float* device = device_floats(4);
    EXPECT_TRUE(testing_api::is_device_pointer(device));
    EXPECT_TRUE(testing_api::is_device_pointer(device + 3));
    EXPECT_FALSE(testing_api::is_device_pointer(host));
    EXPECT_EQ(testing_api::live_allocations(), 1u);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_FALSE(testing_api::is_device_pointer(device));
    EXPECT_EQ(testing_api::live_allocations(), 0u);
}

TEST_F(CpuRuntime, CopiesCheckTheirKindAndSize)
{
    float host[4] = {1, 2, 3, 4};
    float back[4] = {};
    float* device = device_floats(4);
    float* other = device_floats(4);
    const std::size_t bytes = sizeof host;

    EXPECT_EQ(cudaMemcpy(device, host, bytes, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(other, device, bytes, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back, other, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(back, host, bytes), 0);

    struct refused {
        void* dst;
        const void* src;
        std::size_t bytes;
        cudaMemcpyKind kind;
        cudaError_t status;
    };
    const refused cases[] = {
        {host, back, bytes, cudaMemcpyHostToDevice, cudaErrorInvalidValue},    // host destination
        {device, other, bytes, cudaMemcpyHostToDevice, cudaErrorInvalidValue}, // device source
        {back, host, bytes, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},    // host source
        {device, host, bytes + 1, cudaMemcpyHostToDevice, cudaErrorInvalidValue},  // too long
        {device + 1, host, bytes, cudaMemcpyHostToDevice, cudaErrorInvalidValue},  // runs off
        {device, host, bytes, cudaMemcpyHostToHost, cudaErrorInvalidValue},
        {device, nullptr, bytes, cudaMemcpyHostToDevice, cudaErrorInvalidValue},
        {device, host, bytes, static_cast<cudaMemcpyKind>(7), cudaErrorInvalidMemcpyDirection},
    };
    for (const refused& c : cases) EXPECT_EQ(cudaMemcpy(c.dst, c.src, c.bytes, c.kind), c.status);

    // The default kind follows the pointers.
    EXPECT_EQ(cudaMemcpy(device, host, bytes, cudaMemcpyDefault), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back, device, bytes, cudaMemcpyDefault), cudaSuccess);
    cudaFree(device);
    cudaFree(other);
}

// Rows between pitches, one copy: two rows of three floats, five apart on the device.
TEST_F(CpuRuntime, TwoDimensionalCopiesMoveRowsBetweenPitchesInOneCall)
{
    const float host[6] = {1, 2, 3, 4, 5, 6};
    float* device = device_floats(10);
    const std::vector<float> marked(10, -1.0f);
    cudaMemcpy(device, marked.data(), 10 * sizeof(float), cudaMemcpyHostToDevice);
    const std::size_t row = 3 * sizeof(float), pitch = 5 * sizeof(float);
    testing_api::reset();
    EXPECT_EQ(cudaMemcpy2D(device, pitch, host, row, row, 2, cudaMemcpyHostToDevice), cudaSuccess);
    const std::vector<testing_api::call_record> calls = testing_api::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, call_kind::memcpy);
    EXPECT_EQ(calls[0].bytes, 2 * row);
    float laid_out[10];
    cudaMemcpy(laid_out, device, sizeof laid_out, cudaMemcpyDeviceToHost);
    EXPECT_EQ(std::vector<float>(laid_out, laid_out + 10), (std::vector<float>{1, 2, 3, -1, -1, 4, 5, 6, -1, -1}));
    float back[6] = {};
    EXPECT_EQ(cudaMemcpy2D(back, row, device, pitch, row, 2, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(back, host, sizeof host), 0);

    EXPECT_EQ(cudaMemcpy2D(device, row, host, pitch, pitch, 2, cudaMemcpyHostToDevice), cudaErrorInvalidPitchValue)
        << "rows wider than the pitch";
    const float three_rows[9] = {};
    EXPECT_EQ(cudaMemcpy2D(device, pitch, three_rows, row, row, 3, cudaMemcpyHostToDevice), cudaErrorInvalidValue)
        << "a third row runs off the allocation";
    cudaFree(device);
}

TEST_F(CpuRuntime, FreeingSomethingNotAllocatedFails)
{
    float host = 0;
    float* device = device_floats(1);
    EXPECT_EQ(cudaFree(&host), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);

    void* empty = &host;
    EXPECT_EQ(cudaMalloc(&empty, 0), cudaSuccess);
    EXPECT_EQ(empty, nullptr);
}

TEST_F(CpuRuntime, EveryStatusHasItsText)
{
    const std::pair<cudaError_t, std::string> texts[] = {
        {cudaSuccess, "no error"},
        {cudaErrorInvalidValue, "invalid argument"},
        {cudaErrorMemoryAllocation, "out of memory"},
        {cudaErrorInitializationError, "initialization error"},
        {cudaErrorInvalidConfiguration, "invalid configuration argument"},
        {cudaErrorInvalidSymbol, "invalid device symbol"},
        {cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"},
        {cudaErrorInsufficientDriver, "CUDA driver version is insufficient for CUDA runtime version"},
        {cudaErrorNoDevice, "no CUDA-capable device is detected"},
        {cudaErrorInvalidResourceHandle, "invalid resource handle"},
        {cudaErrorIllegalInstruction,
         "an illegal instruction was encountered: a barrier or warp shuffle that not every "
         "thread it waits for reaches"},
        {cudaErrorLaunchFailure, "unspecified launch failure"},
        {static_cast<cudaError_t>(12345), "unrecognized error code"},
    };
    for (const auto& [status, text] : texts) EXPECT_EQ(cudaGetErrorString(status), text);
}

TEST_F(CpuRuntime, EveryThreadOfTheGridRunsOnceWithItsCoordinates)
{
    for (unsigned int workers : {1u, 2u, 5u}) {
        cpu_runtime::set_worker_count(workers);
        const unsigned int blocks = 211;  // enough work to share out over every worker
        const unsigned int threads = 64;
        std::vector<unsigned int> seen(4 * blocks * threads, 0);
        unsigned int* device = nullptr;
        ASSERT_EQ(cudaMalloc(&device, seen.size() * sizeof(unsigned int)), cudaSuccess);
        cudaMemcpy(device, seen.data(), seen.size() * sizeof(unsigned int), cudaMemcpyHostToDevice);
        EXPECT_EQ(CPU_RUNTIME_LAUNCH(record_coordinates, dim3(blocks), dim3(threads), 0, nullptr)(device),
                  cudaSuccess);
        cudaMemcpy(seen.data(), device, seen.size() * sizeof(unsigned int), cudaMemcpyDeviceToHost);
        cudaFree(device);
        for (unsigned int t = 0; t < blocks * threads; ++t) {
            ASSERT_EQ(seen[4 * t + 0], t / threads) << "workers " << workers;
            ASSERT_EQ(seen[4 * t + 1], t % threads);
            ASSERT_EQ(seen[4 * t + 2], blocks);
            ASSERT_EQ(seen[4 * t + 3], 1u) << "thread " << t << " ran more or less than once";
        }
    }
}

TEST_F(CpuRuntime, MultiDimensionalGridsCoverEveryThread)
{
    const dim3 grid(3, 2, 2);
    const dim3 block(4, 2, 3);
    const unsigned int total = 3 * 2 * 2 * 4 * 2 * 3;
    std::vector<unsigned int> seen(4 * total, 0);
    unsigned int* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, seen.size() * sizeof(unsigned int)), cudaSuccess);
    cudaMemcpy(device, seen.data(), seen.size() * sizeof(unsigned int), cudaMemcpyHostToDevice);
    EXPECT_EQ(CPU_RUNTIME_LAUNCH(record_coordinates, grid, block, 0, nullptr)(device), cudaSuccess);
    cudaMemcpy(seen.data(), device, seen.size() * sizeof(unsigned int), cudaMemcpyDeviceToHost);
    cudaFree(device);
    for (unsigned int t = 0; t < total; ++t) ASSERT_EQ(seen[4 * t + 3], 1u) << "thread " << t;
}

TEST_F(CpuRuntime, RefusedLaunchesRunNothing)
{
    float* values = device_floats(2048);
    std::vector<float> zeros(2048, 0.0f);
    cudaMemcpy(values, zeros.data(), 2048 * sizeof(float), cudaMemcpyHostToDevice);
    cudaStream_t gone = nullptr;
    cudaStreamCreate(&gone);
    cudaStreamDestroy(gone);

    struct refused {
        dim3 grid, block;
        std::size_t shared;
        cudaStream_t stream;
        cudaError_t status;
    };
    const refused cases[] = {
        {dim3(1), dim3(1025), 0, nullptr, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(0), 0, nullptr, cudaErrorInvalidConfiguration},
        {dim3(0), dim3(32), 0, nullptr, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(32, 33), 0, nullptr, cudaErrorInvalidConfiguration},
        {dim3(1, 65536), dim3(1), 0, nullptr, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(32), 16, nullptr, cudaErrorInvalidConfiguration},
        {dim3(1), dim3(32), 0, gone, cudaErrorInvalidResourceHandle},
    };
    for (const refused& c : cases) {
        EXPECT_EQ(CPU_RUNTIME_LAUNCH(add_one, c.grid, c.block, c.shared, c.stream)(values), c.status);
        EXPECT_EQ(cudaGetLastError(), c.status) << "the last failure is kept";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "until it is taken";
    }
    std::vector<float> after(2048);
    cudaMemcpy(after.data(), values, 2048 * sizeof(float), cudaMemcpyDeviceToHost);
    EXPECT_EQ(after, zeros);
    cudaFree(values);
}

TEST_F(CpuRuntime, ConstantSymbolsAreWrittenByCopiesAndReadByKernels)
{
    const float weights[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    EXPECT_EQ(cudaMemcpyToSymbol(c_weights, weights, sizeof weights), cudaSuccess);
    const float last = 9.0f;
    EXPECT_EQ(cudaMemcpyToSymbol(c_weights, &last, sizeof last, 3 * sizeof(float)), cudaSuccess);
    float* out = device_floats(4);
    CPU_RUNTIME_LAUNCH(read_weights, dim3(1), dim3(4), 0, nullptr)(out);
    float seen[4];
    cudaMemcpy(seen, out, sizeof seen, cudaMemcpyDeviceToHost);
    EXPECT_EQ(std::vector<float>(seen, seen + 4), (std::vector<float>{1.5f, 2.5f, 3.5f, 9.0f}));

    const std::vector<testing_api::call_record> calls = testing_api::calls();
    ASSERT_EQ(calls[0].kind, call_kind::memcpy_to_symbol);
    EXPECT_EQ(calls[0].address, static_cast<const void*>(c_weights));
    EXPECT_EQ(calls[0].bytes, sizeof weights);
    EXPECT_EQ(calls[1].offset, 3 * sizeof(float));

    EXPECT_EQ(cudaMemcpyToSymbol(not_a_symbol, weights, sizeof weights), cudaErrorInvalidSymbol);
    EXPECT_EQ(cudaMemcpyToSymbol(c_weights, weights, sizeof weights, 4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(c_weights, out, sizeof weights), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToSymbol(c_weights, out, sizeof weights, 0, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpyToSymbol(c_weights, weights, sizeof weights, 0, cudaMemcpyDeviceToHost),
              cudaErrorInvalidMemcpyDirection);
    cudaFree(out);
}

TEST_F(CpuRuntime, StreamsRunTheirWorkAndAreDestroyedOnce)
{
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    EXPECT_EQ(testing_api::live_streams(), 1u);
    float* values = device_floats(32);
    std::vector<float> host(32, 1.0f);
    cudaMemcpy(values, host.data(), 32 * sizeof(float), cudaMemcpyHostToDevice);
    EXPECT_EQ(CPU_RUNTIME_LAUNCH(add_one, dim3(1), dim3(32), 0, stream)(values), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaMemcpy(host.data(), values, 32 * sizeof(float), cudaMemcpyDeviceToHost);
    EXPECT_EQ(host, std::vector<float>(32, 2.0f));
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(testing_api::live_streams(), 0u);
    cudaFree(values);
}

TEST_F(CpuRuntime, StoppedWorkersStartAgainAtTheNextLaunch)
{
    cpu_runtime::set_worker_count(3);
    float* values = device_floats(4096);
    std::vector<float> host(4096, 0.0f);
    cudaMemcpy(values, host.data(), host.size() * sizeof(float), cudaMemcpyHostToDevice);
    for (int round = 0; round < 3; ++round) {
        CPU_RUNTIME_LAUNCH(add_one, dim3(64), dim3(64), 0, nullptr)(values);
        cpu_runtime::stop_workers();
    }
    cudaMemcpy(host.data(), values, host.size() * sizeof(float), cudaMemcpyDeviceToHost);
    EXPECT_EQ(host, std::vector<float>(4096, 3.0f));
    EXPECT_EQ(cpu_runtime::worker_count(), 3u);
    cudaFree(values);
}

// Launches in the child, of a process whose workers have run, on workers of the child's own.
int distinct_threads_of_a_launch(long* threads, int blocks)
{
    CPU_RUNTIME_LAUNCH(note_thread, dim3(blocks), dim3(256), 0, nullptr)(threads);
    std::vector<long> host(blocks);
    if (cudaMemcpy(host.data(), threads, blocks * sizeof(long), cudaMemcpyDeviceToHost) != cudaSuccess) return 0;
    std::sort(host.begin(), host.end());
    return static_cast<int>(std::unique(host.begin(), host.end()) - host.begin());
}

#if !defined(_WIN32)
TEST_F(CpuRuntime, AForkedChildLaunchesOnWorkersOfItsOwn)
{
    testing_api::adapt_participants(false);  // four threads however busy the machine is
    cpu_runtime::set_worker_count(4);
    const int blocks = 64;
    long* threads = nullptr;
    ASSERT_EQ(cudaMalloc(&threads, blocks * sizeof(long)), cudaSuccess);
    ASSERT_GT(distinct_threads_of_a_launch(threads, blocks), 1);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(distinct_threads_of_a_launch(threads, blocks) > 1 ? 0 : 1);
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 1000 && ended == 0; ++wait) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child's launch did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ran on one thread";
    EXPECT_GT(distinct_threads_of_a_launch(threads, blocks), 1) << "the parent lost its workers";
    cudaFree(threads);
}
#endif

// A worker held where it stands, as a machine busy with other work may leave a worker
// unscheduled: on Windows suspended, elsewhere kept in a signal's handler until released. It is
// held once the constructor returns.
#if defined(_WIN32)
class held_thread {
public:
    explicit held_thread(long id)
        : handle_(OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, static_cast<DWORD>(id)))
    {
        held_ = handle_ != nullptr && SuspendThread(handle_) != static_cast<DWORD>(-1);
        // The suspension takes effect by the time the thread's context can be read.
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        if (held_) GetThreadContext(handle_, &context);
    }
    ~held_thread()
    {
        release();
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    bool held() const { return held_; }
    void release()
    {
        if (held_) ResumeThread(handle_);
        held_ = false;
    }

private:
    HANDLE handle_;
    bool held_ = false;
};
#else
std::atomic<bool> worker_held{false};
std::atomic<bool> worker_in_hold{false};

void hold_worker(int)
{
    worker_in_hold.store(true);
    while (worker_held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker_in_hold.store(false);
}

class held_thread {
public:
    explicit held_thread(long id)
    {
        struct sigaction action = {};
        action.sa_handler = hold_worker;
        if (sigaction(SIGUSR1, &action, &previous_) != 0) return;
        worker_held.store(true);
        held_ = syscall(SYS_tgkill, getpid(), id, SIGUSR1) == 0;
        for (int wait = 0; held_ && !worker_in_hold.load() && wait < 60000; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        held_ = held_ && worker_in_hold.load();
    }
    ~held_thread()
    {
        release();
        sigaction(SIGUSR1, &previous_, nullptr);
    }
    bool held() const { return held_; }
    void release()
    {
        worker_held.store(false);
        while (held_ && worker_in_hold.load()) std::this_thread::yield();
        held_ = false;
    }

private:
    struct sigaction previous_ = {};
    bool held_ = false;
};
#endif

TEST_F(CpuRuntime, TheCallerTakesTheShareOfAWorkerThatDoesNotRun)
{
    testing_api::adapt_participants(false);
    cpu_runtime::set_worker_count(4);
    const int blocks = 64;
    long* threads = nullptr;
    ASSERT_EQ(cudaMalloc(&threads, blocks * sizeof(long)), cudaSuccess);
    std::vector<long> first(blocks);
    CPU_RUNTIME_LAUNCH(note_thread, dim3(blocks), dim3(256), 0, nullptr)(threads);
    ASSERT_EQ(cudaMemcpy(first.data(), threads, blocks * sizeof(long), cudaMemcpyDeviceToHost), cudaSuccess);
    const long caller = system_thread_id();
    const auto worker = std::find_if(first.begin(), first.end(), [&](long t) { return t != caller; });
    ASSERT_NE(worker, first.end());
    const long held = *worker;

    held_thread holding(held);
    ASSERT_TRUE(holding.held());
    std::atomic<bool> launched{false};
    std::thread launching([&] {
        CPU_RUNTIME_LAUNCH(note_thread, dim3(blocks), dim3(256), 0, nullptr)(threads);
        cudaDeviceSynchronize();
        launched.store(true);
    });
    for (int wait = 0; wait < 6000 && !launched.load(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool finished_while_held = launched.load();
    holding.release();
    launching.join();

    EXPECT_TRUE(finished_while_held) << "the launch waited for the held worker";
    std::vector<long> second(blocks);
    ASSERT_EQ(cudaMemcpy(second.data(), threads, blocks * sizeof(long), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::count(second.begin(), second.end(), held), 0);
    EXPECT_EQ(std::count(second.begin(), second.end(), 0L), 0);
    cudaFree(threads);
}

namespace {

// Where the blocks of a launch meet: each block that takes part waits until blocks have
// started on `needed` distinct threads, so that the launch ends only where that many threads
// run it. A deadline far beyond any machine's delays ends the waits of a launch that cannot meet.
class meeting {
public:
    explicit meeting(unsigned int needed, std::chrono::seconds patience = std::chrono::seconds(60))
        : needed_(needed), deadline_(std::chrono::steady_clock::now() + patience)
    {
    }

    // Notes the calling thread and waits for the others; false where it gave up.
    bool join()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.insert(system_thread_id());
        }
        while (!gave_up_.load()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (threads_.size() >= needed_) return true;
            }
            if (std::chrono::steady_clock::now() > deadline_) gave_up_.store(true);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return false;
    }

private:
    const unsigned int needed_;
    const std::chrono::steady_clock::time_point deadline_;
    std::mutex mutex_;
    std::set<long> threads_;
    std::atomic<bool> gave_up_{false};
};

// What each block of a launch saw: the thread that ran it, how often it ran, whether it met.
struct block_log {
    long thread;
    int runs;
    int met;
};

// Blocks from first to end meet; every block notes what it saw, after a pause that makes the
// launch worth sharing out.
__global__ void meet_and_log(block_log* log, unsigned int first, unsigned int end, meeting* m)
{
    if (threadIdx.x == 0) {
        block_log& mine = log[blockIdx.x];
        mine.met = blockIdx.x < first || blockIdx.x >= end || m->join();
        // A pause of its own: a sleep this short may end at once (under MinGW, one of 100 us does).
        const auto pause_end = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (std::chrono::steady_clock::now() < pause_end) {
        }
        mine.thread = system_thread_id();
        mine.runs += 1;
    }
}

constexpr unsigned int logged_blocks = 64;

// A launch of meet_and_log over logged_blocks blocks, where blocks from first to end meet on
// `needed` threads. The pool does not promise that all of a launch's participants run at once:
// on a loaded machine a worker may sleep through a run's wake-up (the caller tries its lock for
// a moment only, and the worker looks again a millisecond later), and the others take its
// share, while the blocks here wait for it in vain. A launch whose blocks gave up is made again.
std::vector<block_log> meet(unsigned int first, unsigned int end, unsigned int needed)
{
    std::vector<block_log> log;
    for (int attempt = 0; attempt < 10; ++attempt) {
        log.assign(logged_blocks, block_log{0, 0, 0});
        block_log* device = nullptr;
        meeting m(needed, std::chrono::seconds(6));
        if (cudaMalloc(&device, log.size() * sizeof(block_log)) != cudaSuccess) return {};
        cudaMemcpy(device, log.data(), log.size() * sizeof(block_log), cudaMemcpyHostToDevice);
        EXPECT_EQ(CPU_RUNTIME_LAUNCH(meet_and_log, dim3(logged_blocks), dim3(32), 0, nullptr)(device, first, end, &m),
                  cudaSuccess);
        cudaMemcpy(log.data(), device, log.size() * sizeof(block_log), cudaMemcpyDeviceToHost);
        cudaFree(device);
        if (std::all_of(log.begin(), log.end(), [](const block_log& b) { return b.met != 0; })) break;
    }
    return log;
}

std::vector<block_log> meet_all(unsigned int needed)
{
    return meet(0, logged_blocks, needed);
}

// Every block ran once and met; the distinct threads that ran blocks from first to end.
std::set<long> threads_of(const std::vector<block_log>& log, unsigned int first = 0,
                          unsigned int end = logged_blocks)
{
    std::set<long> threads;
    EXPECT_EQ(log.size(), logged_blocks);
    for (unsigned int b = 0; b < log.size(); ++b) {
        EXPECT_EQ(log[b].runs, 1) << "block " << b;
        EXPECT_TRUE(log[b].met) << "block " << b << " waited in vain";
        if (b >= first && b < end) threads.insert(log[b].thread);
    }
    return threads;
}

// Runs in a thread of its own the launches that a held worker takes part in; false where they
// did not end while it was held.
bool ended_while_held(held_thread& holding, const std::function<void()>& launches)
{
    std::atomic<bool> ended{false};
    std::thread launching([&] {
        launches();
        cudaDeviceSynchronize();
        ended.store(true);
    });
    for (int wait = 0; wait < 6000 && !ended.load(); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool in_time = ended.load();
    holding.release();
    launching.join();
    return in_time;
}

// Each thread's value taken through a few operations from what it was: a kernel whose result
// shows any block run twice or not at all.
__global__ void step_values(float* values)
{
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    values[i] = std::sqrt(values[i] * 1.5f + static_cast<float>(i)) - 0.25f;
}

// The values after rounds launches of step_values over 64 blocks of 64 threads.
std::vector<float> stepped(int rounds)
{
    std::vector<float> values(64 * 64, 1.0f);
    float* device = device_floats(values.size());
    cudaMemcpy(device, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice);
    for (int r = 0; r < rounds; ++r) CPU_RUNTIME_LAUNCH(step_values, dim3(64), dim3(64), 0, nullptr)(device);
    cudaMemcpy(values.data(), device, values.size() * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(device);
    return values;
}

}  // namespace

// Four participants, each share of 16 blocks: a launch whose blocks all meet on four threads
// shows whose share is whose, each participant starting with the first block of its own share.
TEST_F(CpuRuntime, OthersTakeTheChunksOfAHeldWorkersShare)
{
    testing_api::adapt_participants(false);
    cpu_runtime::set_worker_count(4);
    const std::vector<float> one_thread = [] {
        cpu_runtime::set_worker_count(1);
        const std::vector<float> values = stepped(5);
        cpu_runtime::set_worker_count(4);
        return values;
    }();
    const unsigned int share = logged_blocks / 4;
    const std::vector<block_log> first = meet_all(4);
    ASSERT_EQ(threads_of(first).size(), 4u);
    const long owner = first[share].thread;  // of the second share
    ASSERT_NE(owner, system_thread_id());

    held_thread holding(owner);
    ASSERT_TRUE(holding.held());
    std::vector<block_log> second;
    std::vector<float> values;
    const bool in_time = ended_while_held(holding, [&] {
        // The blocks of the held worker's share meet on two threads: it is taken chunk by
        // chunk, by more than one of the others.
        second = meet(share, 2 * share, 2);
        values = stepped(5);
    });
    EXPECT_TRUE(in_time) << "the launches waited for the held worker";
    EXPECT_GE(threads_of(second, share, 2 * share).size(), 2u);
    EXPECT_EQ(threads_of(second).count(owner), 0u);
    EXPECT_EQ(std::memcmp(values.data(), one_thread.data(), values.size() * sizeof(float)), 0)
        << "the values differ from those of one thread";
}

// Blocks at the start of each share meet, so that each participant begins its own; then the
// first block of the second share waits for release: its owner stops in its share, as one
// descheduled in the middle of it would.
__global__ void stop_in_share(block_log* log, unsigned int share, meeting* m, std::atomic<bool>* release,
                              std::atomic<unsigned int>* ran)
{
    if (threadIdx.x == 0) {
        block_log& mine = log[blockIdx.x];
        mine.met = blockIdx.x % share != 0 || m->join();
        mine.thread = system_thread_id();
        while (blockIdx.x == share && !release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        mine.runs += 1;
        ran->fetch_add(1);
    }
}

// The rest of the share of a worker that stops in it is opened to the others, who run it while
// the worker stays where it stopped.
TEST_F(CpuRuntime, OthersRunTheRestOfTheShareOfAWorkerThatStopsInIt)
{
    testing_api::adapt_participants(false);
    cpu_runtime::set_worker_count(4);
    const unsigned int share = logged_blocks / 4;
    std::vector<block_log> log(logged_blocks, block_log{0, 0, 0});
    block_log* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, log.size() * sizeof(block_log)), cudaSuccess);
    cudaMemcpy(device, log.data(), log.size() * sizeof(block_log), cudaMemcpyHostToDevice);
    meeting m(4);
    std::atomic<bool> release{false};
    std::atomic<unsigned int> ran{0};
    std::thread launching([&] {
        EXPECT_EQ(CPU_RUNTIME_LAUNCH(stop_in_share, dim3(logged_blocks), dim3(32), 0, nullptr)(
                      device, share, &m, &release, &ran),
                  cudaSuccess);
    });
    for (int wait = 0; wait < 6000 && ran.load() < logged_blocks - 1; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool rest_ran = ran.load() == logged_blocks - 1;
    release.store(true);
    launching.join();
    cudaMemcpy(log.data(), device, log.size() * sizeof(block_log), cudaMemcpyDeviceToHost);
    cudaFree(device);

    EXPECT_TRUE(rest_ran) << "the rest of the share waited for its owner";
    EXPECT_EQ(threads_of(log).size(), 4u);
    const std::set<long> rest = threads_of(log, share + 1, 2 * share);
    EXPECT_EQ(rest.count(log[share].thread), 0u) << "the owner ran the rest of its share after all";
}

// The participants follow what the machine gives: the processors that other programs leave
// free as the pool's looks find them (pretended here), and the workers that do not come to their
// shares. The launches whose blocks meet on every participant end only once each participant
// has begun its own share, and show how many took part. A look comes after a launch at most
// every few milliseconds; so the launches here come at longer intervals, until one takes as
// many as the test waits for.
TEST_F(CpuRuntime, LaunchesTakeAsManyThreadsAsTheMachineGives)
{
    testing_api::adapt_participants(true);
    cpu_runtime::set_worker_count(4);
    std::vector<block_log> last;
    const auto reaches = [&](int free, unsigned int count) {
        testing_api::pretend_free_processors(free);
        for (int look = 0; look < 200; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const unsigned int participants = testing_api::participant_limit();
            last = meet_all(participants);
            EXPECT_EQ(threads_of(last).size(), participants);
            EXPECT_LE(testing_api::participant_limit(), 4u) << "the worker count is the most";
            if (participants == count) return true;
        }
        return false;
    };
    // Workers late to their shares on the machine that runs the test would lower the count.
    testing_api::count_late_workers(false);
    EXPECT_TRUE(reaches(1, 1));
    EXPECT_TRUE(reaches(3, 3));
    EXPECT_TRUE(reaches(16, 4));

    // A worker held: a launch to which it does not come, longer than a worker just woken may
    // take to come (its blocks pause, 6.4 ms in all), the next look after it, and the launches
    // leave it out.
    testing_api::count_late_workers(true);
    const unsigned int share = logged_blocks / 4;
    const long owner = last[share].thread;
    ASSERT_NE(owner, system_thread_id());
    held_thread holding(owner);
    ASSERT_TRUE(holding.held());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<block_log> while_held;
    EXPECT_TRUE(ended_while_held(holding, [&] { while_held = meet(0, 0, 1); }));
    EXPECT_EQ(threads_of(while_held).count(owner), 0u);
    EXPECT_LE(testing_api::participant_limit(), 3u);
    testing_api::count_late_workers(false);
    EXPECT_TRUE(reaches(16, 4)) << "and take it again once it comes";

    // None free, with a thread for every processor, in runs of a millisecond: two fifths of
    // them, fewer by the threads of the process that run beside the pool, where the system
    // tells which run.
    const unsigned int processors = std::thread::hardware_concurrency();
    cpu_runtime::set_worker_count(processors);
    testing_api::pretend_free_processors(0);
    const auto runs_reach = [](unsigned int count) {
        for (int look = 0; look < 300; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cpu_runtime::parallel_for(
                64, 64,
                [](const void*, unsigned int) {
                    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(16);
                    while (std::chrono::steady_clock::now() < end) {
                    }
                },
                nullptr);
            if (testing_api::participant_limit() == count) return true;
        }
        return false;
    };
    const unsigned int two_fifths = std::max(1u, 2 * processors / 5);
    EXPECT_TRUE(runs_reach(two_fifths)) << "none free: " << two_fifths << " of " << processors << " processors";
#if defined(__linux__)
    std::atomic<bool> spinning{true};
    std::vector<std::thread> beside;
    for (int k = 0; k < 2; ++k) {
        beside.emplace_back([&spinning] {
            while (spinning.load()) {
            }
        });
    }
    const unsigned int shared = two_fifths > 2 ? two_fifths - 2 : 1;
    EXPECT_TRUE(runs_reach(shared)) << "two threads beside: " << shared;
    spinning.store(false);
    for (std::thread& t : beside) t.join();
#endif
    cpu_runtime::set_worker_count(4);

    testing_api::adapt_participants(false);
    testing_api::pretend_free_processors(1);
    EXPECT_EQ(testing_api::participant_limit(), 4u);
    EXPECT_EQ(threads_of(meet_all(4)).size(), 4u);
}

// A system that refuses threads (a limit on threads or on address space) leaves the pool with
// the workers it could start, down to the calling thread alone; the next start, after the
// workers are stopped, takes as many as the system gives then.
TEST_F(CpuRuntime, WorkersThatCannotStartLeaveThePoolWithThoseThatDid)
{
    testing_api::adapt_participants(false);
    for (unsigned int started : {0u, 1u, 2u}) {
        testing_api::limit_worker_threads(started);
        cpu_runtime::set_worker_count(4);
        EXPECT_EQ(threads_of(meet_all(started + 1)).size(), started + 1) << started << " started";
        EXPECT_EQ(cpu_runtime::worker_count(), 4u);
    }
    testing_api::limit_worker_threads(~0u);
    cpu_runtime::stop_workers();
    EXPECT_EQ(threads_of(meet_all(4)).size(), 4u);
}

TEST_F(CpuRuntime, RecordsEachCallInOrder)
{
    float host[8] = {};
    float* device = device_floats(8);
    cudaMemcpy(device, host, sizeof host, cudaMemcpyHostToDevice);
    CPU_RUNTIME_LAUNCH(add_one, dim3(2), dim3(4), 0, nullptr)(device);
    cudaDeviceSynchronize();
    cudaFree(device);

    const std::vector<testing_api::call_record> calls = testing_api::calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].kind, call_kind::malloc);
    EXPECT_EQ(calls[0].bytes, 32u);
    EXPECT_EQ(calls[0].address, device);
    EXPECT_EQ(calls[1].kind, call_kind::memcpy);
    EXPECT_EQ(calls[1].copy_kind, cudaMemcpyHostToDevice);
    EXPECT_EQ(calls[1].bytes, 32u);
    EXPECT_EQ(calls[2].kind, call_kind::launch);
    EXPECT_EQ(calls[2].kernel, testing_api::kernel_id(add_one));
    EXPECT_STREQ(calls[2].kernel_name, "add_one");
    EXPECT_EQ(calls[2].grid.x, 2u);
    EXPECT_EQ(calls[2].block.x, 4u);
    EXPECT_EQ(calls[3].kind, call_kind::device_synchronize);
    EXPECT_EQ(calls[4].kind, call_kind::free);
    EXPECT_EQ(calls[4].address, device);
    for (const auto& call : calls) EXPECT_EQ(call.status, cudaSuccess);
}

TEST_F(CpuRuntime, AnArmedFaultFailsExactlyItsCall)
{
    testing_api::fail(call_kind::malloc, 2, cudaErrorMemoryAllocation);
    testing_api::fail(call_kind::memcpy, 1, cudaErrorLaunchFailure);
    testing_api::fail(call_kind::launch, 1, cudaErrorInvalidConfiguration);

    float host[4] = {5, 5, 5, 5};
    float* first = device_floats(4);
    float* second = reinterpret_cast<float*>(&host);
    EXPECT_EQ(cudaMalloc(&second, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(testing_api::live_allocations(), 1u);
    EXPECT_EQ(cudaMemcpy(first, host, 16, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(first, host, 16, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(CPU_RUNTIME_LAUNCH(add_one, dim3(1), dim3(4), 0, nullptr)(first),
              cudaErrorInvalidConfiguration);
    cudaMemcpy(host, first, 16, cudaMemcpyDeviceToHost);
    EXPECT_EQ(host[0], 5.0f) << "a failed launch must not run";
    EXPECT_EQ(testing_api::calls()[1].status, cudaErrorMemoryAllocation);
    cudaFree(first);
}

TEST_F(CpuRuntime, BarriersOrderSharedMemoryWithinEachBlock)
{
    cpu_runtime::set_worker_count(4);
    const unsigned int blocks = 40;
    const unsigned int threads = 256;
    float* out = device_floats(blocks * threads);
    EXPECT_EQ(CPU_RUNTIME_LAUNCH(rotate_through_shared, dim3(blocks), dim3(threads), 0, nullptr)(out),
              cudaSuccess);
    std::vector<float> seen(blocks * threads);
    cudaMemcpy(seen.data(), out, seen.size() * sizeof(float), cudaMemcpyDeviceToHost);
    for (unsigned int b = 0; b < blocks; ++b) {
        for (unsigned int t = 0; t < threads; ++t) {
            ASSERT_EQ(seen[b * threads + t], static_cast<float>(b * 1000 + (t + 1) % threads));
        }
    }

    std::vector<float> values(blocks * 128);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<float>(k % 97);
    float* in = device_floats(values.size());
    float* sums = device_floats(blocks);
    cudaMemcpy(in, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice);
    EXPECT_EQ(CPU_RUNTIME_LAUNCH(tree_sum, dim3(blocks), dim3(128), 0, nullptr)(in, sums), cudaSuccess);
    std::vector<float> got(blocks);
    cudaMemcpy(got.data(), sums, blocks * sizeof(float), cudaMemcpyDeviceToHost);
    for (unsigned int b = 0; b < blocks; ++b) {
        float expected = 0;
        for (unsigned int t = 0; t < 128; ++t) expected += values[b * 128 + t];
        EXPECT_EQ(got[b], expected) << "block " << b;
    }
    cudaFree(out);
    cudaFree(in);
    cudaFree(sums);
}

TEST_F(CpuRuntime, ShufflesExchangeWithinTheWarpsThatMakeThem)
{
    std::vector<float> values(128);
    for (unsigned int t = 0; t < 128; ++t) values[t] = static_cast<float>(t);
    float* in = device_floats(128);
    float* out = device_floats(128);
    cudaMemcpy(in, values.data(), sizeof(float) * 128, cudaMemcpyHostToDevice);
    for (int first_warp : {0, 1, 3}) {
        cudaMemcpy(out, std::vector<float>(128, -1.0f).data(), sizeof(float) * 128,
                   cudaMemcpyHostToDevice);
        EXPECT_EQ(CPU_RUNTIME_LAUNCH(warp_totals, dim3(1), dim3(128), 0, nullptr)(in, out, first_warp),
                  cudaSuccess);
        std::vector<float> seen(128);
        cudaMemcpy(seen.data(), out, sizeof(float) * 128, cudaMemcpyDeviceToHost);
        for (unsigned int t = 0; t < 128; ++t) {
            const unsigned int warp = t / 32;
            const float total = static_cast<float>(32 * 32 * warp + 31 * 16);
            ASSERT_EQ(seen[t], static_cast<int>(warp) < first_warp ? -1.0f : total)
                << "thread " << t << ", shuffling from warp " << first_warp;
        }
    }
    cudaFree(in);
    cudaFree(out);
}

TEST_F(CpuRuntime, AWaitThatCannotEndFailsTheLaunchNotTheProcess)
{
    float* out = device_floats(64);
    float host[64];
    struct broken {
        const char* what;
        cudaError_t (*launch)(float*);
    };
    const broken kernels[] = {
        {"barrier left by thread 0",
         [](float* o) { return CPU_RUNTIME_LAUNCH(divergent_barrier, dim3(3), dim3(64), 0, nullptr)(o, 1u); }},
        {"barrier left by the last warp",
         [](float* o) { return CPU_RUNTIME_LAUNCH(divergent_barrier, dim3(1), dim3(64), 0, nullptr)(o, 40u); }},
        {"shuffle with lanes missing",
         [](float* o) { return CPU_RUNTIME_LAUNCH(shuffle_with_lanes_missing, dim3(2), dim3(64), 0, nullptr)(o); }},
        {"shuffle with differing masks",
         [](float* o) { return CPU_RUNTIME_LAUNCH(shuffle_with_differing_masks, dim3(1), dim3(32), 0, nullptr)(o); }},
    };
    for (const broken& kernel : kernels) {
        EXPECT_EQ(kernel.launch(out), cudaErrorIllegalInstruction) << kernel.what;
        EXPECT_EQ(cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost), cudaErrorIllegalInstruction)
            << "the next call reports the fault";
        EXPECT_EQ(cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost), cudaSuccess)
            << "and no later one";
    }
    // Taken by cudaGetLastError, the fault is not reported again by the next call.
    EXPECT_EQ(kernels[0].launch(out), cudaErrorIllegalInstruction);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalInstruction);
    EXPECT_EQ(cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost), cudaSuccess);
    // The block runners serve the next launch as before.
    EXPECT_EQ(CPU_RUNTIME_LAUNCH(divergent_barrier, dim3(2), dim3(64), 0, nullptr)(out, 0u), cudaSuccess);
    cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost);
    EXPECT_EQ(host[63], 1.0f);
    cudaFree(out);
}

TEST_F(CpuRuntime, AtomicsCombineAcrossParallelBlocks)
{
    cpu_runtime::set_worker_count(4);
    float* total = device_floats(1);
    int* largest = nullptr;
    ASSERT_EQ(cudaMalloc(&largest, sizeof(int)), cudaSuccess);
    const float zero = 0.0f;
    const int minus_one = -1;
    cudaMemcpy(total, &zero, sizeof zero, cudaMemcpyHostToDevice);
    cudaMemcpy(largest, &minus_one, sizeof minus_one, cudaMemcpyHostToDevice);
    CPU_RUNTIME_LAUNCH(count_with_atomics, dim3(200), dim3(256), 0, nullptr)(total, largest);
    float counted = 0;
    int seen = 0;
    cudaMemcpy(&counted, total, sizeof counted, cudaMemcpyDeviceToHost);
    cudaMemcpy(&seen, largest, sizeof seen, cudaMemcpyDeviceToHost);
    EXPECT_EQ(counted, 51200.0f);
    EXPECT_EQ(seen, 51199);
    cudaFree(total);
    cudaFree(largest);
}

TEST_F(CpuRuntime, RegisteredHostEquivalentsRunInPlaceOfTheirKernel)
{
    ASSERT_TRUE(fill_registered);
    float* out = device_floats(64);
    float host[64];
    CPU_RUNTIME_LAUNCH(fill_with, dim3(1), dim3(64), 0, nullptr)(out, 2.0f);
    cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost);
    EXPECT_EQ(host[0], -2.0f);
    EXPECT_TRUE(testing_api::calls()[1].ran_host_equivalent);

    CPU_RUNTIME_LAUNCH(fill_with, dim3(2), dim3(32), 0, nullptr)(out, 3.0f);
    cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost);
    EXPECT_EQ(host[63], 3.0f) << "the equivalent declined: the kernel runs";

    testing_api::use_host_equivalents(false);
    CPU_RUNTIME_LAUNCH(fill_with, dim3(1), dim3(64), 0, nullptr)(out, 4.0f);
    testing_api::use_host_equivalents(true);
    cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost);
    EXPECT_EQ(host[0], 4.0f);
    cudaFree(out);
}

TEST_F(CpuRuntime, BlocksRunHereAreThoseOfTheLaunchAndNoOthers)
{
    // Blocks 1 and 2 of a grid of 4 blocks of 3 by 2 threads, then of a one-dimensional grid.
    std::vector<unsigned int> out(4 * 24, 0);
    CPU_RUNTIME_RUN_HERE(record_coordinates)(dim3(4), dim3(3, 2), 1, 3, out.data());
    for (unsigned int linear = 0; linear < 24; ++linear) {
        const bool ran = linear >= 6 && linear < 18;
        EXPECT_EQ(out[4 * linear + 3], ran ? 1u : 0u) << linear;
        if (!ran) continue;
        EXPECT_EQ(out[4 * linear + 0], linear / 6);
        EXPECT_EQ(out[4 * linear + 2], 4u);
    }
    std::vector<float> values(64, 0.0f);
    CPU_RUNTIME_RUN_HERE(add_one)(dim3(4), dim3(16), 3, 4, values.data());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(std::count(values.begin(), values.begin() + 48, 0.0f), 48);
    EXPECT_EQ(std::count(values.begin() + 48, values.end(), 1.0f), 16);

    // A barrier cannot wait in a plain loop: the device faults, as in a launch of such a kernel.
    std::vector<float> rotated(256);
    CPU_RUNTIME_RUN_HERE(rotate_through_shared)(dim3(1), dim3(256), 0, 1, rotated.data());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

TEST_F(CpuRuntime, ParallelForVisitsEveryIndexOnce)
{
    cpu_runtime::set_worker_count(3);
    std::vector<int> visits(1000, 0);
    cpu_runtime::parallel_for(
        1000, 1 << 20, [](const void* context, unsigned int i) { (*static_cast<std::vector<int>*>(const_cast<void*>(context)))[i] += 1; },
        &visits);
    EXPECT_EQ(visits, std::vector<int>(1000, 1));
}

namespace {

__attribute__((target("fma"))) float processor_fma(float x, float y, float z)
{
    return __builtin_fmaf(x, y, z);
}

}  // namespace

// The multiply-add that builds without the instruction use where the C library's is not
// correctly rounded, against the processor's instruction.
TEST(CpuRuntimeMultiplyAdd, ThroughDoubleRoundsOnceAsTheInstructionDoes)
{
    if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "the processor has no multiply-add";
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float big = std::numeric_limits<float>::max();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::array<float, 3>> cases = {
        // The product is halfway between two floats, the addend far below double's precision.
        {1.0f + 0x1p-12f, 1.0f + 0x1p-12f, 0x1p-80f},
        {-1.0f - 0x1p-12f, 1.0f + 0x1p-12f, -0x1p-80f},
        {1.0f + 0x1p-12f, 1.0f + 0x1p-12f, -0x1p-80f},
        {1.0f + 0x1p-13f, 1.0f + 0x1p-13f, -1.0f},
        {1.0f + 0x1p-12f, 1.0f - 0x1p-12f, -1.0f},
        {0x1p-75f, 0x1p-75f, tiny},                   // below the smallest subnormal
        {0x1p-70f, 0x1p-60f, -tiny},
        {big, 2.0f, -big},                             // a product beyond float's range
        {big, big, 1.0f},
        {INFINITY, 0.0f, 1.0f},
        {nan, 1.0f, 1.0f},
        {-0.0f, 1.0f, 0.0f},
        {-0.0f, 1.0f, -0.0f},
        {3.0f, 1.0f / 3.0f, -1.0f},
    };
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int k = 0; k < 200000; ++k) {
        std::array<float, 3> c;
        for (float& v : c) v = std::ldexp(mantissa(generator), exponent(generator)) * (k % 3 ? 1 : -1);
        c[2] = -c[0] * c[1] * (1.0f + std::ldexp(mantissa(generator), -20 - k % 10));
        cases.push_back(c);
    }
    int differing = 0;
    for (const std::array<float, 3>& c : cases) {
        const float want = processor_fma(c[0], c[1], c[2]);
        const float got = cpu_runtime::detail::fmaf_through_double(c[0], c[1], c[2]);
        if (std::memcmp(&want, &got, sizeof want) != 0 && !(std::isnan(want) && std::isnan(got))) {
            if (++differing <= 5) {
                ADD_FAILURE() << std::hexfloat << c[0] << " * " << c[1] << " + " << c[2] << ": " << got
                              << ", not " << want;
            }
        }
    }
    EXPECT_EQ(differing, 0);
}
