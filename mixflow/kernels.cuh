// Kernels of one primal-dual iteration for three species, one thread per grid point i that
// handles every species there. Fields are blocks of S = n*n floats: phi, rho0, rho1 a block
// per species s; U, Ubar block 3k + s for species s along direction k (k = 0 from i to i + 1,
// k = 1 from i to i + n); W, Wbar block 0 for the exchange between species 1 and 2, block 1
// between 2 and 3, block 2 between 1 and 3, at the costs in constant memory.
#ifndef MIXFLOW_KERNELS_CUH
#define MIXFLOW_KERNELS_CUH

#include "frame/device.h"

#include <cuda_runtime.h>

__constant__ float c_c12;
__constant__ float c_c23;
__constant__ float c_c13;

namespace mixflow {

const int species = 3;

// Keeps the old flux in Ubar and takes the gradient step of every species along both
// directions; no step leaves the grid.
__device__ __forceinline__ void step_along_gradient(const float* __restrict__ phi, float* U,
                                                    float* Ubar, int n, int d, float h, float mu,
                                                    int i)
{
    const int S = n * n;
    for (int k = 0; k < species * d; ++k) Ubar[k * S + i] = U[k * S + i];
    if (i % n < n - 1) {
        for (int s = 0; s < species; ++s) {
            const float here = frame::read_only(&phi[s * S + i]);
            U[s * S + i] = ((frame::read_only(&phi[s * S + i + 1]) - here) * mu) / h + U[s * S + i];
        }
    }
    if (i / n < n - 1) {
        for (int s = 0; s < species; ++s) {
            const float here = frame::read_only(&phi[s * S + i]);
            U[(species + s) * S + i] =
                ((frame::read_only(&phi[s * S + i + n]) - here) * mu) / h + U[(species + s) * S + i];
        }
    }
}

// Ubar := (U + U) - Ubar for the first count blocks: twice the new flux less the old.
__device__ __forceinline__ void extrapolate(const float* U, float* Ubar, int S, int count, int i)
{
    for (int k = 0; k < count; ++k) Ubar[k * S + i] = (U[k * S + i] + U[k * S + i]) - Ubar[k * S + i];
}

// Keeps the old exchange flux and steps it along the species' potential differences at the point.
__device__ __forceinline__ void step_along_exchange(const float* __restrict__ phi, float* W,
                                                    float* Wbar, int S, float sigma, int i)
{
    for (int p = 0; p < 3; ++p) Wbar[p * S + i] = W[p * S + i];
    const float phi0 = frame::read_only(&phi[i]);
    const float phi1 = frame::read_only(&phi[S + i]);
    const float phi2 = frame::read_only(&phi[2 * S + i]);
    W[i] = __fmaf_rn(sigma / c_c12, phi0 - phi1, W[i]);
    W[S + i] = __fmaf_rn(sigma / c_c23, phi1 - phi2, W[S + i]);
    W[2 * S + i] = __fmaf_rn(sigma / c_c13, phi0 - phi2, W[2 * S + i]);
}

}  // namespace mixflow

// Spatial flux step, each of the six components shrunk alone.
__global__ void uUpdate_l1(const float* __restrict__ phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int S = n * n;
    mixflow::step_along_gradient(phi, U, Ubar, n, d, h, mu, i);
    for (int k = 0; k < mixflow::species * d; ++k) {
        U[k * S + i] = U[k * S + i] * frame::shrink_factor(fabsf(U[k * S + i]), mu);
    }
    mixflow::extrapolate(U, Ubar, S, mixflow::species * d, i);
}

// Spatial flux step, all six components of the point shrunk by one factor.
__global__ void uUpdate_l2(const float* __restrict__ phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int S = n * n;
    mixflow::step_along_gradient(phi, U, Ubar, n, d, h, mu, i);
    float squares = 0.0f;
    for (int k = 0; k < mixflow::species * d; ++k) {
        squares = __fmaf_rn(U[k * S + i], U[k * S + i], squares);
    }
    const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), mu);
    for (int k = 0; k < mixflow::species * d; ++k) U[k * S + i] = U[k * S + i] * factor;
    mixflow::extrapolate(U, Ubar, S, mixflow::species * d, i);
}

// Spatial flux step, each species' two directions shrunk together.
__global__ void uUpdate_l12(const float* __restrict__ phi, float* U, float* Ubar, int n, int d,
                            float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int S = n * n;
    mixflow::step_along_gradient(phi, U, Ubar, n, d, h, mu, i);
    for (int s = 0; s < mixflow::species; ++s) {
        const float along = U[s * S + i];
        const float across = U[(mixflow::species + s) * S + i];
        const float factor = frame::shrink_factor(fabsf(sqrtf(__fmaf_rn(along, along, across * across))), mu);
        U[s * S + i] = along * factor;
        U[(mixflow::species + s) * S + i] = across * factor;
    }
    mixflow::extrapolate(U, Ubar, S, mixflow::species * d, i);
}

// Exchange step, each pair's flux shrunk alone with threshold sigma*lambda; h is not used.
__global__ void wUpdate_l1(const float* __restrict__ phi, float* W, float* Wbar, int n, float h,
                           float sigma, float lambda)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int S = n * n;
    mixflow::step_along_exchange(phi, W, Wbar, S, sigma, i);
    const float threshold = sigma * lambda;
    for (int p = 0; p < 3; ++p) {
        W[p * S + i] = W[p * S + i] * frame::shrink_factor(fabsf(W[p * S + i]), threshold);
    }
    mixflow::extrapolate(W, Wbar, S, 3, i);
}

// Exchange step, the three pairs' fluxes shrunk by one factor.
__global__ void wUpdate_l2(const float* __restrict__ phi, float* W, float* Wbar, int n, float h,
                           float sigma, float lambda)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int S = n * n;
    mixflow::step_along_exchange(phi, W, Wbar, S, sigma, i);
    float squares = 0.0f;
    for (int p = 0; p < 3; ++p) squares = __fmaf_rn(W[p * S + i], W[p * S + i], squares);
    const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), sigma * lambda);
    for (int p = 0; p < 3; ++p) W[p * S + i] = W[p * S + i] * factor;
    mixflow::extrapolate(W, Wbar, S, 3, i);
}

// Potential step: phi_s := phi_s + tau*((D_s/h + E_s) + rho1_s - rho0_s), D_s the divergence of
// species s's flux without 1/h, E_s its net exchange.
__global__ void phiUpdate(float* phi, const float* Ubar, const float* Wbar,
                          const float* __restrict__ rho0, const float* __restrict__ rho1, int n,
                          int d, float h, float tau)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int S = n * n;
    const float to_2 = c_c12 * Wbar[i];
    const float to_3_from_2 = c_c23 * Wbar[S + i];
    const float to_3 = c_c13 * Wbar[2 * S + i];
    const float exchange[3] = {-to_2 - to_3, to_2 - to_3_from_2, to_3_from_2 + to_3};
    for (int s = 0; s < mixflow::species; ++s) {
        float D = 0.0f;
        for (int k = 0; k < d; ++k) D = D + Ubar[(mixflow::species * k + s) * S + i];
        if (i % n >= 1) D = D - Ubar[s * S + i - 1];
        if (i / n >= 1) D = D - Ubar[(mixflow::species + s) * S + i - n];
        const float R = ((D / h + exchange[s]) + frame::read_only(&rho1[s * S + i])) -
                        frame::read_only(&rho0[s * S + i]);
        phi[s * S + i] = __fmaf_rn(R, tau, phi[s * S + i]);
    }
}

#endif
