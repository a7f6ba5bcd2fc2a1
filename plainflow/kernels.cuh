// Kernels of one primal-dual iteration for scalar densities, one thread per grid point p,
// i = p mod n along the first grid index, j = p div n along the second.
#ifndef PLAINFLOW_KERNELS_CUH
#define PLAINFLOW_KERNELS_CUH

#include "frame/device.h"

#include <cuda_runtime.h>

namespace plainflow {

// The thread's point p, its old flux (m0, m1) and the flux after the gradient step (a0, a1).
struct flux_step {
    int p;
    float m0, m1, a0, a1;
};

// a := m + ((Phi(neighbour) - Phi) * mu) / h along each direction; no step leaves the grid.
__device__ __forceinline__ flux_step step_along_gradient(const float* __restrict__ Phi,
                                                         const float* __restrict__ m, int n,
                                                         float h, float mu)
{
    flux_step f;
    f.p = blockIdx.x * blockDim.x + threadIdx.x;
    const int i = f.p % n;
    const int j = f.p / n;
    f.m0 = m[f.p];
    f.m1 = m[n * n + f.p];
    f.a0 = f.m0;
    f.a1 = f.m1;
    const float here = frame::read_only(&Phi[f.p]);
    if (i < n - 1) f.a0 = f.a0 + ((frame::read_only(&Phi[j * n + i + 1]) - here) * mu) / h;
    if (j < n - 1) f.a1 = f.a1 + ((frame::read_only(&Phi[(j + 1) * n + i]) - here) * mu) / h;
    return f;
}

// Zero at or below the threshold (equality included), else 1 - threshold/magnitude.
__device__ __forceinline__ float shrink_factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

// The new flux, and its extrapolation 2*new - old.
__device__ __forceinline__ void store(float* __restrict__ m, float* __restrict__ mbar, int n,
                                      const flux_step& f, float new0, float new1)
{
    m[f.p] = new0;
    m[n * n + f.p] = new1;
    mbar[f.p] = (new0 + new0) - f.m0;
    mbar[n * n + f.p] = (new1 + new1) - f.m1;
}

}  // namespace plainflow

// Flux step with the l1 ground norm, each component shrunk on its own:
// m := shrink(m + mu*grad(Phi)/h, mu), mbar := 2*m_new - m_old.
__global__ void mUpdate_l1(const float* __restrict__ Phi, float* __restrict__ m,
                           float* __restrict__ mbar, int n, float h, float mu)
{
    const plainflow::flux_step f = plainflow::step_along_gradient(Phi, m, n, h, mu);
    const float s0 = plainflow::shrink_factor(fabsf(f.a0), mu);
    const float s1 = plainflow::shrink_factor(fabsf(f.a1), mu);
    plainflow::store(m, mbar, n, f, f.a0 * s0, f.a1 * s1);
}

// Flux step with the l2 ground norm: the pair of components shrunk together.
__global__ void mUpdate_l2(const float* __restrict__ Phi, float* __restrict__ m,
                           float* __restrict__ mbar, int n, float h, float mu)
{
    const plainflow::flux_step f = plainflow::step_along_gradient(Phi, m, n, h, mu);
    const float r = sqrtf(__fmaf_rn(f.a0, f.a0, f.a1 * f.a1));
    const float s = plainflow::shrink_factor(r, mu);
    plainflow::store(m, mbar, n, f, f.a0 * s, f.a1 * s);
}

// Potential step: Phi := Phi + tau*(div(mbar)/h + rho1 - rho0).
__global__ void PhiUpdate(float* __restrict__ Phi, const float* __restrict__ mbar,
                          const float* __restrict__ rho0, const float* __restrict__ rho1, int n,
                          float h, float tau)
{
    const int p = blockIdx.x * blockDim.x + threadIdx.x;
    const int i = p % n;
    const int j = p / n;
    const float left = i < 1 ? 0.0f : frame::read_only(&mbar[j * n + i - 1]);
    const float down = j < 1 ? 0.0f : frame::read_only(&mbar[(n + j - 1) * n + i]);
    float d = ((frame::read_only(&mbar[p]) - left) / h) + 0.0f;
    d = d + ((frame::read_only(&mbar[n * n + p]) - down) / h);
    const float r = (d + frame::read_only(&rho1[p])) - frame::read_only(&rho0[p]);
    Phi[p] = __fmaf_rn(r, tau, Phi[p]);
}

#endif
