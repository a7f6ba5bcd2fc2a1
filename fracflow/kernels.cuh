// The point-by-point kernels of one iteration of partial transport, one thread per grid point:
// the flux and potential steps of the scalar solver and the steps of the two partial
// densities, two to a launch. The density step reads of the flux step's fields only Phi, which
// neither writes, and the potential step reads the partial densities' bar fields only at its own
// point, where the commit has just written them: a thread takes the two steps of its point one
// after the other, with the bits of two launches, and a CPU worker finds the fields of its
// share in its cache once instead of twice.
#ifndef FRACFLOW_KERNELS_CUH
#define FRACFLOW_KERNELS_CUH

#include "frame/scalar_steps.cuh"

#include <cuda_runtime.h>

namespace fracflow {

// Keeps both partial densities in their bar fields, then moves t_rho0 by +step*Phi and t_rho1
// by -step*Phi.
__device__ __forceinline__ void density_step(const float* Phi, float* t_rho0, float* t_rho0_bar,
                                             float* t_rho1, float* t_rho1_bar, int step)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    t_rho0_bar[idx] = t_rho0[idx];
    const float s = static_cast<float>(step);
    t_rho0[idx] = __fmaf_rn(s, Phi[idx], t_rho0[idx]);
    t_rho1_bar[idx] = t_rho1[idx];
    t_rho1[idx] = t_rho1[idx] - (s * Phi[idx]);
}

// The mass projection of both partial densities, each with its shift: t := min(rho,
// max(t - theta, 0)), and t_bar, which holds the value before the density step, becomes
// 2*t_new - t_old. The densities lie one after the other, N floats each, and so do the partial
// densities and their bar fields.
__device__ __forceinline__ void commit(const float* rho, float* t, float* t_bar, int N,
                                       float theta0, float theta1)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    const float thetas[2] = {theta0, theta1};
    for (int d = 0; d < 2; ++d) {
        const int at = idx + d * N;
        const float r = rho[at];
        const float v = t[at];
        const float t_new = frame::min_num(r, frame::max_num(v - thetas[d], 0.0f));
        t[at] = t_new;
        t_bar[at] = (t_new + t_new) - t_bar[at];
    }
}

}  // namespace fracflow

// Flux step with the l1 or the l2 ground norm, m := shrink(m + mu*grad(Phi)/h, mu) and
// mbar := 2*m_new - m_old, then the density step.
__global__ void mUpdate_l1_rhoStep(float* Phi, float* m, float* mbar, int n, float h, float mu,
                                   float* t_rho0, float* t_rho0_bar, float* t_rho1,
                                   float* t_rho1_bar, int step)
{
    frame::flux_step_l1(Phi, m, mbar, n, h, mu, frame::plain_loads());
    fracflow::density_step(Phi, t_rho0, t_rho0_bar, t_rho1, t_rho1_bar, step);
}

__global__ void mUpdate_l2_rhoStep(float* Phi, float* m, float* mbar, int n, float h, float mu,
                                   float* t_rho0, float* t_rho0_bar, float* t_rho1,
                                   float* t_rho1_bar, int step)
{
    frame::flux_step_l2(Phi, m, mbar, n, h, mu, frame::plain_loads());
    fracflow::density_step(Phi, t_rho0, t_rho0_bar, t_rho1, t_rho1_bar, step);
}

// The commit of both partial densities (t and t_bar, both densities one after the other), then
// the potential step: Phi := Phi + tau*(div(mbar)/h + t_rho1_bar - t_rho0_bar).
__global__ void rho_commit_PhiUpdate(float* rho, float* t, float* t_bar, float theta0, float theta1,
                                     float* Phi, float* mbar, int n, float h, float tau)
{
    const int N = n * n;
    fracflow::commit(rho, t, t_bar, N, theta0, theta1);
    frame::potential_step(Phi, mbar, t_bar, t_bar + N, n, h, tau, frame::plain_loads());
}

#endif
