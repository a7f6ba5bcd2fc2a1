// Kernels of one primal-dual iteration for three species, one thread per grid point i that
// handles every species there. Fields are blocks of S = n*n floats: phi, rho0, rho1 a block
// per species s; U, Ubar block 3k + s for species s along direction k (k = 0 from i to i + 1,
// k = 1 from i to i + n); W, Wbar block 0 for the exchange between species 1 and 2, block 1
// between 2 and 3, block 2 between 1 and 3, at the costs in constant memory.
#ifndef MIXFLOW_KERNELS_CUH
#define MIXFLOW_KERNELS_CUH

#include "frame/device.h"
#include "frame/prolongation.cuh"

#include <cuda_runtime.h>

__constant__ float c_c12;
__constant__ float c_c23;
__constant__ float c_c13;

namespace mixflow {

const int species = 3;

// Keeps the old flux in Ubar and takes the gradient step of every species along both
// directions; no step leaves the grid. d is the number of directions, 2 in every call.
template <class Directions>
__device__ __forceinline__ void step_along_gradient(const float* __restrict__ phi, float* U,
                                                    float* Ubar, int n, Directions d, float h,
                                                    float mu, int i)
{
    const int S = n * n;
    const int components = species * d;
    FRAME_UNROLL
    for (int k = 0; k < components; ++k) frame::plane(Ubar, k, S)[i] = frame::plane(U, k, S)[i];
    if (frame::first_index(i, n) < n - 1) {
        FRAME_UNROLL
        for (int s = 0; s < species; ++s) {
            const float* const phi_s = frame::plane(phi, s, S);
            float& flux = frame::plane(U, s, S)[i];
            flux = ((frame::read_only(&phi_s[i + 1]) - frame::read_only(&phi_s[i])) * mu) / h + flux;
        }
    }
    if (frame::second_index(i, n) < n - 1) {
        const float* const phi_above = phi + n;
        FRAME_UNROLL
        for (int s = 0; s < species; ++s) {
            const float here = frame::read_only(&frame::plane(phi, s, S)[i]);
            float& flux = frame::plane(U, species + s, S)[i];
            flux = ((frame::read_only(&frame::plane(phi_above, s, S)[i]) - here) * mu) / h + flux;
        }
    }
}

// Ubar := (U + U) - Ubar for the first count blocks: twice the new flux less the old.
template <class Count>
__device__ __forceinline__ void extrapolate(const float* U, float* Ubar, int S, Count count, int i)
{
    FRAME_UNROLL
    for (int k = 0; k < count; ++k) {
        const float now = frame::plane(U, k, S)[i];
        float& bar = frame::plane(Ubar, k, S)[i];
        bar = (now + now) - bar;
    }
}

// The shrinkages of the spatial flux: each of the 3 d components alone, all of them together,
// or each species' two directions together.
struct shrink_each {
    template <class Directions>
    __device__ __forceinline__ void operator()(float* U, int S, Directions d, float mu, int i) const
    {
        const int components = species * d;
        FRAME_UNROLL
        for (int k = 0; k < components; ++k) {
            float& u = frame::plane(U, k, S)[i];
            u = u * frame::shrink_factor(fabsf(u), mu);
        }
    }
};

struct shrink_all {
    template <class Directions>
    __device__ __forceinline__ void operator()(float* U, int S, Directions d, float mu, int i) const
    {
        const int components = species * d;
        float squares = 0.0f;
        FRAME_UNROLL
        for (int k = 0; k < components; ++k) {
            const float u = frame::plane(U, k, S)[i];
            squares = __fmaf_rn(u, u, squares);
        }
        const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), mu);
        FRAME_UNROLL
        for (int k = 0; k < components; ++k) frame::plane(U, k, S)[i] = frame::plane(U, k, S)[i] * factor;
    }
};

struct shrink_species {
    template <class Directions>
    __device__ __forceinline__ void operator()(float* U, int S, Directions, float mu, int i) const
    {
        FRAME_UNROLL
        for (int s = 0; s < species; ++s) {
            float& along = frame::plane(U, s, S)[i];
            float& across = frame::plane(U, species + s, S)[i];
            const float factor =
                frame::shrink_factor(fabsf(sqrtf(__fmaf_rn(along, along, across * across))), mu);
            along = along * factor;
            across = across * factor;
        }
    }
};

// The spatial flux step of point i with the shrinkage Shrink.
template <class Shrink>
struct spatial_step {
    const float* __restrict__ phi;
    float* U;
    float* Ubar;
    int n;
    float h, mu;
    int i;

    template <class Directions>
    __device__ __forceinline__ void operator()(Directions d) const
    {
        const int S = n * n;
        step_along_gradient(phi, U, Ubar, n, d, h, mu, i);
        Shrink()(U, S, d, mu, i);
        extrapolate(U, Ubar, S, species * d, i);
    }
};

