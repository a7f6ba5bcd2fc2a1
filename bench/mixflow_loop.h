// The baselines: one mixflow iteration's per-point arithmetic as plain loops over the rows of
// the grid, which the compiler vectorises, on one thread or split into static row shares over
// threads (OpenMP).
#ifndef BENCH_MIXFLOW_LOOP_H
#define BENCH_MIXFLOW_LOOP_H

struct mixflow_costs {
    float c12, c23, c13;
};

struct mixflow_loop_fields {
    float *phi, *U, *Ubar, *W, *Wbar;
    const float *rho0, *rho1;
    int n;
    float h, mu, sigma, lambda, tau;
    mixflow_costs costs;
};

void mixflow_loop_iteration(int normType, int normTypeW, const mixflow_loop_fields& f);
void mixflow_loop_iteration_parallel(int normType, int normTypeW, const mixflow_loop_fields& f,
                                     int threads);

#endif
