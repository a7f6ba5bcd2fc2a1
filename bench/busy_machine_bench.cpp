// An iteration of plainflow (l1) and of mixflow (l1/l1) at n = 256, their kernels run through the
// CPU flavour (libraries built as the modules are, each with its own copy of the runtime, fields
// in device memory), on a machine that other programs keep busy: 0, 4, 8 and
// all-processors-many processes that spin, which the benchmark starts and stops itself. For
// each, the pool's own choice of participants (workers 0 below: the default) against every
// fixed count from 1 to one per processor. Then the two solvers side by side, each in a thread
// with its own pool, as two solver modules of the Python package may run: both pools with their
// own choice against both at the same fixed count, a few of them. At the end, tables from the
// medians of the repetitions: per row the default, the best fixed count and its time, their
// ratio, and the one-minute load average as the row's default ended (the spinning processes and
// the benchmark's own threads included; other programs' work shows as load beyond them).
#include "problems.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int grid_size = 256;

unsigned int processors()
{
    const unsigned int count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

// Processes that only spin, as other programs' busy threads; each dies with the benchmark.
class spinning_processes {
public:
    void set(unsigned int count)
    {
        while (children_.size() < count) start();
        while (children_.size() > count) {
            kill(children_.back(), SIGKILL);
            waitpid(children_.back(), nullptr, 0);
            children_.pop_back();
        }
    }
    ~spinning_processes() { set(0); }

private:
    void start()
    {
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            for (;;) __asm__ volatile("" ::: "memory");
        }
        if (child > 0) children_.push_back(child);
    }

    std::vector<pid_t> children_;
};

spinning_processes busy_processes;

// The l1 problems of plainflow_bench and mixflow_bench at n = grid_size, with the pool's controls.
struct plainflow_problem : plainflow_kernels {
    static constexpr const char* name = "plainflow";
    static void adapt_workers(bool on) { plainflow_adapt_workers(on); }
    static unsigned int participant_limit() { return plainflow_participant_limit(); }

    plainflow_problem() : plainflow_kernels(grid_size, 0) {}
};

struct mixflow_problem : mixflow_kernels {
    static constexpr const char* name = "mixflow";
    static void adapt_workers(bool on) { mixflow_adapt_workers(on); }
    static unsigned int participant_limit() { return mixflow_participant_limit(); }

    mixflow_problem() : mixflow_kernels(grid_size, 0) {}
};

// The one-minute load average.
double load_average()
{
    double load = -1;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
}

typedef std::tuple<std::string, int, int> run_key;  // solver, busy processes, workers (0: default)
std::map<run_key, double> load_at_end;

const char* const pair_name = "plainflow+mixflow";

template <class Problem>
Problem& problem()
{
    static Problem p;
    return p;
}

// Iterations before timing, for as long as the pool takes to follow a change of the machine's
// load: a dozen of its looks.
void settle(void (*run)(int))
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < end) run(10);
}

// The pool of the problem's library with its own choice of participants (workers 0) or a
// fixed count.
template <class Problem>
Problem& set_up(int workers)
{
    Problem::adapt_workers(workers == 0);
    Problem::set_workers(workers == 0 ? processors() : static_cast<unsigned int>(workers));
    return problem<Problem>();
}

template <class Problem>
void run_problem(int iterations)
{
    problem<Problem>().run_kernels(iterations);
}

template <class Problem>
void iteration(benchmark::State& state)
{
    const int busy = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    busy_processes.set(static_cast<unsigned int>(busy));
    Problem& p = set_up<Problem>(workers);
    settle(&run_problem<Problem>);
    unsigned long long limits = 0;
    long runs = 0;
    for (auto _ : state) {
        p.run_kernels(1);
        limits += Problem::participant_limit();
        ++runs;
    }
    // The participants the pool allowed itself, on average over the timed iterations.
    state.counters["limit"] = static_cast<double>(limits) / static_cast<double>(std::max(1l, runs));
    load_at_end[run_key(Problem::name, busy, workers)] = load_average();
}

// Two pools that compete, one in each library: plainflow's iterations timed while mixflow's
// run in a thread of their own, both pools with their own choice or the same fixed count; the
// counter mixflow_us is mixflow's time per iteration meanwhile.
void pair_iteration(benchmark::State& state)
{
    const int busy = static_cast<int>(state.range(0));
    const int workers = static_cast<int>(state.range(1));
    busy_processes.set(static_cast<unsigned int>(busy));
    plainflow_problem& plain = set_up<plainflow_problem>(workers);
    mixflow_problem& mix = set_up<mixflow_problem>(workers);
    std::atomic<bool> running{true};
    std::atomic<bool> timing{false};
    std::atomic<long> mixed{0};
    std::thread beside([&] {
        while (running.load()) {
            mix.run_kernels(1);
            if (timing.load()) mixed.fetch_add(1);
        }
    });
    settle(&run_problem<plainflow_problem>);
    timing.store(true);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) plain.run_kernels(1);
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    const long mixed_iterations = mixed.load();
    running.store(false);
    beside.join();
    state.counters["mixflow_us"] = elapsed.count() / static_cast<double>(std::max(1l, mixed_iterations));
    load_at_end[run_key(pair_name, busy, workers)] = load_average();
}

