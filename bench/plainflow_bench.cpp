// Iterations per second of plainflow in the CPU flavour, against the same arithmetic as plain
// loops, and the speed-up from more worker threads; the ratios are printed at the end, from the
// fastest of each benchmark's repetitions in one run (on a shared machine the least disturbed).
#include "plain_loop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern "C" void plainflow_set_workers(unsigned int count);
extern "C" void plainflow_iterations(int normType, int count, int threads_per_block, float* Phi,
                                     float* m, float* mbar, const float* rho0, const float* rho1,
                                     int n, float h, float mu, float tau);

namespace {

// Two bumps of unit mass, with steps that converge (mu*tau below h^2/8), brought away from the
// zero start so that the shrinkage sees values of every kind.
struct problem {
    int n;
    float h, mu, tau;
    std::vector<float> Phi, m, mbar, rho0, rho1;

    explicit problem(int size)
        : n(size), h(1.0f / static_cast<float>(size - 1)), Phi(size * size, 0.0f),
          m(2 * size * size, 0.0f), mbar(2 * size * size, 0.0f), rho0(size * size),
          rho1(size * size)
    {
        const double bound = 0.9 * h * h / 8;
        mu = static_cast<float>(std::sqrt(bound * 1e-6));
        tau = static_cast<float>(bound / mu);
        double mass0 = 0, mass1 = 0;
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const double x = i * h, y = j * h;
                rho0[i + n * j] = static_cast<float>(std::exp(-((x - 0.3) * (x - 0.3) + (y - 0.3) * (y - 0.3)) / 0.02));
                rho1[i + n * j] = static_cast<float>(std::exp(-((x - 0.7) * (x - 0.7) + (y - 0.6) * (y - 0.6)) / 0.02));
                mass0 += rho0[i + n * j];
                mass1 += rho1[i + n * j];
            }
        }
        for (std::size_t p = 0; p < rho0.size(); ++p) {
            rho0[p] = static_cast<float>(rho0[p] / mass0);
            rho1[p] = static_cast<float>(rho1[p] / mass1);
        }
    }

    int threads_per_block() const { return n >= 64 ? 256 : 128; }

    void run_kernels(int normType, int count)
    {
        plainflow_iterations(normType, count, threads_per_block(), Phi.data(), m.data(),
                             mbar.data(), rho0.data(), rho1.data(), n, h, mu, tau);
    }
};

constexpr int warm_up = 300;

void kernels(benchmark::State& state)
{
    const int normType = static_cast<int>(state.range(1));
    plainflow_set_workers(static_cast<unsigned int>(state.range(2)));
    problem p(static_cast<int>(state.range(0)));
    p.run_kernels(normType, warm_up);
    for (auto _ : state) p.run_kernels(normType, 1);
    state.counters["iterations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

void plain_loop(benchmark::State& state)
{
    const int normType = static_cast<int>(state.range(1));
    problem p(static_cast<int>(state.range(0)));
    for (int k = 0; k < warm_up; ++k) {
        plain_loop_iteration(normType, p.Phi.data(), p.m.data(), p.mbar.data(), p.rho0.data(),
                             p.rho1.data(), p.n, p.h, p.mu, p.tau);
    }
    for (auto _ : state) {
        plain_loop_iteration(normType, p.Phi.data(), p.m.data(), p.mbar.data(), p.rho0.data(),
                             p.rho1.data(), p.n, p.h, p.mu, p.tau);
        benchmark::ClobberMemory();
    }
    state.counters["iterations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

unsigned int all_workers()
{
    const unsigned int count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

// Prints the ratios from the fastest times once every benchmark has run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "min") continue;
            int n = 0, norm = 0, workers = 0;
            std::sscanf(run.run_name.args.c_str(), "%d/%d/%d", &n, &norm, &workers);
            seconds_[{run.run_name.function_name, n, norm, workers}] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%5s %4s %12s %12s %10s %12s %12s\n", "n", "norm", "loop it/s", "1 worker it/s",
                    "1w / loop", "2w speed-up", "all speed-up");
        for (int n : {64, 128, 256}) {
            for (int norm : {1, 2}) {
                const double loop = seconds_[{"plain_loop", n, norm, 0}];
                const double one = seconds_[{"kernels", n, norm, 1}];
                const double two = seconds_[{"kernels", n, norm, 2}];
                const double all = seconds_[{"kernels", n, norm, static_cast<int>(all_workers())}];
                std::printf("%5d %4d %12.0f %12.0f %10.2f %12.2f %12.2f\n", n, norm, 1 / loop,
                            1 / one, one / loop, one / two, one / all);
            }
        }
        std::printf("(all = %u workers)\n", all_workers());
    }

private:
    std::map<std::tuple<std::string, int, int, int>, double> seconds_;
};

void repeated(benchmark::internal::Benchmark* b)
{
    b->Repetitions(10)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

void register_benchmarks()
{
    std::vector<long> worker_counts = {1, 2};
    if (all_workers() > 2) worker_counts.push_back(all_workers());
    for (long n : {64, 128, 256}) {
        for (long norm : {1, 2}) {
            repeated(benchmark::RegisterBenchmark("plain_loop", plain_loop)->Args({n, norm, 0}));
            for (long workers : worker_counts) {
                repeated(benchmark::RegisterBenchmark("kernels", kernels)->Args({n, norm, workers}));
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
