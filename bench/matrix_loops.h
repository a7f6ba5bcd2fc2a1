// The baselines: one iteration of each matrix solver, its per-point arithmetic as plain loops
// over the rows of the grid, which the compiler vectorises, on one thread or split into static
// row shares over threads (OpenMP).
#ifndef BENCH_MATRIX_LOOPS_H
#define BENCH_MATRIX_LOOPS_H

#include <cstddef>

struct matrix_problem_fields {
    int n, ell;
    std::size_t stride;  // from one plane of a field to the next, as the kernels lay them out
    float h, lambda, mu, sigma, tau;
    const float* L;
    float *Phi, *U, *Ubar, *W, *Wbar;
    const float *rho0, *rho1;
};

void symflow_loop_iteration(int normType, int normTypeW, const matrix_problem_fields& f, int threads);
void hermflow_loop_iteration(int normType, int normTypeW, const matrix_problem_fields& f, int threads);

#endif
