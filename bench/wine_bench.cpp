// The Windows build's iterations under Wine against the Linux build's in the same run, both
// built for any x86-64 processor with the instruction level chosen at run time: each solver at
// n = 256 on one worker and on all. Each build serves its iterations from a process of its own
// (iteration_server.cpp) that times them there, so that neither Wine's start nor the pipe is
// counted. The Windows server is the windows preset's, build/windows/bench/iteration_server.exe,
// or the file GRIDFLOW_WINDOWS_ITERATION_SERVER names; Wine is the one on the PATH.
#include "ratio_bench.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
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
const char* const builds[] = {"linux", "windows"};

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

// Arguments: solver, build, workers.
void iterations(benchmark::State& state)
{
    const served_solver& chosen = solvers[state.range(0)];
    const int build = static_cast<int>(state.range(1));
    const unsigned int workers = static_cast<unsigned int>(state.range(2));
    for (auto _ : state) {
        const double seconds = server(build).run(chosen.name, 0, workers, chosen.iterations_per_request);
        if (seconds < 0) {
            state.SkipWithError(build == 0 ? "the Linux iteration server did not answer"
                                           : ("the Windows iteration server did not answer: build the "
                                              "windows preset, or name its iteration_server.exe in "
                                              "GRIDFLOW_WINDOWS_ITERATION_SERVER; " +
                                              windows_server_path())
                                                 .c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["iterations/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * chosen.iterations_per_request, benchmark::Counter::kIsRate);
}

class reporter : public ratio_bench::fastest_runs {
public:
    void Finalize() override
    {
        fastest_runs::Finalize();
        std::printf("\nmicroseconds per iteration at n = %d, the fastest of the repetitions; both "
                    "builds portable, Windows under Wine\n", n);
        std::printf("%10s %8s %9s %9s %16s\n", "solver", "workers", "linux", "windows",
                    "windows / linux");
        for (int solver = 0; solver < solver_count; ++solver) {
            for (int workers : {1, static_cast<int>(ratio_bench::all_workers())}) {
                const double on_linux =
                    seconds(builds[0], solver, 0, workers) / solvers[solver].iterations_per_request;
                const double on_windows =
                    seconds(builds[1], solver, 1, workers) / solvers[solver].iterations_per_request;
                std::printf("%10s %8d %9.1f %9.1f %16.2f\n", solvers[solver].name, workers,
                            1e6 * on_linux, 1e6 * on_windows, on_windows / on_linux);
            }
        }
        std::printf("load average at the end: %s\n", ratio_bench::load_average().c_str());
    }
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
            for (long build = 0; build < 2; ++build) {
                ratio_bench::repeated(benchmark::RegisterBenchmark(builds[build], iterations)
                                          ->Args({solver, build, workers}),
                                      true);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
