// plainflow's iteration in the CPU flavour against the same arithmetic as plain loops.
#include "densities.h"
#include "device_fields.h"
#include "iterations.h"
#include "plain_loop.h"
#include "ratio_bench.h"

#include <cmath>
#include <vector>

namespace {

// Two bumps of unit mass, with steps that converge (mu*tau below h^2/8).
struct plainflow_problem {
    static const char* const variants[];
    static const int variant_count = 2;
    static void set_workers(unsigned int count) { plainflow_set_workers(count); }

    int normType, n;
    float h, mu, tau;
    device_floats Phi, m, mbar, rho0, rho1;

    plainflow_problem(int size, int variant)
        : normType(variant + 1), n(size), h(1.0f / static_cast<float>(size - 1)),
          Phi(size * size, 0.0f), m(2 * size * size, 0.0f), mbar(2 * size * size, 0.0f),
          rho0(device_copy(unit_mass_bump(size, 0.3, 0.3))), rho1(device_copy(unit_mass_bump(size, 0.7, 0.6)))
    {
        const double bound = 0.9 * h * h / 8;
        mu = static_cast<float>(std::sqrt(bound * 1e-6));
        tau = static_cast<float>(bound / mu);
    }

    void run_kernels(int iterations)
    {
        plainflow_iterations(normType, iterations, n >= 64 ? 256 : 128, Phi.data(), m.data(),
                             mbar.data(), rho0.data(), rho1.data(), n, h, mu, tau);
    }

    // What an iteration changes, for comparing the baselines with the kernels.
    std::vector<std::vector<float>> state() const { return {host_copy(Phi), host_copy(m), host_copy(mbar)}; }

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

const char* const plainflow_problem::variants[] = {"l1", "l2"};

}  // namespace

int main(int argc, char** argv)
{
    return ratio_bench::run<plainflow_problem>(argc, argv);
}
