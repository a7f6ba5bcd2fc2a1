// The point-by-point kernels of one iteration of partial transport, one thread per grid point:
// the flux and potential steps of the scalar solver, and the steps of the two partial densities.
#ifndef FRACFLOW_KERNELS_CUH
#define FRACFLOW_KERNELS_CUH

#include "frame/scalar_steps.cuh"

#include <cuda_runtime.h>

// Flux step with the l1 or the l2 ground norm: m := shrink(m + mu*grad(Phi)/h, mu),
// mbar := 2*m_new - m_old.
__global__ void mUpdate_l1(float* Phi, float* m, float* mbar, int n, float h, float mu)
{
    frame::flux_step_l1(Phi, m, mbar, n, h, mu, frame::plain_loads());
}

__global__ void mUpdate_l2(float* Phi, float* m, float* mbar, int n, float h, float mu)
{
    frame::flux_step_l2(Phi, m, mbar, n, h, mu, frame::plain_loads());
}

// Potential step: Phi := Phi + tau*(div(mbar)/h + t_rho1_bar - t_rho0_bar).
__global__ void PhiUpdate(float* Phi, float* mbar, float* t_rho0_bar, float* t_rho1_bar, int n,
                          float h, float tau)
{
    frame::potential_step(Phi, mbar, t_rho0_bar, t_rho1_bar, n, h, tau, frame::plain_loads());
}

// Keeps both partial densities in their bar fields, then moves t_rho0 by +step*Phi and t_rho1
// by -step*Phi. n is not used.
__global__ void rhoStep(float* Phi, float* t_rho0, float* t_rho0_bar, float* t_rho1,
                        float* t_rho1_bar, int step, int n)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    t_rho0_bar[idx] = t_rho0[idx];
    const float s = static_cast<float>(step);
    t_rho0[idx] = __fmaf_rn(s, Phi[idx], t_rho0[idx]);
    t_rho1_bar[idx] = t_rho1[idx];
    t_rho1[idx] = t_rho1[idx] - (s * Phi[idx]);
}

// The mass projection of both partial densities, each with its shift: t := min(rho,
// max(t - theta, 0)), and t_bar, which holds the value before rhoStep, becomes 2*t_new - t_old.
// The densities lie one after the other, N floats each, and so do the partial densities and
// their bar fields: elements below N take theta0, the others theta1.
__global__ void rho_commit(float* rho, float* t, float* t_bar, int N, float theta0, float theta1)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    const float theta = idx < N ? theta0 : theta1;
    const float r = rho[idx];
    const float v = t[idx];
    const float t_new = frame::min_num(r, frame::max_num(v - theta, 0.0f));
    t[idx] = t_new;
    t_bar[idx] = (t_new + t_new) - t_bar[idx];
}

#endif
