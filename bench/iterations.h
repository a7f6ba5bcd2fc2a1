// What the libraries of plainflow's and mixflow's iterations export: their kernels' loops run
// through the CPU flavour, each library with its own copy of the runtime and so its own pool.
#ifndef BENCH_ITERATIONS_H
#define BENCH_ITERATIONS_H

extern "C" void plainflow_set_workers(unsigned int count);
extern "C" void plainflow_adapt_workers(bool on);
extern "C" unsigned int plainflow_participant_limit();
extern "C" void plainflow_stop_workers();
extern "C" void plainflow_iterations(int normType, int count, int threads_per_block, float* Phi,
                                     float* m, float* mbar, const float* rho0, const float* rho1,
                                     int n, float h, float mu, float tau);

extern "C" void mixflow_set_workers(unsigned int count);
extern "C" void mixflow_adapt_workers(bool on);
extern "C" unsigned int mixflow_participant_limit();
extern "C" void mixflow_stop_workers();
extern "C" void mixflow_set_costs(float c12, float c23, float c13);
extern "C" void mixflow_iterations(int normType, int normTypeW, int count, int threads_per_block,
                                   float* phi, float* U, float* Ubar, float* W, float* Wbar,
                                   const float* rho0, const float* rho1, int n, float h, float mu,
                                   float sigma, float lambda, float tau);

#endif
