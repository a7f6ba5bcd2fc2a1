// mixflow's iteration in the CPU flavour against the same arithmetic as plain loops, for each
// pair of norms.
#include "mixflow_loop.h"
#include "problems.h"
#include "ratio_bench.h"

#include <vector>

namespace {

// mixflow's problem with the baselines of its iteration.
struct mixflow_problem : mixflow_kernels {
    using mixflow_kernels::mixflow_kernels;

    mixflow_loop_fields fields()
    {
        return {phi.data(), U.data(), Ubar.data(), W.data(), Wbar.data(), rho0.data(), rho1.data(),
                n, h, mu, sigma, lambda, tau, costs};
    }

    void run_loop(int iterations)
    {
        const mixflow_loop_fields f = fields();
        for (int k = 0; k < iterations; ++k) mixflow_loop_iteration(normType, normTypeW, f);
    }

    void run_rows(int iterations, int threads)
    {
        const mixflow_loop_fields f = fields();
        for (int k = 0; k < iterations; ++k) mixflow_loop_iteration_parallel(normType, normTypeW, f, threads);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    return ratio_bench::run<mixflow_problem>(argc, argv);
}
