// The Windows build's iterations under Wine against the Linux build's in the same run, both
// built for any x86-64 processor with the instruction level chosen at run time: each solver at
// n = 256 on one worker and on all, in pairs of requests to both builds one after the other.
// Each build serves its iterations from a process of its own (iteration_server.cpp) that times
// them there, so that neither Wine's start nor the pipe is counted. The Windows server is the
// windows preset's, build/windows/bench/iteration_server.exe, or the file
// GRIDFLOW_WINDOWS_ITERATION_SERVER names; Wine is the one on the PATH.
#include "ratio_bench.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const int n = 256;
// The solvers, with the iterations a request runs back to back, as a call of a module does: some
// tens of milliseconds on all workers. The first launches of a call wake the workers that slept
// between calls, which under Wine takes some milliseconds, a few iterations' worth in a call of
// thousands. A benchmark's time is a request's. --iterations_per_call=<count> sets one count for
// all.
struct served_solver {
    const char* name;
    int iterations_per_request;
};
served_solver solvers[] = {{"plainflow", 2000}, {"mixflow", 1000}, {"fracflow", 1000}, {"symflow", 200}, {"hermflow", 50}};
const int solver_count = sizeof solvers / sizeof solvers[0];

// A server process, spoken to through two pipes.
class iteration_server {
public:
    explicit iteration_server(const std::vector<std::string>& command)
    {
        int requests[2], answers[2];
        if (pipe(requests) != 0) return;
        if (pipe(answers) != 0) {
            close(requests[0]);
            close(requests[1]);
            return;
        }
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(requests[0], STDIN_FILENO);
            dup2(answers[1], STDOUT_FILENO);
            close(requests[0]);
            close(requests[1]);
            close(answers[0]);
            close(answers[1]);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(requests[0]);
        close(answers[1]);
        if (pid_ < 0) {
            close(requests[1]);
            close(answers[0]);
            return;
        }
        to_ = fdopen(requests[1], "w");
        from_ = fdopen(answers[0], "r");
    }

    ~iteration_server()
    {
        if (to_ != nullptr) std::fclose(to_);  // the server ends at the end of its input
        if (from_ != nullptr) std::fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }

    iteration_server(const iteration_server&) = delete;
    iteration_server& operator=(const iteration_server&) = delete;

