// Kernels of one primal-dual iteration for complex 3 x 3 matrix densities, one thread per grid
// point i of N = n*n. Every field holds its real parts, then its imaginary parts: Phi, rho0,
// rho1 entry (a, b) in plane a + 3b (imaginary part 9 + a + 3b); U, Ubar direction k in plane
// 9k + a + 3b (imaginary part 9d + 9k + a + 3b); W, Wbar member l in plane 9l + a + 3b
// (imaginary part 9 ell + 9l + a + 3b); L_l(a, b) is element a + 3b + 9l of L, its imaginary
// part element 9 ell + a + 3b + 9l. Products are complex products, without conjugation.
#ifndef HERMFLOW_KERNELS_CUH
#define HERMFLOW_KERNELS_CUH

#include "frame/device.h"
#include "matrix_common/operators.cuh"

#include <cuda_runtime.h>

namespace hermflow {

using matrix_common::entry;

// Keeps the old flux and takes the gradient step of the real and the imaginary parts.
__device__ __forceinline__ void spatial_step(const float* __restrict__ Phi, float* U, float* Ubar,
                                             int n, int d, float h, float mu, int i)
{
    matrix_common::keep(U, Ubar, 0, 18 * d, n * n, i);
    matrix_common::gradient_step(Phi, U, 0, 0, n, h, mu, i);
    matrix_common::gradient_step(Phi, U, 9, 9 * d, n, h, mu, i);
}

// |z|^2 as re*re + (im*im): the imaginary square rounded first, the rest one multiply-add.
__device__ __forceinline__ float square_modulus(float re, float im)
{
    return __fmaf_rn(re, re, im * im);
}

// Each of count complex entries shrunk alone by its modulus; real parts in the count planes
// from 0, imaginary parts in the count planes after them.
__device__ __forceinline__ void shrink_each(float* X, int count, float threshold, int N, int i)
{
    for (int p = 0; p < count; ++p) {
        float& re = X[p * N + i];
        float& im = X[(count + p) * N + i];
        const float a = sqrtf(square_modulus(re, im));
        if (a <= threshold) {
            re = 0.0f;
            im = 0.0f;
        } else {
            const float factor = 1.0f - threshold / a;
            re = re * factor;
            im = factor * im;
        }
    }
}

// All count complex entries shrunk together by the length of the point's entries.
__device__ __forceinline__ void shrink_together(float* X, int count, float threshold, int N, int i)
{
    float squares = 0.0f;
    for (int p = 0; p < count; ++p) {
        squares = squares + square_modulus(X[p * N + i], X[(count + p) * N + i]);
    }
    const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), threshold);
    for (int p = 0; p < 2 * count; ++p) X[p * N + i] = X[p * N + i] * factor;
}

// Keeps the old flux and steps it by sigma (L_l Phi - Phi L_l) for every member l, in the
// stated order of the real and imaginary operations; v' is v*sigma, rounded.
__device__ __forceinline__ void commutator_step(const float* __restrict__ L,
                                                const float* __restrict__ Phi, float* W,
                                                float* Wbar, int n, int ell, float sigma, int i)
{
    const int N = n * n;
    const int imaginary = 9 * ell;
    matrix_common::keep(W, Wbar, 0, 18 * ell, N, i);
    float phi_re[9], phi_im[9];
    for (int p = 0; p < 9; ++p) {
        phi_re[p] = frame::read_only(&Phi[p * N + i]);
        phi_im[p] = frame::read_only(&Phi[(9 + p) * N + i]);
    }
    for (int l = 0; l < ell; ++l) {
        float L_re[9], L_im[9];
        for (int p = 0; p < 9; ++p) {
            L_re[p] = frame::read_only(&L[9 * l + p]);
            L_im[p] = frame::read_only(&L[imaginary + 9 * l + p]);
        }
        for (int a = 0; a < 3; ++a) {
            // Row a of L_l and of Phi, times sigma, serve all three columns.
            float L_re_s[3], L_im_s[3], phi_re_s[3], phi_im_s[3];
            for (int k = 0; k < 3; ++k) {
                L_re_s[k] = L_re[entry(a, k)] * sigma;
                L_im_s[k] = L_im[entry(a, k)] * sigma;
                phi_re_s[k] = phi_re[entry(a, k)] * sigma;
                phi_im_s[k] = phi_im[entry(a, k)] * sigma;
            }
            for (int b = 0; b < 3; ++b) {
                float& Wr = W[(9 * l + entry(a, b)) * N + i];
                float& Wi = W[(imaginary + 9 * l + entry(a, b)) * N + i];
                float re = Wr;
                float im = Wi;
                for (int k = 0; k < 3; ++k) {
                    re = __fmaf_rn(L_re_s[k], phi_re[entry(k, b)], re);
                    re = re - L_im_s[k] * phi_im[entry(k, b)];
                    im = __fmaf_rn(L_re_s[k], phi_im[entry(k, b)], im);
                    im = __fmaf_rn(L_im_s[k], phi_re[entry(k, b)], im);
                    re = re - phi_re_s[k] * L_re[entry(k, b)];
                    re = __fmaf_rn(phi_im_s[k], L_im[entry(k, b)], re);
                    im = im - phi_re_s[k] * L_im[entry(k, b)];
                    im = im - phi_im_s[k] * L_re[entry(k, b)];
                }
                Wr = re;
                Wi = im;
            }
        }
    }
}

}  // namespace hermflow

