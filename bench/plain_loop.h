// The baseline: one plainflow iteration's per-point arithmetic as plain loops over the grid.
#ifndef BENCH_PLAIN_LOOP_H
#define BENCH_PLAIN_LOOP_H

void plain_loop_iteration(int normType, float* Phi, float* m, float* mbar, const float* rho0,
                          const float* rho1, int n, float h, float mu, float tau);

#endif
