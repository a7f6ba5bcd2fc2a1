// plainflow's iteration in the CPU flavour against the same arithmetic as plain loops.
#include "plain_loop.h"
#include "problems.h"
#include "ratio_bench.h"

#include <vector>

namespace {

// plainflow's problem with the baselines of its iteration.
struct plainflow_problem : plainflow_kernels {
    using plainflow_kernels::plainflow_kernels;

    plain_loop_fields fields()
    {
        return {Phi.data(), m.data(), mbar.data(), rho0.data(), rho1.data(), n, h, mu, tau};
    }

    void run_loop(int iterations)
    {
        const plain_loop_fields f = fields();
        for (int k = 0; k < iterations; ++k) plain_loop_iteration(normType, f);
    }

    void run_rows(int iterations, int threads)
    {
        const plain_loop_fields f = fields();
        for (int k = 0; k < iterations; ++k) plain_loop_iteration_parallel(normType, f, threads);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    return ratio_bench::run<plainflow_problem>(argc, argv);
}