// Spatial step, each of the 18 complex entries shrunk alone by its modulus (l1).
__global__ void uUpdate_l1(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    hermflow::spatial_step(Phi, U, Ubar, n, d, h, mu, i);
    hermflow::shrink_each(U, 9 * d, mu, n * n, i);
    matrix_common::extrapolate(U, Ubar, 0, 18 * d, n * n, i);
}

// Spatial step, the 36 real and imaginary parts of the point shrunk together (l2).
__global__ void uUpdate_l2(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    hermflow::spatial_step(Phi, U, Ubar, n, d, h, mu, i);
    hermflow::shrink_together(U, 9 * d, mu, n * n, i);
    matrix_common::extrapolate(U, Ubar, 0, 18 * d, n * n, i);
}

// L step, each of the 9 ell complex entries shrunk alone with threshold lambda*sigma; h is not
// read.
__global__ void wUpdate_l1(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    hermflow::commutator_step(L, Phi, W, Wbar, n, ell, sigma, i);
    hermflow::shrink_each(W, 9 * ell, lambda * sigma, n * n, i);
    matrix_common::extrapolate(W, Wbar, 0, 18 * ell, n * n, i);
}

// L step, all 9 ell complex entries of the point shrunk together.
__global__ void wUpdate_l2(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    hermflow::commutator_step(L, Phi, W, Wbar, n, ell, sigma, i);
    hermflow::shrink_together(W, 9 * ell, lambda * sigma, n * n, i);
    matrix_common::extrapolate(W, Wbar, 0, 18 * ell, n * n, i);
}

// Potential step: Phi := Phi + tau*(D(Ubar)/h + S(Wbar) + rho1 - rho0) for the 18 planes, the
// coupling S = sum over l of (Wbar_l L_l - L_l Wbar_l), each product rounded before it is added.
__global__ void PhiUpdate(const float* __restrict__ L, float* Phi, const float* Ubar,
                          const float* Wbar, const float* __restrict__ rho0,
                          const float* __restrict__ rho1, int n, int d, int ell, float h,
                          float tau)
{
    using matrix_common::entry;
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int N = n * n;
    const int imaginary = 9 * ell;
    float S_re[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float S_im[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int l = 0; l < ell; ++l) {
        float L_re[9], L_im[9], W_re[9], W_im[9];
        for (int p = 0; p < 9; ++p) {
            L_re[p] = frame::read_only(&L[9 * l + p]);
            L_im[p] = frame::read_only(&L[imaginary + 9 * l + p]);
            W_re[p] = Wbar[(9 * l + p) * N + i];
            W_im[p] = Wbar[(imaginary + 9 * l + p) * N + i];
        }
        for (int b = 0; b < 3; ++b) {
            for (int a = 0; a < 3; ++a) {
                float& sr = S_re[entry(a, b)];
                float& si = S_im[entry(a, b)];
                for (int k = 0; k < 3; ++k) {
                    const int x = entry(a, k), y = entry(k, b);
                    sr = (sr - L_re[x] * W_re[y]) + L_im[x] * W_im[y];
                    si = (si - L_re[x] * W_im[y]) - L_im[x] * W_re[y];
                    sr = (sr + W_re[x] * L_re[y]) - W_im[x] * L_im[y];
                    si = (si + W_re[x] * L_im[y]) + W_im[x] * L_re[y];
                }
            }
        }
    }
    for (int p = 0; p < 9; ++p) {
        const float T = matrix_common::divergence(Ubar, 0, p, n, d, i);
        matrix_common::potential_step(Phi, rho0, rho1, p, T, S_re[p], h, tau, N, i);
    }
    for (int p = 0; p < 9; ++p) {
        const float T = matrix_common::divergence(Ubar, 9 * d, p, n, d, i);
        matrix_common::potential_step(Phi, rho0, rho1, 9 + p, T, S_im[p], h, tau, N, i);
    }
}

#endif
