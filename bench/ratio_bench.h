// The benchmark of a solver's iteration in the CPU flavour: its kernels (in a library built as
// the modules are) on 1, 2 and all worker threads, against two baselines of the same arithmetic
// written as plain loops over the grid's rows, which the compiler vectorises: on one thread,
// and split into static row shares over all threads (OpenMP). At the end it prints the ratios
// from the fastest of each benchmark's repetitions in the one run, on a shared machine the
// least disturbed, and the machine's load average.
//
// A Problem, made from n and a variant (a norm selector, or a pair of them), provides
//     static const char* const variants[];   static const int variant_count;
//     static void set_workers(unsigned int);
//     void run_kernels(int iterations);
//     void run_loop(int iterations);            one thread
//     void run_rows(int iterations, int threads);
//     std::vector<std::vector<float>> state() const;   the fields an iteration changes
// Before timing, it checks that the baselines compute what the kernels compute, bit for bit.
#ifndef BENCH_RATIO_BENCH_H
#define BENCH_RATIO_BENCH_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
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

// The one-, five- and fifteen-minute load averages, as the system gives them.
inline std::string load_average()
{
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    char text[64] = "unknown";
    if (file != nullptr) {
        if (std::fgets(text, sizeof text, file) == nullptr) std::snprintf(text, sizeof text, "unknown");
        std::fclose(file);
    }
    std::string line(text);
    const std::size_t third = line.find(' ', line.find(' ', line.find(' ') + 1) + 1);
    return line.substr(0, third);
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
    const int threads = static_cast<int>(state.range(2));
    for (auto _ : state) {
        if (threads == 1) {
            p.run_loop(1);
        } else {
            p.run_rows(1, threads);
        }
        benchmark::ClobberMemory();
    }
    state.counters["iterations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// Ten repetitions, of which the reports keep the aggregates, the fastest among them; timed by
// the clock, or by the times the benchmark gives (manual).
inline void repeated(benchmark::internal::Benchmark* b, bool manual_time = false)
{
    b->Repetitions(10)->ReportAggregatesOnly(true);
    if (manual_time) {
        b->UseManualTime();
    } else {
        b->UseRealTime();
    }
    b->ComputeStatistics(
        "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The console's report, keeping the fastest repetition of each benchmark in seconds, by its
// name and its three arguments.
class fastest_runs : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "min") continue;
            int first = 0, second = 0, third = 0;
            std::sscanf(run.run_name.args.c_str(), "%d/%d/%d", &first, &second, &third);
            seconds_[std::make_tuple(run.run_name.function_name, first, second, third)] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

protected:
    double seconds(const char* function, int first, int second, int third)
    {
        return seconds_[std::make_tuple(std::string(function), first, second, third)];
    }

private:
    std::map<std::tuple<std::string, int, int, int>, double> seconds_;
};

template <class Problem>
class reporter : public fastest_runs {
public:
    void Finalize() override
    {
        fastest_runs::Finalize();
        const unsigned int all = all_workers();
        std::printf("\nmicroseconds per iteration; loop: the vectorised loop on one thread, rows: the "
                    "same in static row shares over %u threads, w: gridflow's workers\n", all);
        std::printf("%5s %8s %9s %9s %9s %9s %9s %10s %10s %13s\n", "n", "variant", "loop", "rows",
                    "1 w", "2 w", "all w", "1w / loop", "all / rows", "all / faster");
        for (int n : {64, 128, 256}) {
            for (int variant = 0; variant < Problem::variant_count; ++variant) {
                const double loop = seconds("plain_loop", n, variant, 1);
                const double rows = seconds("plain_loop", n, variant, static_cast<int>(all));
                const double one = seconds("kernels", n, variant, 1);
                const double two = seconds("kernels", n, variant, 2);
                const double every = seconds("kernels", n, variant, static_cast<int>(all));
                std::printf("%5d %8s %9.1f %9.1f %9.1f %9.1f %9.1f %10.2f %10.2f %13.2f\n", n,
                            Problem::variants[variant], 1e6 * loop, 1e6 * rows, 1e6 * one, 1e6 * two,
                            1e6 * every, one / loop, every / rows, every / std::min(loop, rows));
            }
        }
        std::printf("load average at the end: %s\n", load_average().c_str());
    }
};

// The kernels on all workers and both baselines from the same start, a few iterations: the
// same fields, bit for bit, or the baselines are not the kernels' arithmetic.
template <class Problem>
bool baselines_agree()
{
    bool agree = true;
    for (int n : {64, 256}) {
        for (int variant = 0; variant < Problem::variant_count; ++variant) {
            Problem kernels(n, variant), loop(n, variant), rows(n, variant);
            Problem::set_workers(all_workers());
            kernels.run_kernels(20);
            loop.run_loop(20);
            rows.run_rows(20, static_cast<int>(all_workers()));
            const std::vector<std::vector<float>> want = kernels.state();
            for (const Problem* baseline : {&loop, &rows}) {
                const std::vector<std::vector<float>> got = baseline->state();
                for (std::size_t k = 0; k < want.size(); ++k) {
                    if (std::memcmp(want[k].data(), got[k].data(), want[k].size() * sizeof(float)) != 0) {
                        std::fprintf(stderr, "n = %d, %s: field %zu of the %s differs from the kernels'\n",
                                     n, Problem::variants[variant], k,
                                     baseline == &loop ? "loop" : "row shares");
                        agree = false;
                    }
                }
            }
        }
    }
    return agree;
}

template <class Problem>
int run(int argc, char** argv)
{
    if (!baselines_agree<Problem>()) return 1;
    std::vector<long> worker_counts = {1, 2};
    if (all_workers() > 2) worker_counts.push_back(all_workers());
    for (long n : {64, 128, 256}) {
        for (long variant = 0; variant < Problem::variant_count; ++variant) {
            for (long threads : {1l, static_cast<long>(all_workers())}) {
                repeated(benchmark::RegisterBenchmark("plain_loop", plain_loop<Problem>)->Args({n, variant, threads}));
            }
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
