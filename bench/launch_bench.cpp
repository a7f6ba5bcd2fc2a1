// What a launch costs the CPU flavour beside the work of its threads: the launch path of the
// stand-in for one block, and a round trip through the worker pool, which posts a share to each
// participant and collects it, for 1, 2 and all workers (the time of a run beyond its tasks').
// Beside them, what the drivers' look for an interrupt costs an iteration.
#include "frame/call.h"

#include <cpu_runtime/control.h>
#include <cpu_runtime/host_equivalent.h>
#include <cuda_runtime.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

__global__ void touch(float* out)
{
    out[blockIdx.x * blockDim.x + threadIdx.x] = 1.0f;
}

void launch_one_block(benchmark::State& state)
{
    cpu_runtime::set_worker_count(static_cast<unsigned int>(state.range(0)));
    float* out = nullptr;
    cudaMalloc(&out, 32 * sizeof(float));
    for (auto _ : state) CPU_RUNTIME_LAUNCH(touch, dim3(1), dim3(32), 0, nullptr)(out);
    cudaFree(out);
}

// One task per worker, each spinning for 2 us: work that the pool learns is worth every worker
// (woken first by longer tasks), while the benchmark times the run. What the run takes beyond
// one task is the round trip's.
void pool_round_trip(benchmark::State& state)
{
    const unsigned int workers = static_cast<unsigned int>(state.range(0));
    cpu_runtime::set_worker_count(workers);
    std::chrono::nanoseconds task_time(60000 / workers);
    const auto spin = [](const void* time, unsigned int) {
        const auto until = std::chrono::steady_clock::now() + *static_cast<const std::chrono::nanoseconds*>(time);
        while (std::chrono::steady_clock::now() < until) {
        }
    };
    for (int k = 0; k < 16; ++k) cpu_runtime::parallel_for(workers, workers, spin, &task_time);
    task_time = std::chrono::nanoseconds(2000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        cpu_runtime::parallel_for(workers, workers, spin, &task_time);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start - task_time;
        state.SetIterationTime(took.count());
    }
}

void interrupt_check(benchmark::State& state)
{
    for (auto _ : state) frame::stop_if_interrupted();
}

unsigned int all_workers()
{
    const unsigned int count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("launch_one_block", launch_one_block)->Arg(1)->Arg(all_workers());
    for (long workers : {1l, 2l, static_cast<long>(all_workers())}) {
        benchmark::RegisterBenchmark("pool_round_trip", pool_round_trip)->Arg(workers)->UseManualTime();
    }
    benchmark::RegisterBenchmark("interrupt_check", interrupt_check);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
