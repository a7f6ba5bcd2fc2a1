// fracflow in the CPU flavour on all cores: iterations per second with cold and warm start,
// the searches' cost, and a warp summary with one captured-mass evaluation against a plain host
// loop of the captured mass alone; beside a plainflow iteration at the same n. The ratios are
// printed at the end, from the fastest of each benchmark's repetitions in one run.
#include "fracflow_problem.h"
#include "iterations.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int warm_up = 20;

// Every count of levels per search pass, to show the CPU flavour's choice among them.
const int most_levels = 7;
std::vector<int> searched_levels()
{
    std::vector<int> levels;
    for (int k = 1; k <= most_levels; ++k) levels.push_back(k);
    return levels;
}

// The most shifts of a guided pass and of those the most off the guess's path (0: no fewer),
// around the CPU flavour's; passes of the next levels alone are the rows of guided 0.
const std::vector<std::pair<int, int>> guided_counts = {{16, 2}, {16, 4}, {16, 0}, {24, 2},
                                                        {24, 4}, {24, 6}, {24, 0}, {127, 0}};

void fracflow_iteration(benchmark::State& state)
{
    const fracflow_problem p(static_cast<int>(state.range(0)));
    fracflow_bench* b = fracflow_bench_create(p.n, p.rho0.data(), p.rho1.data(), p.mass, p.mu, 1,
                                              p.tau, state.range(1) != 0, static_cast<int>(state.range(2)),
                                              static_cast<int>(state.range(3)), static_cast<int>(state.range(4)));
    fracflow_bench_iterate(b, warm_up);
    double searching = 0;
    for (auto _ : state) searching += fracflow_bench_iterate(b, 1);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["iterations/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["search_share"] = benchmark::Counter(searching, benchmark::Counter::kIsRate);
    fracflow_bench_destroy(b);
}

void plainflow_iteration(benchmark::State& state)
{
    const fracflow_problem p(static_cast<int>(state.range(0)));
    std::vector<float> Phi(p.n * p.n, 0.0f), m(2 * p.n * p.n, 0.0f), mbar(m.size(), 0.0f);
    plainflow_iterations(1, warm_up, 256, Phi.data(), m.data(), mbar.data(), p.rho0.data(),
                         p.rho1.data(), p.n, p.h, p.mu, p.tau);
    for (auto _ : state) {
        plainflow_iterations(1, 1, 256, Phi.data(), m.data(), mbar.data(), p.rho0.data(),
                             p.rho1.data(), p.n, p.h, p.mu, p.tau);
    }
    state.counters["iterations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

// A search's warp summary and one captured-mass evaluation: 0 the fast path, 1 the emulated
// kernels, 2 a plain host loop of the evaluation alone.
void captured_mass(benchmark::State& state)
{
    const fracflow_problem p(static_cast<int>(state.range(0)));
    fracflow_bench* b = fracflow_bench_create(p.n, p.rho0.data(), p.rho1.data(), p.mass, p.mu, 1,
                                              p.tau, false, 1, 0, 0);
    const int how = static_cast<int>(state.range(1));
    const float x = 0.1f;
    for (auto _ : state) {
        if (how == 2) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < p.rho0.size(); ++k) {
                sum = sum + std::fmin(p.rho0[k], std::fmax(p.rho0[k] - x, 0.0f));
            }
            benchmark::DoNotOptimize(sum);
        } else {
            benchmark::DoNotOptimize(fracflow_bench_captured_mass(b, x, how == 1));
        }
    }
    fracflow_bench_destroy(b);
}

void repeated(benchmark::internal::Benchmark* b, int repetitions)
{
    b->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            return *std::min_element(v.begin(), v.end());
        });
}

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "min" && run.aggregate_name != "mean") continue;
            const std::string key = run.run_name.function_name + "/" + run.run_name.args;
            if (run.aggregate_name == "min") {
                seconds_[key] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            } else {
                for (const auto& counter : run.counters) counters_[key][counter.first] = counter.second.value;
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%5s %5s %6s %6s %6s %10s %10s %14s %14s\n", "n", "start", "levels", "guided", "spare",
                    "it/s", "plainflow", "fracflow / pf", "search share");
        for (int n : {64, 128, 256}) {
            for (int warm : {0, 1}) {
                for (const auto& row : seconds_) {
                    int key_n = 0, key_warm = 0, levels = 0, guided = 0, spare = 0;
                    if (std::sscanf(row.first.c_str(), "fracflow_iteration/%d/%d/%d/%d/%d", &key_n, &key_warm,
                                    &levels, &guided, &spare) != 5 || key_n != n || key_warm != warm) {
                        continue;
                    }
                    const double fracflow = row.second;
                    const double plainflow = seconds_["plainflow_iteration/" + std::to_string(n)];
                    const bool chosen = levels == fracflow_bench_levels(n) && guided == fracflow_bench_guided_shifts(n) &&
                                        spare == fracflow_bench_spare_shifts(n);
                    std::printf("%5d %5s %6d %6d %6d %10.0f %10.0f %14.2f %13.0f%%%s\n", n, warm ? "warm" : "cold",
                                levels, guided, spare, 1 / fracflow, 1 / plainflow, fracflow / plainflow,
                                100 * counters_[row.first]["search_share"], chosen ? "  <- the CPU flavour's" : "");
                }
            }
        }
        const double fast = seconds_["captured_mass/256/0"];
        const double emulated = seconds_["captured_mass/256/1"];
        const double loop = seconds_["captured_mass/256/2"];
        std::printf("\na warp summary and a captured mass at n = 256: fast path %.1f us, emulated kernels %.1f us, "
                    "plain host loop %.1f us; fast path / loop %.2f\n",
                    fast * 1e6, emulated * 1e6, loop * 1e6, fast / loop);
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