// Keeps the old exchange flux and steps it along the species' potential differences at the point.
__device__ __forceinline__ void step_along_exchange(const float* __restrict__ phi, float* W,
                                                    float* Wbar, int S, float sigma, int i)
{
    FRAME_UNROLL
    for (int p = 0; p < 3; ++p) frame::plane(Wbar, p, S)[i] = frame::plane(W, p, S)[i];
    const float phi0 = frame::read_only(&frame::plane(phi, 0, S)[i]);
    const float phi1 = frame::read_only(&frame::plane(phi, 1, S)[i]);
    const float phi2 = frame::read_only(&frame::plane(phi, 2, S)[i]);
    float& w12 = frame::plane(W, 0, S)[i];
    float& w23 = frame::plane(W, 1, S)[i];
    float& w13 = frame::plane(W, 2, S)[i];
    w12 = __fmaf_rn(sigma / c_c12, phi0 - phi1, w12);
    w23 = __fmaf_rn(sigma / c_c23, phi1 - phi2, w23);
    w13 = __fmaf_rn(sigma / c_c13, phi0 - phi2, w13);
}

// The potential step of point i: phi_s := phi_s + tau*((D_s/h + E_s) + rho1_s - rho0_s), D_s
// the divergence of species s's flux without 1/h, E_s its net exchange.
struct potential_step {
    float* phi;
    const float* Ubar;
    const float* Wbar;
    const float* __restrict__ rho0;
    const float* __restrict__ rho1;
    int n;
    float h, tau;
    int i;

    template <class Directions>
    __device__ __forceinline__ void operator()(Directions d) const
    {
        const int S = n * n;
        const float to_2 = c_c12 * frame::plane(Wbar, 0, S)[i];
        const float to_3_from_2 = c_c23 * frame::plane(Wbar, 1, S)[i];
        const float to_3 = c_c13 * frame::plane(Wbar, 2, S)[i];
        const float exchange[3] = {-to_2 - to_3, to_2 - to_3_from_2, to_3_from_2 + to_3};
        const int directions = d;
        FRAME_UNROLL
        for (int s = 0; s < species; ++s) {
            float D = 0.0f;
            FRAME_UNROLL
            for (int k = 0; k < directions; ++k) D = D + frame::plane(Ubar, species * k + s, S)[i];
            if (frame::first_index(i, n) >= 1) D = D - frame::plane(Ubar, s, S)[i - 1];
            if (frame::second_index(i, n) >= 1) {
                D = D - (frame::plane(Ubar, species + s, S) - n)[i];
            }
            const float R = ((D / h + exchange[s]) + frame::read_only(&frame::plane(rho1, s, S)[i])) -
                            frame::read_only(&frame::plane(rho0, s, S)[i]);
            float& phi_s = frame::plane(phi, s, S)[i];
            phi_s = __fmaf_rn(R, tau, phi_s);
        }
    }
};

}  // namespace mixflow

// Spatial flux step, each of the six components shrunk alone.
__global__ void uUpdate_l1(const float* __restrict__ phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const mixflow::spatial_step<mixflow::shrink_each> step = {phi, U, Ubar, n, h, mu, i};
    frame::with_count(d, frame::counts<2>(), step);
}

// Spatial flux step, all six components of the point shrunk by one factor.
__global__ void uUpdate_l2(const float* __restrict__ phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const mixflow::spatial_step<mixflow::shrink_all> step = {phi, U, Ubar, n, h, mu, i};
    frame::with_count(d, frame::counts<2>(), step);
}

// Spatial flux step, each species' two directions shrunk together.
__global__ void uUpdate_l12(const float* __restrict__ phi, float* U, float* Ubar, int n, int d,
                            float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const mixflow::spatial_step<mixflow::shrink_species> step = {phi, U, Ubar, n, h, mu, i};
    frame::with_count(d, frame::counts<2>(), step);
}

// Exchange step, each pair's flux shrunk alone with threshold sigma*lambda; h is not used.
__global__ void wUpdate_l1(const float* __restrict__ phi, float* W, float* Wbar, int n, float h,
                           float sigma, float lambda)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int S = n * n;
    mixflow::step_along_exchange(phi, W, Wbar, S, sigma, i);
    const float threshold = sigma * lambda;
    FRAME_UNROLL
    for (int p = 0; p < 3; ++p) {
        float& w = frame::plane(W, p, S)[i];
        w = w * frame::shrink_factor(fabsf(w), threshold);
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
    FRAME_UNROLL
    for (int p = 0; p < 3; ++p) {
        const float w = frame::plane(W, p, S)[i];
        squares = __fmaf_rn(w, w, squares);
    }
    const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), sigma * lambda);
    FRAME_UNROLL
    for (int p = 0; p < 3; ++p) frame::plane(W, p, S)[i] = frame::plane(W, p, S)[i] * factor;
    mixflow::extrapolate(W, Wbar, S, 3, i);
}

// Potential step of every species.
__global__ void phiUpdate(float* phi, const float* Ubar, const float* Wbar,
                          const float* __restrict__ rho0, const float* __restrict__ rho1, int n,
                          int d, float h, float tau)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const mixflow::potential_step step = {phi, Ubar, Wbar, rho0, rho1, n, h, tau, i};
    frame::with_count(d, frame::counts<2>(), step);
}

#endif