    // Seconds that the iterations took in the server, negative where it could not run them.
    double run(const char* solver, int variant, unsigned int workers, int iterations)
    {
        double seconds = -1;
        if (to_ == nullptr || from_ == nullptr) return seconds;
        std::fprintf(to_, "%s %d %d %u %d\n", solver, n, variant, workers, iterations);
        if (std::fflush(to_) != 0 || std::fscanf(from_, "%lf", &seconds) != 1) seconds = -1;
        return seconds;
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

std::string windows_server_path()
{
    const char* chosen = std::getenv("GRIDFLOW_WINDOWS_ITERATION_SERVER");
    return chosen != nullptr && *chosen != '\0' ? chosen : GRIDFLOW_WINDOWS_ITERATION_SERVER;
}

iteration_server& server(int build)
{
    static iteration_server linux_server({GRIDFLOW_LINUX_ITERATION_SERVER});
    static iteration_server windows_server({"env", "WINEDEBUG=-all", "wine", windows_server_path()});
    return build == 0 ? linux_server : windows_server;
}

// Twice the other benchmarks' repetitions: a pair's ratio spreads by a fifth or more.
const int pair_repetitions = 20;

// Arguments: solver, workers. A repetition serves one request from each build, the first of
// them by turns: a solver's time on one worker moves by half over minutes on a shared machine
// (symflow's, bound by its caches, most), and the two times of a pair are of the same moment.
void pairs(benchmark::State& state)
{
    const served_solver& chosen = solvers[state.range(0)];
    const unsigned int workers = static_cast<unsigned int>(state.range(1));
    static int first_build = 0;
    for (auto _ : state) {
        double seconds[2];
        bool answered = true;
        for (int k = 0; k < 2 && answered; ++k) {
            const int build = (first_build + k) % 2;
            seconds[build] = server(build).run(chosen.name, 0, workers, chosen.iterations_per_request);
            answered = seconds[build] >= 0;
            if (!answered) {
                state.SkipWithError(build == 0 ? "the Linux iteration server did not answer"
                                               : ("the Windows iteration server did not answer: build the "
                                                  "windows preset, or name its iteration_server.exe in "
                                                  "GRIDFLOW_WINDOWS_ITERATION_SERVER; " +
                                                  windows_server_path())
                                                     .c_str());
            }
        }
        if (!answered) break;
        first_build = 1 - first_build;
        state.SetIterationTime(seconds[0] + seconds[1]);
        state.counters["linux"] = seconds[0] / chosen.iterations_per_request;
        state.counters["windows"] = seconds[1] / chosen.iterations_per_request;
        state.counters["windows/linux"] = seconds[1] / seconds[0];
    }
}

// Per solver and worker count, each build's fastest repetition, and the median of the pairs'
// ratios.
class reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.aggregate_name != "min" && run.aggregate_name != "median") continue;
            int solver = 0, workers = 0;
            std::sscanf(run.run_name.args.c_str(), "%d/%d", &solver, &workers);
            row& r = rows_[std::make_pair(solver, workers)];
            const auto counter = [&](const char* name) {
                const auto found = run.counters.find(name);
                return found == run.counters.end() ? 0.0 : static_cast<double>(found->second);
            };
            if (run.aggregate_name == "min") {
                r.linux = counter("linux");
                r.windows = counter("windows");
            } else {
                r.median_ratio = counter("windows/linux");
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nmicroseconds per iteration at n = %d, the fastest of the repetitions; both "
                    "builds portable, Windows under Wine; pairs: the median of the repetitions' "
                    "ratios, each of a request to both builds one after the other\n", n);
        std::printf("%10s %8s %9s %9s %16s %8s\n", "solver", "workers", "linux", "windows",
                    "windows / linux", "pairs");
        for (const auto& entry : rows_) {
            const row& r = entry.second;
            std::printf("%10s %8d %9.1f %9.1f %16.2f %8.2f\n", solvers[entry.first.first].name,
                        entry.first.second, 1e6 * r.linux, 1e6 * r.windows, r.windows / r.linux,
                        r.median_ratio);
        }
        std::printf("load average at the end: %s\n", ratio_bench::load_average().c_str());
    }

private:
    struct row {
        double linux = 0, windows = 0, median_ratio = 0;
    };
    std::map<std::pair<int, int>, row> rows_;
};

}  // namespace

int main(int argc, char** argv)
{
    // A server that is gone shows as a failed request, not as the end of the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string option = "--iterations_per_call=";
    for (int k = 1; k < argc; ++k) {
        if (std::string(argv[k]).compare(0, option.size(), option) != 0) continue;
        const int iterations = std::atoi(argv[k] + option.size());
        if (iterations < 1) {
            std::fprintf(stderr, "%s needs a count of 1 or more\n", option.c_str());
            return 1;
        }
        for (served_solver& each : solvers) each.iterations_per_request = iterations;
        for (int later = k; later + 1 <= argc; ++later) argv[later] = argv[later + 1];
        --argc;
        break;
    }
    for (long solver = 0; solver < solver_count; ++solver) {
        for (long workers : {1l, static_cast<long>(ratio_bench::all_workers())}) {
            benchmark::internal::Benchmark* pair =
                benchmark::RegisterBenchmark(solvers[solver].name, pairs)->Args({solver, workers})->Iterations(1);
            ratio_bench::repeated(pair, true);
            pair->Repetitions(pair_repetitions);
        }
    }
    benchmark::Initialize(&argc, argv);
    reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
