// The problems that the iteration benchmarks time, in memory from cudaMalloc, and their
// kernels' iterations: plainflow's two bumps of unit mass, mixflow's three species, each with
// steps that converge. Variant: a norm selector for plainflow (0 l1, 1 l2), a pair for mixflow.
#ifndef BENCH_PROBLEMS_H
#define BENCH_PROBLEMS_H

#include "densities.h"
#include "device_fields.h"
#include "iterations.h"
#include "mixflow_loop.h"

#include <cmath>
#include <vector>

// mu*tau below h^2/8.
struct plainflow_kernels {
    static constexpr const char* variants[] = {"l1", "l2"};
    static const int variant_count = 2;
    static void set_workers(unsigned int count) { plainflow_set_workers(count); }

    int normType, n;
    float h, mu, tau;
    device_floats Phi, m, mbar, rho0, rho1;

    plainflow_kernels(int size, int variant)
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
};

struct mixflow_kernels {
    static constexpr const char* variants[] = {"l1/l1", "l1/l2", "l2/l1", "l2/l2", "l12/l1", "l12/l2"};
    static const int variant_count = 6;
    static void set_workers(unsigned int count) { mixflow_set_workers(count); }

    int normType, normTypeW, n;
    float h, mu, sigma, lambda, tau;
    mixflow_costs costs;
    device_floats phi, U, Ubar, W, Wbar, rho0, rho1;

    mixflow_kernels(int size, int variant)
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
};

#endif
