// The solvers' iterations on request, timed in this process, for a benchmark that runs builds
// side by side in processes of their own (wine_bench: the Windows build under Wine and the Linux
// one). Each line on standard input, "<solver> <n> <variant> <workers> <iterations>", is answered
// by a line with the seconds that many iterations took; a problem is made for each grid, variant
// and worker count the first time it is asked for, and warmed up by as many iterations.
#include "fracflow_problem.h"
#include "matrix_problem.h"
#include "problems.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace {

// A solver's problems, and the worker count its pool was last set to (0 before the first
// request). Setting a count joins the pool's threads and the next launch starts them again,
// which under Wine takes milliseconds: a request for the count already set keeps the workers,
// as the calls of a module find them.
template <class Problem>
struct served {
    const char* name;
    void (*stop_workers)();
    std::map<std::tuple<int, int, unsigned int>, std::unique_ptr<Problem>> made;
    unsigned int workers_set = 0;

    bool serves(const char* solver) const { return std::strcmp(solver, name) == 0; }

    // The seconds, or -1 where the request names no variant of the solver.
    double run(int n, int variant, unsigned int workers, int iterations)
    {
        if (variant < 0 || variant >= Problem::variant_count) return -1;
        if (workers != workers_set) {
            Problem::set_workers(workers);
            workers_set = workers;
        }
        std::unique_ptr<Problem>& problem = made[std::make_tuple(n, variant, workers)];
        if (!problem) {
            problem.reset(new Problem(n, variant));
            problem->run_kernels(iterations);
        }
        const auto start = std::chrono::steady_clock::now();
        problem->run_kernels(iterations);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    void end()
    {
        made.clear();
        stop_workers();
    }
};

}  // namespace

int main()
{
    served<plainflow_kernels> plainflow = {"plainflow", plainflow_stop_workers};
    served<mixflow_kernels> mixflow = {"mixflow", mixflow_stop_workers};
    served<fracflow_kernels> fracflow = {"fracflow", fracflow_stop_workers};
    served<matrix_problem<false>> symflow = {"symflow", symflow_stop_workers};
    served<matrix_problem<true>> hermflow = {"hermflow", hermflow_stop_workers};
    char solver[16];
    int n = 0, variant = 0, iterations = 0;
    unsigned int workers = 0;
    while (std::scanf("%15s %d %d %u %d", solver, &n, &variant, &workers, &iterations) == 5) {
        double seconds = -1;
        // A request it cannot serve is answered with -1.
        if (n >= 32 && n % 32 == 0 && workers > 0 && iterations > 0) {
            if (plainflow.serves(solver)) {
                seconds = plainflow.run(n, variant, workers, iterations);
            } else if (mixflow.serves(solver)) {
                seconds = mixflow.run(n, variant, workers, iterations);
            } else if (fracflow.serves(solver)) {
                seconds = fracflow.run(n, variant, workers, iterations);
            } else if (symflow.serves(solver)) {
                seconds = symflow.run(n, variant, workers, iterations);
            } else if (hermflow.serves(solver)) {
                seconds = hermflow.run(n, variant, workers, iterations);
            }
        }
        std::printf("%.9f\n", seconds);
        std::fflush(stdout);
    }
    plainflow.end();
    mixflow.end();
    fracflow.end();
    symflow.end();
    hermflow.end();
    return 0;
}
