// The benchmark of a solver's iteration in the CPU flavour: its kernels (in a library built as
// the modules are) on 1, 2 and all worker threads, against the same arithmetic written as plain
// loops. At the end it prints the ratios from the fastest of each benchmark's repetitions in
// the one run, on a shared machine the least disturbed.
//
// A Problem, made from n and a variant (a norm selector, or a pair of them), provides
//     static const char* const variants[];   static const int variant_count;
//     static void set_workers(unsigned int);
//     void run_kernels(int iterations);        void run_loop(int iterations);
#ifndef BENCH_RATIO_BENCH_H
#define BENCH_RATIO_BENCH_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace ratio_bench {

// Iterations run before timing, so that the fields are away from their zero start.
const int warm_up = 300;

inline unsigned int all_workers()
{
    const unsigned int count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

// One problem for each n, variant and kind of run, warmed up once: the benchmark library calls
// a benchmark many times over.
template <class Problem>
Problem& warmed(const benchmark::State& state, bool loop)
{
    static std::map<std::tuple<long, long, bool>, std::unique_ptr<Problem>> problems;
    std::unique_ptr<Problem>& p = problems[std::make_tuple(state.range(0), state.range(1), loop)];
    if (!p) {
        p.reset(new Problem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
        if (loop) {
            p->run_loop(warm_up);
        } else {
            p->run_kernels(warm_up);
        }
    }
    return *p;
}

template <class Problem>
void kernels(benchmark::State& state)
{
    Problem::set_workers(static_cast<unsigned int>(state.range(2)));
    Problem& p = warmed<Problem>(state, false);
    for (auto _ : state) p.run_kernels(1);
    state.counters["iterations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

template <class Problem>
void plain_loop(benchmark::State& state)
{
    Problem& p = warmed<Problem>(state, true);
    for (auto _ : state) {
        p.run_loop(1);
        benchmark::ClobberMemory();
    }
    state.counters["iterations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

inline void repeated(benchmark::internal::Benchmark* b)
{
    b->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime()->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

template <class Problem>
class reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "min") continue;
            int n = 0, variant = 0, workers = 0;
            std::sscanf(run.run_name.args.c_str(), "%d/%d/%d", &n, &variant, &workers);
            seconds_[std::make_tuple(run.run_name.function_name, n, variant, workers)] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%5s %8s %12s %14s %10s %12s %13s\n", "n", "variant", "loop it/s",
                    "1 worker it/s", "1w / loop", "2w speed-up", "all speed-up");
        for (int n : {64, 128, 256}) {
            for (int variant = 0; variant < Problem::variant_count; ++variant) {
                const double loop = seconds_[std::make_tuple(std::string("plain_loop"), n, variant, 0)];
                const double one = seconds_[std::make_tuple(std::string("kernels"), n, variant, 1)];
                const double two = seconds_[std::make_tuple(std::string("kernels"), n, variant, 2)];
                const double all = seconds_[std::make_tuple(std::string("kernels"), n, variant,
                                                            static_cast<int>(all_workers()))];
                std::printf("%5d %8s %12.0f %14.0f %10.2f %12.2f %13.2f\n", n,
                            Problem::variants[variant], 1 / loop, 1 / one, one / loop, one / two,
                            one / all);
            }
        }
        std::printf("(all = %u workers)\n", all_workers());
    }

private:
    std::map<std::tuple<std::string, int, int, int>, double> seconds_;
};

template <class Problem>
int run(int argc, char** argv)
{
    std::vector<long> worker_counts = {1, 2};
    if (all_workers() > 2) worker_counts.push_back(all_workers());
    for (long n : {64, 128, 256}) {
        for (long variant = 0; variant < Problem::variant_count; ++variant) {
            repeated(benchmark::RegisterBenchmark("plain_loop", plain_loop<Problem>)->Args({n, variant, 0}));
            for (long workers : worker_counts) {
                repeated(benchmark::RegisterBenchmark("kernels", kernels<Problem>)->Args({n, variant, workers}));
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    reporter<Problem> report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}

}  // namespace ratio_bench

#endif
