// Kernels of one primal-dual iteration for scalar densities, one thread per grid point. The
// fields they only read go through the read-only data path.
#ifndef PLAINFLOW_KERNELS_CUH
#define PLAINFLOW_KERNELS_CUH

#include "frame/prolongation.cuh"
#include "frame/scalar_steps.cuh"

#include <cuda_runtime.h>

// Flux step with the l1 ground norm, each component shrunk on its own:
// m := shrink(m + mu*grad(Phi)/h, mu), mbar := 2*m_new - m_old.
__global__ void mUpdate_l1(const float* __restrict__ Phi, float* __restrict__ m,
                           float* __restrict__ mbar, int n, float h, float mu)
{
    frame::flux_step_l1(Phi, m, mbar, n, h, mu, frame::read_only_loads());
}

// Flux step with the l2 ground norm: the pair of components shrunk together.
__global__ void mUpdate_l2(const float* __restrict__ Phi, float* __restrict__ m,
                           float* __restrict__ mbar, int n, float h, float mu)
{
    frame::flux_step_l2(Phi, m, mbar, n, h, mu, frame::read_only_loads());
}

// Potential step: Phi := Phi + tau*(div(mbar)/h + rho1 - rho0).
__global__ void PhiUpdate(float* __restrict__ Phi, const float* __restrict__ mbar,
                          const float* __restrict__ rho0, const float* __restrict__ rho1, int n,
                          float h, float tau)
{
    frame::potential_step(Phi, mbar, rho0, rho1, n, h, tau, frame::read_only_loads());
}

#endif
