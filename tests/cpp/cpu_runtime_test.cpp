// The CPU stand-in for the CUDA runtime: device memory, copies, streams, launches, the worker
// pool, the call record and fault injection.
#include <cpu_runtime/control.h>
#include <cpu_runtime/testing.h>
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace testing_api = cpu_runtime::testing;
using testing_api::call_kind;

namespace {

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

__constant__ float c_weights[4];
float not_a_symbol[4];

__global__ void read_weights(float* out)
{
    out[threadIdx.x] = c_weights[threadIdx.x];
}

class CpuRuntime : public ::testing::Test {
protected:
    void SetUp() override { testing_api::reset(); }
    void TearDown() override
    {
        testing_api::stop_recording();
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
        {cudaErrorNoDevice, "no CUDA-capable device is detected"},
        {cudaErrorInvalidResourceHandle, "invalid resource handle"},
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
