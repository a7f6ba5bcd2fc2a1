// fracflow's problem for the benchmarks, and what the library of its iterations
// (fracflow_iterations.cu) exports.
#ifndef BENCH_FRACFLOW_PROBLEM_H
#define BENCH_FRACFLOW_PROBLEM_H

#include "densities.h"

#include <cmath>
#include <vector>

struct fracflow_bench;
extern "C" void fracflow_bench_set_workers(unsigned int count);
extern "C" fracflow_bench* fracflow_bench_create(int n, const float* rho0, const float* rho1,
                                                 float mass, float mu, int step, float tau,
                                                 bool warmStart, int levels, int guided_shifts,
                                                 int spare_shifts);
extern "C" double fracflow_bench_iterate(fracflow_bench* b, int count);
extern "C" void fracflow_bench_cost(fracflow_bench* b, int count, int* launches, int* copies,
                                    long long* bytes);
extern "C" float fracflow_bench_captured_mass(fracflow_bench* b, float x, bool emulated);
extern "C" void fracflow_bench_destroy(fracflow_bench* b);
// The levels of the bisection a search pass of the CPU flavour evaluates at n.
extern "C" int fracflow_bench_levels(int n);
// The most shifts of a pass that the CPU flavour plans around a density's guess at n, and of
// those the most off the path the guess foresees, for the workers set now.
extern "C" int fracflow_bench_guided_shifts(int n);
extern "C" int fracflow_bench_spare_shifts(int n);
// The GPU flavour's at n.
extern "C" int fracflow_bench_gpu_guided_shifts(int n);
extern "C" void fracflow_stop_workers();

// Two densities of unit mass, as a user gives them, of unlike shapes; half of the mass moves.
struct fracflow_problem {
    int n;
    float h, mass, mu, tau;
    std::vector<float> rho0, rho1;

    explicit fracflow_problem(int size)
        : n(size), h(1.0f / static_cast<float>(size - 1)), rho0(bump(size, 0.3, 0.3, 0.02)),
          rho1(bump(size, 0.7, 0.6, 0.02))
    {
        const std::vector<float> second = bump(size, 0.2, 0.8, 0.01, 0.5);
        for (std::size_t p = 0; p < rho1.size(); ++p) rho1[p] += second[p];
        scale(rho0, 1 / total(rho0));
        scale(rho1, 1 / total(rho1));
        mass = 0.5f;
        mu = static_cast<float>(std::sqrt(0.9 * h * h / 8 * 1e-2));
        tau = static_cast<float>(0.9 / (8 * mu / (h * h) + 2));
    }
};

// The iterations of a call, the searches planned as the module plans them for the workers set
// when the problem is made. Variant 0 starts every search cold, 1 warm.
struct fracflow_kernels {
    static constexpr const char* variants[] = {"cold", "warm"};
    static const int variant_count = 2;
    static void set_workers(unsigned int count) { fracflow_bench_set_workers(count); }

    fracflow_bench* iterations;

    fracflow_kernels(int size, int variant)
    {
        const fracflow_problem p(size);
        iterations = fracflow_bench_create(p.n, p.rho0.data(), p.rho1.data(), p.mass, p.mu, 1, p.tau,
                                           variant == 1, fracflow_bench_levels(p.n),
                                           fracflow_bench_guided_shifts(p.n), fracflow_bench_spare_shifts(p.n));
    }
    ~fracflow_kernels() { fracflow_bench_destroy(iterations); }
    fracflow_kernels(const fracflow_kernels&) = delete;
    fracflow_kernels& operator=(const fracflow_kernels&) = delete;

    void run_kernels(int count) { fracflow_bench_iterate(iterations, count); }
};

#endif