// The counts of busy processes, and the fixed counts the two pools are compared at.
std::vector<int> busy_counts()
{
    return {0, 4, 8, static_cast<int>(processors())};
}
std::vector<int> pair_busy_counts()
{
    return {0, 8};
}
std::vector<int> pair_fixed_counts()
{
    return {2, 4, 5, 6, 7, 8, 10, static_cast<int>(processors())};
}

// The median of the repetitions of one parity. The least of sixteen counts' medians, each
// with a spread of its own, comes out below the best count's time even for a default that
// always takes the best count; choosing the best count on one half of the repetitions and
// timing it on the other leaves that bias out (the repetitions run in a random order, so the
// halves meet the same machine).
double median_of(const std::vector<double>& values, std::size_t parity)
{
    std::vector<double> half;
    for (std::size_t k = parity; k < values.size(); k += 2) half.push_back(values[k]);
    if (half.empty()) return 0;
    std::sort(half.begin(), half.end());
    const std::size_t middle = half.size() / 2;
    return half.size() % 2 ? half[middle] : 0.5 * (half[middle - 1] + half[middle]);
}

const char* const selecting_half = "odd_median";
const char* const measuring_half = "even_median";

class reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            std::map<run_key, double>* times = nullptr;
            if (run.aggregate_name == "median") times = &microseconds_;
            if (run.aggregate_name == selecting_half) times = &selecting_;
            if (run.aggregate_name == measuring_half) times = &measuring_;
            if (times == nullptr) continue;
            int busy = 0, workers = 0;
            std::sscanf(run.run_name.args.c_str(), "busy:%d/workers:%d", &busy, &workers);
            const run_key key(run.run_name.function_name, busy, workers);
            (*times)[key] = 1e6 * run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto beside = run.counters.find("mixflow_us");
            if (beside != run.counters.end()) beside_[run.aggregate_name][key] = beside->second.value;
        }
    }

    // After every row has run.
    void print_tables()
    {
        std::printf("\nmicroseconds per iteration at n = %d, medians of the repetitions; default: the "
                    "pool's own choice of participants, k: set_worker_count(k) and no adapting\n", grid_size);
        std::printf("held out: the best count chosen on the medians of the odd repetitions, it and "
                    "the default timed by the medians of the even ones\n");
        std::printf("%10s %5s %9s %6s %9s %9s %9s %7s %9s %13s\n", "solver", "busy", "default", "best k",
                    "best", "all k", "def/best", "held k", "held out", "load average");
        for (const char* solver : {plainflow_problem::name, mixflow_problem::name}) {
            for (int busy : busy_counts()) {
                if (!known(solver, busy, 0)) continue;
                const int best = best_count(microseconds_, solver, busy);
                const int held = best_count(selecting_, solver, busy);
                if (best == 0 || held == 0) continue;
                const run_key by_default(solver, busy, 0);
                std::printf("%10s %5d %9.1f %6d %9.1f %9.1f %9.2f %7d %9.2f %13.2f\n", solver, busy,
                            time(solver, busy, 0), best, time(solver, busy, best),
                            time(solver, busy, static_cast<int>(processors())),
                            time(solver, busy, 0) / time(solver, busy, best), held,
                            measuring_[by_default] / measuring_[run_key(solver, busy, held)],
                            load_at_end[by_default]);
            }
        }
        std::printf("\nthe two side by side, each with a pool of its own: plainflow / mixflow, microseconds per "
                    "iteration; best: the fixed count with the least geometric mean of the two\n");
        std::printf("%5s %15s %6s %15s %15s %9s %7s %9s %13s\n", "busy", "default", "best k", "best", "all k",
                    "def/best", "held k", "held out", "load average");
        for (int busy : pair_busy_counts()) {
            if (!known(pair_name, busy, 0)) continue;
            const int best = best_pair_count(microseconds_, "median", busy);
            const int held = best_pair_count(selecting_, selecting_half, busy);
            if (best == 0 || held == 0) continue;
            const int all = static_cast<int>(processors());
            std::map<run_key, double>& beside = beside_["median"];
            std::printf("%5d %7.1f/%7.1f %6d %7.1f/%7.1f %7.1f/%7.1f %9.2f %7d %9.2f %13.2f\n", busy,
                        time(pair_name, busy, 0), beside[run_key(pair_name, busy, 0)], best,
                        time(pair_name, busy, best), beside[run_key(pair_name, busy, best)],
                        time(pair_name, busy, all), beside[run_key(pair_name, busy, all)],
                        mean(microseconds_, "median", busy, 0) / mean(microseconds_, "median", busy, best), held,
                        mean(measuring_, measuring_half, busy, 0) / mean(measuring_, measuring_half, busy, held),
                        load_at_end[run_key(pair_name, busy, 0)]);
        }
    }