// What an iteration asks of a GPU: one level per pass (the one-at-a-time bisection), the most
// levels per pass, and the most levels with passes planned around each density's guess, the
// GPU flavour's below n = 384: kernel launches, blocking copies and bytes copied, over 20
// iterations from iteration 10 on and from iteration 1000 on.
void print_gpu_cost_model()
{
    std::printf("\nper iteration, as a GPU runs it: launches, blocking copies, bytes copied\n");
    std::printf("%5s %5s %6s %6s %24s %24s\n", "n", "start", "levels", "guided", "@10", "@1000");
    for (int n : {64, 128, 256}) {
        const fracflow_problem p(n);
        const int most_guided = fracflow_bench_gpu_guided_shifts(n);
        for (int warm : {0, 1}) {
            for (const std::pair<int, int>& pass : {std::make_pair(1, 0), std::make_pair(most_levels, 0),
                                                    std::make_pair(most_levels, most_guided)}) {
                fracflow_bench* b = fracflow_bench_create(n, p.rho0.data(), p.rho1.data(), p.mass, p.mu, 1,
                                                          p.tau, warm != 0, pass.first, pass.second, pass.second);
                int launches[2], copies[2];
                long long bytes[2];
                fracflow_bench_iterate(b, 10);
                fracflow_bench_cost(b, 20, &launches[0], &copies[0], &bytes[0]);
                fracflow_bench_iterate(b, 970);
                fracflow_bench_cost(b, 20, &launches[1], &copies[1], &bytes[1]);
                fracflow_bench_destroy(b);
                std::printf("%5d %5s %6d %6d", n, warm ? "warm" : "cold", pass.first, pass.second);
                for (int k = 0; k < 2; ++k) {
                    std::printf(" %7.1f, %6.1f, %7.0f", launches[k] / 20.0, copies[k] / 20.0, bytes[k] / 20.0);
                }
                std::printf("\n");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (long n : {64, 128, 256}) {
        repeated(benchmark::RegisterBenchmark("plainflow_iteration", plainflow_iteration)->Arg(n), 5);
        for (long warm : {0, 1}) {
            for (long levels : searched_levels()) {
                repeated(benchmark::RegisterBenchmark("fracflow_iteration", fracflow_iteration)
                             ->Args({n, warm, levels, 0, 0}), 5);
            }
            for (const std::pair<int, int>& guided : guided_counts) {
                for (long levels : {2, 3}) {
                    repeated(benchmark::RegisterBenchmark("fracflow_iteration", fracflow_iteration)
                                 ->Args({n, warm, levels, guided.first, guided.second}), 5);
                }
            }
        }
    }
    for (long how : {0, 1, 2}) {
        repeated(benchmark::RegisterBenchmark("captured_mass", captured_mass)->Args({256, how}), 5);
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_gpu_cost_model();
    benchmark::Shutdown();
    return 0;
}
