// fracflow in the CPU flavour on all cores: iterations per second with cold and warm start,
// the searches' cost, and one captured-mass evaluation against a plain host loop; beside a
// plainflow iteration at the same n. The ratios are printed at the end, from the fastest of
// each benchmark's repetitions in one run.
#include "densities.h"
#include "iterations.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct fracflow_bench;
extern "C" void fracflow_bench_set_workers(unsigned int count);
extern "C" fracflow_bench* fracflow_bench_create(int n, const float* rho0, const float* rho1,
                                                 float mass, float mu, int step, float tau,
                                                 bool warmStart);
extern "C" double fracflow_bench_iterate(fracflow_bench* b, int count);
extern "C" void fracflow_bench_count(fracflow_bench* b, int count, int* evaluations,
                                     int* reduction_launches);
extern "C" float fracflow_bench_captured_mass(fracflow_bench* b, float x, bool emulated);
extern "C" void fracflow_bench_destroy(fracflow_bench* b);

namespace {

// Densities with values up to one, of unequal mass; half the smaller mass moves.
struct problem {
    int n;
    float h, mass, mu, tau;
    std::vector<float> rho0, rho1;

    explicit problem(int size)
        : n(size), h(1.0f / static_cast<float>(size - 1)), rho0(bump(size, 0.3, 0.3, 0.02)),
          rho1(bump(size, 0.7, 0.6, 0.02))
    {
        const std::vector<float> second = bump(size, 0.2, 0.8, 0.01, 0.5);
        for (std::size_t p = 0; p < rho1.size(); ++p) rho1[p] += second[p];
        mass = static_cast<float>(0.5 * std::min(total(rho0), total(rho1)));
        mu = static_cast<float>(std::sqrt(0.9 * h * h / 8 * 1e-2));
        tau = static_cast<float>(0.9 / (8 * mu / (h * h) + 2));
    }
};

constexpr int warm_up = 20;  // past iteration 10, where warm starts take their history

void fracflow_iteration(benchmark::State& state)
{
    const problem p(static_cast<int>(state.range(0)));
    fracflow_bench* b = fracflow_bench_create(p.n, p.rho0.data(), p.rho1.data(), p.mass, p.mu, 1,
                                              p.tau, state.range(1) != 0);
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
    const problem p(static_cast<int>(state.range(0)));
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

// One captured-mass evaluation: 0 the fast path, 1 the emulated kernel, 2 a plain host loop.
void captured_mass(benchmark::State& state)
{
    const problem p(static_cast<int>(state.range(0)));
    fracflow_bench* b = fracflow_bench_create(p.n, p.rho0.data(), p.rho1.data(), p.mass, p.mu, 1,
                                              p.tau, false);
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
        std::printf("\n%5s %5s %10s %10s %14s %14s\n", "n", "start", "it/s", "plainflow",
                    "fracflow / pf", "search share");
        for (int n : {64, 128, 256}) {
            for (int warm : {0, 1}) {
                const std::string key = "fracflow_iteration/" + std::to_string(n) + "/" + std::to_string(warm);
                const double fracflow = seconds_[key];
                const double plainflow = seconds_["plainflow_iteration/" + std::to_string(n)];
                std::printf("%5d %5s %10.0f %10.0f %14.2f %13.0f%%\n", n, warm ? "warm" : "cold",
                            1 / fracflow, 1 / plainflow, fracflow / plainflow,
                            100 * counters_[key]["search_share"]);
            }
        }
        const double fast = seconds_["captured_mass/256/0"];
        const double emulated = seconds_["captured_mass/256/1"];
        const double loop = seconds_["captured_mass/256/2"];
        std::printf("\ncaptured mass at n = 256: fast path %.1f us, emulated kernel %.1f us, "
                    "plain host loop %.1f us; fast path / loop %.2f\n",
                    fast * 1e6, emulated * 1e6, loop * 1e6, fast / loop);
    }

private:
    std::map<std::string, double> seconds_;
    std::map<std::string, std::map<std::string, double>> counters_;
};

// Captured-mass evaluations per search and reduction launches per iteration, over 20
// iterations from iteration 10 on and from iteration 1000 on, cold and warm.
void print_reduction_counts()
{
    std::printf("\n%5s %5s %26s %26s\n", "n", "start", "evals/search, red./it @10",
                "evals/search, red./it @1000");
    for (int n : {64, 128, 256}) {
        const problem p(n);
        for (int warm : {0, 1}) {
            fracflow_bench* b = fracflow_bench_create(n, p.rho0.data(), p.rho1.data(), p.mass,
                                                      p.mu, 1, p.tau, warm != 0);
            int early_evaluations = 0, early_reductions = 0, late_evaluations = 0, late_reductions = 0;
            fracflow_bench_iterate(b, 10);
            fracflow_bench_count(b, 20, &early_evaluations, &early_reductions);
            fracflow_bench_iterate(b, 970);
            fracflow_bench_count(b, 20, &late_evaluations, &late_reductions);
            fracflow_bench_destroy(b);
            std::printf("%5d %5s %13.1f, %10.1f %13.1f, %10.1f\n", n, warm ? "warm" : "cold",
                        early_evaluations / 40.0, early_reductions / 20.0, late_evaluations / 40.0,
                        late_reductions / 20.0);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (long n : {64, 128, 256}) {
        repeated(benchmark::RegisterBenchmark("plainflow_iteration", plainflow_iteration)->Arg(n), 5);
        for (long warm : {0, 1}) {
            repeated(benchmark::RegisterBenchmark("fracflow_iteration", fracflow_iteration)->Args({n, warm}), 5);
        }
    }
    for (long how : {0, 1, 2}) {
        repeated(benchmark::RegisterBenchmark("captured_mass", captured_mass)->Args({256, how}), 5);
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_reduction_counts();
    benchmark::Shutdown();
    return 0;
}
