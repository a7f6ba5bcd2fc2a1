// The baseline: one mixflow iteration's per-point arithmetic as plain loops over the grid.
#ifndef BENCH_MIXFLOW_LOOP_H
#define BENCH_MIXFLOW_LOOP_H

struct mixflow_costs {
    float c12, c23, c13;
};

void mixflow_loop_iteration(int normType, int normTypeW, float* phi, float* U, float* Ubar,
                            float* W, float* Wbar, const float* rho0, const float* rho1, int n,
                            float h, float mu, float sigma, float lambda, float tau,
                            mixflow_costs costs);

#endif
