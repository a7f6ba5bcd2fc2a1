// Kernels of one primal-dual iteration for real 3 x 3 matrix densities, one thread per grid
// point i of N = n*n. Phi, rho0, rho1: nine planes, entry (a, b) in plane a + 3b; U, Ubar: a
// matrix per direction k, plane 9k + a + 3b; W, Wbar: a matrix per member l of the stack L,
// plane 9l + a + 3b; L_l(a, b) is element a + 3b + 9l of L.
#ifndef SYMFLOW_KERNELS_CUH
#define SYMFLOW_KERNELS_CUH

#include "frame/device.h"
#include "matrix_common/operators.cuh"

#include <cuda_runtime.h>

namespace symflow {

using matrix_common::entry;

// Keeps the old flux and takes the gradient step of the nine entries along both directions.
__device__ __forceinline__ void spatial_step(const float* __restrict__ Phi, float* U, float* Ubar,
                                             int n, int d, float h, float mu, int i)
{
    matrix_common::keep(U, Ubar, 0, 9 * d, n * n, i);
    matrix_common::gradient_step(Phi, U, 0, 0, n, h, mu, i);
}

// Keeps the old flux and steps it by sigma (L_l Phi - Phi L_l) for every member l.
__device__ __forceinline__ void commutator_step(const float* __restrict__ L,
                                                const float* __restrict__ Phi, float* W,
                                                float* Wbar, int n, int ell, float sigma, int i)
{
    const int N = n * n;
    matrix_common::keep(W, Wbar, 0, 9 * ell, N, i);
    float phi[9];
    for (int p = 0; p < 9; ++p) phi[p] = frame::read_only(&Phi[p * N + i]);
    for (int l = 0; l < ell; ++l) {
        float Ll[9];
        for (int p = 0; p < 9; ++p) Ll[p] = frame::read_only(&L[9 * l + p]);
        for (int b = 0; b < 3; ++b) {
            for (int a = 0; a < 3; ++a) {
                float& w = W[(9 * l + entry(a, b)) * N + i];
                float acc = w;
                for (int k = 0; k < 3; ++k) {
                    acc = __fmaf_rn(Ll[entry(a, k)] * sigma, phi[entry(k, b)], acc);
                    acc = acc - ((phi[entry(a, k)] * sigma) * Ll[entry(k, b)]);
                }
                w = acc;
            }
        }
    }
}

// Each of count planes from the first shrunk alone by its absolute value.
__device__ __forceinline__ void shrink_each(float* X, int count, float threshold, int N, int i)
{
    for (int p = 0; p < count; ++p) {
        X[p * N + i] = X[p * N + i] * frame::shrink_factor(fabsf(X[p * N + i]), threshold);
    }
}

// All count planes shrunk together by the length of the point's entries.
__device__ __forceinline__ void shrink_together(float* X, int count, float threshold, int N, int i)
{
    float squares = 0.0f;
    for (int p = 0; p < count; ++p) squares = __fmaf_rn(X[p * N + i], X[p * N + i], squares);
    const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), threshold);
    for (int p = 0; p < count; ++p) X[p * N + i] = factor * X[p * N + i];
}

}  // namespace symflow

// Spatial step, each of the 18 entries shrunk alone (l1).
__global__ void uUpdate_l1(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    symflow::spatial_step(Phi, U, Ubar, n, d, h, mu, i);
    symflow::shrink_each(U, 9 * d, mu, n * n, i);
    matrix_common::extrapolate(U, Ubar, 0, 9 * d, n * n, i);
}

// Spatial step, the 18 entries of the point shrunk together (l2).
__global__ void uUpdate_l2(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    symflow::spatial_step(Phi, U, Ubar, n, d, h, mu, i);
    symflow::shrink_together(U, 9 * d, mu, n * n, i);
    matrix_common::extrapolate(U, Ubar, 0, 9 * d, n * n, i);
}

// Spatial step without shrinkage.
__global__ void uUpdate_nuc(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                            float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    symflow::spatial_step(Phi, U, Ubar, n, d, h, mu, i);
    matrix_common::extrapolate(U, Ubar, 0, 9 * d, n * n, i);
}

// L step, each of the 9 ell entries shrunk alone with threshold lambda*sigma; h is not read.
__global__ void wUpdate_l1(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    symflow::commutator_step(L, Phi, W, Wbar, n, ell, sigma, i);
    symflow::shrink_each(W, 9 * ell, lambda * sigma, n * n, i);
    matrix_common::extrapolate(W, Wbar, 0, 9 * ell, n * n, i);
}

// L step, the 9 ell entries of the point shrunk together.
__global__ void wUpdate_l2(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    symflow::commutator_step(L, Phi, W, Wbar, n, ell, sigma, i);
    symflow::shrink_together(W, 9 * ell, lambda * sigma, n * n, i);
    matrix_common::extrapolate(W, Wbar, 0, 9 * ell, n * n, i);
}

// L step without shrinkage; lambda is not read.
__global__ void wUpdate_nuc(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                            float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    symflow::commutator_step(L, Phi, W, Wbar, n, ell, sigma, i);
    matrix_common::extrapolate(W, Wbar, 0, 9 * ell, n * n, i);
}

// Potential step: Phi := Phi + tau*(D(Ubar)/h + S(Wbar) + rho1 - rho0), the coupling
// S = sum over l of (Wbar_l L_l - L_l Wbar_l), each product rounded before it is added.
__global__ void PhiUpdate(const float* __restrict__ L, float* Phi, const float* Ubar,
                          const float* Wbar, const float* __restrict__ rho0,
                          const float* __restrict__ rho1, int n, int d, int ell, float h,
                          float tau)
{
    using matrix_common::entry;
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int N = n * n;
    float S[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int l = 0; l < ell; ++l) {
        float Ll[9], Wl[9];
        for (int p = 0; p < 9; ++p) {
            Ll[p] = frame::read_only(&L[9 * l + p]);
            Wl[p] = Wbar[(9 * l + p) * N + i];
        }
        for (int b = 0; b < 3; ++b) {
            for (int a = 0; a < 3; ++a) {
                float& s = S[entry(a, b)];
                for (int k = 0; k < 3; ++k) {
                    s = s - Ll[entry(a, k)] * Wl[entry(k, b)];
                    s = s + Wl[entry(a, k)] * Ll[entry(k, b)];
                }
            }
        }
    }
    for (int p = 0; p < 9; ++p) {
        const float T = matrix_common::divergence(Ubar, 0, p, n, d, i);
        matrix_common::potential_step(Phi, rho0, rho1, p, T, S[p], h, tau, N, i);
    }
}

#endif
