// plainflow's and mixflow's iterations on request, timed in this process, for a benchmark that
// runs builds side by side in processes of their own (wine_bench: the Windows build under Wine
// and the Linux one). Each line on standard input, "<solver> <n> <variant> <workers>
// <iterations>", is answered by a line with the seconds that many iterations took; a problem is
// made and warmed up the first time it is asked for.
#include "problems.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace {

const int warm_up = 300;

// A solver's problems by n and variant.
template <class Problem>
using problems = std::map<std::tuple<int, int>, std::unique_ptr<Problem>>;

template <class Problem>
double timed(problems<Problem>& made, int n, int variant, unsigned int workers, int iterations)
{
    std::unique_ptr<Problem>& problem = made[std::make_tuple(n, variant)];
    Problem::set_workers(workers);
    if (!problem) {
        problem.reset(new Problem(n, variant));
        problem->run_kernels(warm_up);
    }
    const auto start = std::chrono::steady_clock::now();
    problem->run_kernels(iterations);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main()
{
    problems<plainflow_kernels> plainflow;
    problems<mixflow_kernels> mixflow;
    char solver[16];
    int n = 0, variant = 0, iterations = 0;
    unsigned int workers = 0;
    while (std::scanf("%15s %d %d %u %d", solver, &n, &variant, &workers, &iterations) == 5) {
        double seconds = -1;
        if (n >= 32 && n % 32 == 0 && workers > 0 && iterations > 0) {
            if (std::strcmp(solver, "plainflow") == 0 && variant >= 0 &&
                variant < plainflow_kernels::variant_count) {
                seconds = timed(plainflow, n, variant, workers, iterations);
            } else if (std::strcmp(solver, "mixflow") == 0 && variant >= 0 &&
                       variant < mixflow_kernels::variant_count) {
                seconds = timed(mixflow, n, variant, workers, iterations);
            }
        }
        // A request it cannot serve is answered with -1.
        std::printf("%.9f\n", seconds);
        std::fflush(stdout);
    }
    plainflow.clear();
    mixflow.clear();
    plainflow_stop_workers();
    mixflow_stop_workers();
    return 0;
}
