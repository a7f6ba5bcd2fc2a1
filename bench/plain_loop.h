// The baselines: one plainflow iteration's per-point arithmetic as plain loops over the rows of
// the grid, which the compiler vectorises, on one thread or split into static row shares over
// threads (OpenMP).
#ifndef BENCH_PLAIN_LOOP_H
#define BENCH_PLAIN_LOOP_H

struct plain_loop_fields {
    float* Phi;
    float* m;
    float* mbar;
    const float* rho0;
    const float* rho1;
    int n;
    float h, mu, tau;
};

void plain_loop_iteration(int normType, const plain_loop_fields& f);
void plain_loop_iteration_parallel(int normType, const plain_loop_fields& f, int threads);

#endif