private:
    // The fixed count of least time in times; 0 where none is known.
    static int best_count(std::map<run_key, double>& times, const char* solver, int busy)
    {
        int best = 0;
        for (int k = 1; k <= static_cast<int>(processors()); ++k) {
            const run_key key(solver, busy, k);
            if (times.count(key) != 0 && (best == 0 || times[key] < times[run_key(solver, busy, best)])) best = k;
        }
        return best;
    }

    bool known(const char* solver, int busy, int workers) const
    {
        return microseconds_.count(run_key(solver, busy, workers)) != 0;
    }
    double time(const char* solver, int busy, int workers) { return microseconds_[run_key(solver, busy, workers)]; }
    // The geometric mean of the pair's two times, of the repetitions that the statistic takes.
    double mean(std::map<run_key, double>& times, const std::string& statistic, int busy, int workers)
    {
        const run_key key(pair_name, busy, workers);
        return std::sqrt(times[key] * beside_[statistic][key]);
    }

    int best_pair_count(std::map<run_key, double>& times, const std::string& statistic, int busy)
    {
        int best = 0;
        for (int k : pair_fixed_counts()) {
            if (times.count(run_key(pair_name, busy, k)) != 0 &&
                (best == 0 || mean(times, statistic, busy, k) < mean(times, statistic, busy, best))) {
                best = k;
            }
        }
        return best;
    }

    std::map<run_key, double> microseconds_;
    std::map<run_key, double> selecting_, measuring_;  // of the odd and the even repetitions
    std::map<std::string, std::map<run_key, double>> beside_;  // mixflow's times, by statistic
};

// Where the spinning processes leave no processor free, the scheduler's choices (which threads
// share a processor with a spinner, for how long) change from one moment to the next and make
// a repetition's time vary by a factor of two or more: those rows repeat more, and each count's
// many short repetitions, in a random order among the others', meet more of those moments.
void repeated(benchmark::internal::Benchmark* b, int busy, int workers)
{
    const bool saturated = busy >= static_cast<int>(processors());
    b->Args({busy, workers})
        ->ArgNames({"busy", "workers"})
        ->Repetitions(saturated ? 45 : 7)
        ->ReportAggregatesOnly(true)
        ->MinTime(0.15)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics(selecting_half, [](const std::vector<double>& v) { return median_of(v, 1); })
        ->ComputeStatistics(measuring_half, [](const std::vector<double>& v) { return median_of(v, 0); });
}

template <class Problem>
void register_runs()
{
    for (int busy : busy_counts()) {
        for (int workers = 0; workers <= static_cast<int>(processors()); ++workers) {
            repeated(benchmark::RegisterBenchmark(Problem::name, iteration<Problem>), busy, workers);
        }
    }
}

void register_pairs()
{
    for (int busy : pair_busy_counts()) {
        repeated(benchmark::RegisterBenchmark(pair_name, pair_iteration), busy, 0);
        for (int workers : pair_fixed_counts()) {
            repeated(benchmark::RegisterBenchmark(pair_name, pair_iteration), busy, workers);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    register_runs<plainflow_problem>();
    register_runs<mixflow_problem>();
    register_pairs();
    // The repetitions of a row's runs in a random order, so that other programs' work, which
    // comes and goes while the benchmark runs, falls on every run of the row alike; a flag given
    // overrides it.
    std::vector<char*> arguments(argv, argv + argc + 1);
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleaved);
    int count = argc + 1;
    benchmark::Initialize(&count, arguments.data());
    reporter report;
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all") {
        // One row at a time: its spinning processes start once, and its runs meet the same
        // machine. Rows interleaved with one another started and killed them for every
        // repetition, and that churn slowed some runs and not others.
        for (int busy : busy_counts()) {
            benchmark::RunSpecifiedBenchmarks(&report, "^(plainflow|mixflow)/busy:" + std::to_string(busy) + "/");
        }
        for (int busy : pair_busy_counts()) {
            benchmark::RunSpecifiedBenchmarks(&report, "^plainflow\\+mixflow/busy:" + std::to_string(busy) + "/");
        }
    } else {
        benchmark::RunSpecifiedBenchmarks(&report);
    }
    report.print_tables();
    benchmark::Shutdown();
    busy_processes.set(0);
    return 0;
}
