// mixflow's iteration in the CPU flavour against the same arithmetic as plain loops, for each
// pair of norms.
#include "densities.h"
#include "device_fields.h"
#include "iterations.h"
#include "mixflow_loop.h"
#include "ratio_bench.h"

#include <cmath>
#include <vector>

namespace {

// Three species, each a bump of its own mass, with steps that converge.
struct mixflow_problem {
    static const char* const variants[];
    static const int variant_count = 6;
    static void set_workers(unsigned int count) { mixflow_set_workers(count); }

    int normType, normTypeW, n;
    float h, mu, sigma, lambda, tau;
    mixflow_costs costs;
    device_floats phi, U, Ubar, W, Wbar, rho0, rho1;

    mixflow_problem(int size, int variant)
        : normType(variant / 2 + 1), normTypeW(variant % 2 + 1), n(size),
          h(1.0f / static_cast<float>(size - 1)), lambda(0.3f), costs{2.0f, 0.5f, 0.5f},
          phi(3 * size * size, 0.0f), U(6 * size * size, 0.0f), Ubar(U.size(), 0.0f),
          W(3 * size * size, 0.0f), Wbar(W.size(), 0.0f)
    {
        three_species(n, rho0, rho1);
        mu = static_cast<float>(std::sqrt(0.9 * h * h / 8 * 1e-3));
        sigma = mu;
        tau = 0.9f / (8 * mu / (h * h) + 4 * sigma);
        mixflow_set_costs(costs.c12, costs.c23, costs.c13);
    }

    void run_kernels(int iterations)
    {
        mixflow_iterations(normType, normTypeW, iterations, n >= 64 ? 256 : 128, phi.data(),
                           U.data(), Ubar.data(), W.data(), Wbar.data(), rho0.data(), rho1.data(),
                           n, h, mu, sigma, lambda, tau);
    }

    // What an iteration changes, for comparing the baselines with the kernels.
    std::vector<std::vector<float>> state() const { return {host_copy(phi), host_copy(U), host_copy(Ubar), host_copy(W), host_copy(Wbar)}; }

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

const char* const mixflow_problem::variants[] = {"l1/l1", "l1/l2", "l2/l1", "l2/l2", "l12/l1", "l12/l2"};

}  // namespace

int main(int argc, char** argv)
{
    return ratio_bench::run<mixflow_problem>(argc, argv);
}
