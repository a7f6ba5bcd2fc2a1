// symflow's or hermflow's problem for the benchmarks, with ell = 3 members, and what the
// libraries of their iterations (symflow_iterations.cu, hermflow_iterations.cu) export.
#ifndef BENCH_MATRIX_PROBLEM_H
#define BENCH_MATRIX_PROBLEM_H

#include "densities.h"
#include "device_fields.h"
#include "matrix_loops.h"
#include "matrix_common/planes.cuh"

#include <cmath>
#include <cstddef>
#include <vector>

// Declares one solver's exports by pasting its name in front of each, so symflow gives
// symflow_iterations. The C linkage keeps the names unmangled, as the library must export them.
#define GRIDFLOW_SOLVER_FUNCTIONS(solver)                                                        \
    extern "C" void solver##_set_workers(unsigned int count);                                      \
    extern "C" void solver##_stop_workers();                                                       \
    extern "C" void solver##_iterations(int normType, int normTypeW, int count,                    \
                                        int threads_per_block, const float* L, float* Phi,         \
                                        float* U, float* Ubar, float* W, float* Wbar,              \
                                        const float* rho0, const float* rho1, int n, int ell,      \
                                        float h, float lambda, float mu, float sigma, float tau);
GRIDFLOW_SOLVER_FUNCTIONS(symflow)
GRIDFLOW_SOLVER_FUNCTIONS(hermflow)

// Symmetric positive densities whose entries vary smoothly over the grid, three members.
template <bool complex>
struct matrix_problem {
    // Indexed by variant: the constructor turns variant v into norm v + 1, which the runs pass for
    // both norm types, so the order here ties each label to its norm.
    static constexpr const char* variants[] = {"l1/l1", "l2/l2"};
    static const int variant_count = 2;
    static void set_workers(unsigned int count)
    {
        // The branch not taken is discarded at compile time, so a program that uses one value of
        // complex needs only that solver's library.
        if constexpr (complex) {
            hermflow_set_workers(count);
        } else {
            symflow_set_workers(count);
        }
    }

    int norm, n, ell = 3;
    float h, lambda = 0.5f, mu, sigma, tau;
    std::vector<float> L;
    device_floats Phi, U, Ubar, W, Wbar, rho0, rho1;

    // The size must be at least 2, as h divides by size - 1: 64 points give h = 1/63.
    matrix_problem(int size, int variant) : norm(variant + 1), n(size), h(1.0f / static_cast<float>(size - 1))
    {
        const std::size_t stride = matrix_common::plane_stride(n);  // the planes as the kernels lay them out
        // Doubles every field for the complex solver: L holds 27 floats for symflow and 54 for
        // hermflow.
        const int halves = complex ? 2 : 1;
        L.resize(9 * ell * halves);
        for (std::size_t k = 0; k < L.size(); ++k) L[k] = static_cast<float>(std::cos(1.3 * static_cast<double>(k)));
        Phi.assign(9 * stride * halves, 0.0f);
        U.assign(18 * stride * halves, 0.0f);
        Ubar.assign(U.size(), 0.0f);
        W.assign(9 * stride * ell * halves, 0.0f);
        Wbar.assign(W.size(), 0.0f);
        for (int half = 0; half < halves; ++half) {
            for (int p = 0; p < 9; ++p) {
                // Planes 0, 4 and 8, the diagonal of a 3 by 3 matrix, get 1.0 and the others 0.2;
                // in the second half these become 0.5 and 0.1.
                const double scale = (p % 4 == 0 ? 1.0 : 0.2) / (1 + half);
                const std::vector<float> from = bump(n, 0.3 + 0.02 * p, 0.3, 0.02, scale);
                const std::vector<float> to = bump(n, 0.7, 0.6 - 0.02 * p, 0.02, scale);
                rho0.insert(rho0.end(), from.begin(), from.end());
                rho1.insert(rho1.end(), to.begin(), to.end());
                // Zeros fill the plane up to the stride, so that the next plane starts where the
                // kernels expect it. The subtraction is unsigned: a stride below the bump's size
                // would wrap to a huge count.
                rho0.insert(rho0.end(), stride - from.size(), 0.0f);
                rho1.insert(rho1.end(), stride - to.size(), 0.0f);
            }
        }
        // Keeps mu * tau below h * h / 8: with sigma = 0.1 * mu the product is 0.9 / (8 / (h * h)
        // + 4). For n = 64, mu is about 5.3e-4 and tau about 0.053.
        const double bound = 0.9 * h * h / 8;
        mu = static_cast<float>(std::sqrt(bound * 1e-2));
        sigma = 0.1f * mu;
        tau = static_cast<float>(0.9 / (8 * mu / (h * h) + sigma * 40.0));
    }

    // What an iteration changes, for comparing the baselines with the kernels.
    std::vector<std::vector<float>> state() const { return {host_copy(Phi), host_copy(U), host_copy(Ubar), host_copy(W), host_copy(Wbar)}; }

    matrix_problem_fields fields()
    {
        // The order must follow the struct's members, since two swapped float pointers would still
        // compile. The pointers hold until a vector is resized.
        return {n, ell, static_cast<std::size_t>(matrix_common::plane_stride(n)), h, lambda, mu, sigma, tau, L.data(), Phi.data(), U.data(), Ubar.data(),
                W.data(), Wbar.data(), rho0.data(), rho1.data()};
    }

    void run_kernels(int iterations)
    {
        // Threads per block of the kernels, not worker threads.
        const int threads = n >= 64 ? 256 : 128;
        if constexpr (complex) {
            hermflow_iterations(norm, norm, iterations, threads, L.data(), Phi.data(), U.data(),
                                Ubar.data(), W.data(), Wbar.data(), rho0.data(), rho1.data(), n,
                                ell, h, lambda, mu, sigma, tau);
        } else {
            symflow_iterations(norm, norm, iterations, threads, L.data(), Phi.data(), U.data(),
                               Ubar.data(), W.data(), Wbar.data(), rho0.data(), rho1.data(), n,
                               ell, h, lambda, mu, sigma, tau);
        }
    }

    void run_rows(int iterations, int threads)
    {
        const matrix_problem_fields f = fields();
        for (int k = 0; k < iterations; ++k) {
            if constexpr (complex) {
                hermflow_loop_iteration(norm, norm, f, threads);
            } else {
                symflow_loop_iteration(norm, norm, f, threads);
            }
        }
    }

    void run_loop(int iterations) { run_rows(iterations, 1); }
};

#endif
