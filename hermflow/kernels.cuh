// Kernels of one primal-dual iteration for complex 3 x 3 matrix densities, one thread per grid
// point i of the n*n points, the planes of a field matrix_common::plane_stride(n) floats apart.
// Every field holds its real parts, then its imaginary parts: Phi, rho0, rho1 entry (a, b) in
// plane a + 3b (imaginary part 9 + a + 3b); U, Ubar direction k in plane 9k + a + 3b (imaginary
// part 9d + 9k + a + 3b); W, Wbar member l in plane 9l + a + 3b (imaginary part 9 ell + 9l + a +
// 3b); L_l(a, b) is element a + 3b + 9l of L, its imaginary part element 9 ell + a + 3b + 9l.
// Products are complex products, without conjugation.
#ifndef HERMFLOW_KERNELS_CUH
#define HERMFLOW_KERNELS_CUH

#include "frame/device.h"
#include "matrix_common/operators.cuh"

#include <cuda_runtime.h>

namespace hermflow {

using matrix_common::entry;

// |z|^2 as re*re + (im*im): the imaginary square rounded first, the rest one multiply-add.
__device__ __forceinline__ float square_modulus(float re, float im)
{
    return __fmaf_rn(re, re, im * im);
}

// Each of the nine complex entries of count matrices shrunk alone by its modulus; real parts in
// the planes from 0, imaginary parts in as many planes after them.
template <class Count>
__device__ __forceinline__ void shrink_each(float* X, Count count, float threshold, int stride, int i)
{
    const int matrices = count;
    const int imaginary = 9 * matrices;
    FRAME_MEMBER_LOOP
    for (int m = 0; m < matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            float& re = frame::plane(X, 9 * m + q, stride)[i];
            float& im = frame::plane(X, imaginary + 9 * m + q, stride)[i];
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
}

// All those entries shrunk together by the length of the point's entries.
template <class Count>
__device__ __forceinline__ void shrink_together(float* X, Count count, float threshold, int stride,
                                                int i)
{
    const int matrices = count;
    const int imaginary = 9 * matrices;
    float squares = 0.0f;
    FRAME_MEMBER_LOOP
    for (int m = 0; m < matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            squares = squares + square_modulus(frame::plane(X, 9 * m + q, stride)[i],
                                               frame::plane(X, imaginary + 9 * m + q, stride)[i]);
        }
    }
    const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), threshold);
    FRAME_MEMBER_LOOP
    for (int m = 0; m < 2 * matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            float& x = frame::plane(X, 9 * m + q, stride)[i];
            x = x * factor;
        }
    }
}

struct shrink_each_entry {
    template <class Count>
    __device__ __forceinline__ void operator()(float* X, Count count, float t, int stride, int i) const
    {
        shrink_each(X, count, t, stride, i);
    }
};
struct shrink_all_entries {
    template <class Count>
    __device__ __forceinline__ void operator()(float* X, Count count, float t, int stride, int i) const
    {
        shrink_together(X, count, t, stride, i);
    }
};

// The spatial step of point i: keep the old flux, take the gradient step of the real and the
// imaginary parts, shrink with Shrink, extrapolate.
template <class Shrink>
struct spatial_step {
    const float* __restrict__ Phi;
    float* U;
    float* Ubar;
    int n;
    float h, mu;
    int i;

    template <class Directions>
    __device__ __forceinline__ void operator()(Directions d) const
    {
        const int stride = matrix_common::plane_stride(n);
        const int directions = d;
        matrix_common::keep(U, Ubar, 0, 2 * directions, stride, i);
        matrix_common::gradient_step(Phi, U, 0, 0, n, h, mu, i);
        matrix_common::gradient_step(Phi, U, 9, 9 * directions, n, h, mu, i);
        Shrink()(U, d, mu, stride, i);
        matrix_common::extrapolate(U, Ubar, 0, 2 * directions, stride, i);
    }
};

// The L step of point i: keep the old flux, step it by sigma (L_l Phi - Phi L_l) for every
// member l, in the stated order of the real and imaginary operations (v' is v*sigma, rounded),
// shrink with Shrink (threshold lambda*sigma), extrapolate.
template <class Shrink>
struct commutator_step {
    const float* __restrict__ L;
    const float* __restrict__ Phi;
    float* W;
    float* Wbar;
    float lambda;
    int n;
    float sigma;
    int i;

    template <class Members>
    __device__ __forceinline__ void operator()(Members ell) const
    {
        const int stride = matrix_common::plane_stride(n);
        const int members = ell;
        const int imaginary = 9 * members;
        matrix_common::keep(W, Wbar, 0, 2 * members, stride, i);
        float phi_re[9], phi_im[9];
        FRAME_UNROLL
        for (int p = 0; p < 9; ++p) {
            phi_re[p] = frame::read_only(&frame::plane(Phi, p, stride)[i]);
            phi_im[p] = frame::read_only(&frame::plane(Phi, 9 + p, stride)[i]);
        }
        FRAME_MEMBER_LOOP
        for (int l = 0; l < members; ++l) {
            float L_re[9], L_im[9];
            FRAME_UNROLL
            for (int p = 0; p < 9; ++p) {
                L_re[p] = frame::read_only(&L[9 * l + p]);
                L_im[p] = frame::read_only(&L[imaginary + 9 * l + p]);
            }
            FRAME_UNROLL
            for (int a = 0; a < 3; ++a) {
                // Row a of L_l and of Phi, times sigma, serve all three columns.
                float L_re_s[3], L_im_s[3], phi_re_s[3], phi_im_s[3];
                FRAME_UNROLL
                for (int k = 0; k < 3; ++k) {
                    L_re_s[k] = L_re[entry(a, k)] * sigma;
                    L_im_s[k] = L_im[entry(a, k)] * sigma;
                    phi_re_s[k] = phi_re[entry(a, k)] * sigma;
                    phi_im_s[k] = phi_im[entry(a, k)] * sigma;
                }
                FRAME_UNROLL
                for (int b = 0; b < 3; ++b) {
                    float& Wr = frame::plane(W, 9 * l + entry(a, b), stride)[i];
                    float& Wi = frame::plane(W, imaginary + 9 * l + entry(a, b), stride)[i];
                    float re = Wr;
                    float im = Wi;
                    FRAME_UNROLL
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
        Shrink()(W, ell, lambda * sigma, stride, i);
        matrix_common::extrapolate(W, Wbar, 0, 2 * members, stride, i);
    }
};

// The potential step of point i: Phi := Phi + tau*(D(Ubar)/h + S(Wbar) + rho1 - rho0) for the
// 18 planes, the coupling S = sum over l of (Wbar_l L_l - L_l Wbar_l), each product rounded
// before it is added.
struct potential_step {
    const float* __restrict__ L;
    float* Phi;
    const float* Ubar;
    const float* Wbar;
    const float* __restrict__ rho0;
    const float* __restrict__ rho1;
    int n;
    float h, tau;
    int i;

    template <class Directions, class Members>
    __device__ __forceinline__ void operator()(Directions d, Members ell) const
    {
        const int stride = matrix_common::plane_stride(n);
        const int members = ell;
        const int imaginary = 9 * members;
        float S_re[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        float S_im[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        FRAME_UNROLL
        for (int l = 0; l < members; ++l) {
            float L_re[9], L_im[9], W_re[9], W_im[9];
            FRAME_UNROLL
            for (int p = 0; p < 9; ++p) {
                L_re[p] = frame::read_only(&L[9 * l + p]);
                L_im[p] = frame::read_only(&L[imaginary + 9 * l + p]);
                W_re[p] = frame::plane(Wbar, 9 * l + p, stride)[i];
                W_im[p] = frame::plane(Wbar, imaginary + 9 * l + p, stride)[i];
            }
            FRAME_UNROLL
            for (int b = 0; b < 3; ++b) {
                FRAME_UNROLL
                for (int a = 0; a < 3; ++a) {
                    float& sr = S_re[entry(a, b)];
                    float& si = S_im[entry(a, b)];
                    FRAME_UNROLL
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
        const int directions = d;
        FRAME_UNROLL
        for (int p = 0; p < 9; ++p) {
            const float T = matrix_common::divergence(Ubar, 0, p, n, d, i);
            matrix_common::potential_step(Phi, rho0, rho1, p, T, S_re[p], h, tau, stride, i);
        }
        FRAME_UNROLL
        for (int p = 0; p < 9; ++p) {
            const float T = matrix_common::divergence(Ubar, 9 * directions, p, n, d, i);
            matrix_common::potential_step(Phi, rho0, rho1, 9 + p, T, S_im[p], h, tau, stride, i);
        }
    }
};

// The member counts whose loops unroll: the stacks of two to four matrices (a stack has at least
// two) that bases of 3 x 3 matrices and their examples use; others run the general form.
typedef frame::counts<2, 3, 4> common_members;
// (The L steps are kernel templates over their form of these, frame::form_of(ell,
// common_members()), so that a GPU runs the registers of its stack's form alone.)

template <class Shrink>
__device__ __forceinline__ void spatial_update(const float* __restrict__ Phi, float* U,
                                               float* Ubar, int n, int d, float h, float mu)
{
    const spatial_step<Shrink> step = {Phi, U, Ubar, n, h, mu,
                                       static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x)};
    frame::with_count(d, frame::counts<2>(), step);
}

template <class Shrink, int Form>
__device__ __forceinline__ void commutator_update(const float* __restrict__ L,
                                                  const float* __restrict__ Phi, float* W,
                                                  float* Wbar, float lambda, int n, int ell,
                                                  float sigma)
{
    const commutator_step<Shrink> step = {L, Phi, W, Wbar, lambda, n, sigma,
                                          static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x)};
    frame::with_count_of_form(ell, common_members(), step, frame::form_tag<Form>());
}

}  // namespace hermflow

// Spatial step, each of the 18 complex entries shrunk alone by its modulus (l1).
__global__ void uUpdate_l1(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    hermflow::spatial_update<hermflow::shrink_each_entry>(Phi, U, Ubar, n, d, h, mu);
}

// Spatial step, the 36 real and imaginary parts of the point shrunk together (l2).
__global__ void uUpdate_l2(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    hermflow::spatial_update<hermflow::shrink_all_entries>(Phi, U, Ubar, n, d, h, mu);
}

// L step, each of the 9 ell complex entries shrunk alone with threshold lambda*sigma; h is not
// read.
template <int Form>
__global__ void wUpdate_l1(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    hermflow::commutator_update<hermflow::shrink_each_entry, Form>(L, Phi, W, Wbar, lambda, n, ell, sigma);
}

// L step, all 9 ell complex entries of the point shrunk together.
template <int Form>
__global__ void wUpdate_l2(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    hermflow::commutator_update<hermflow::shrink_all_entries, Form>(L, Phi, W, Wbar, lambda, n, ell, sigma);
}

// Potential step of the 18 planes.
__global__ void PhiUpdate(const float* __restrict__ L, float* Phi, const float* Ubar,
                          const float* Wbar, const float* __restrict__ rho0,
                          const float* __restrict__ rho1, int n, int d, int ell, float h,
                          float tau)
{
    const hermflow::potential_step step = {L, Phi, Ubar, Wbar, rho0, rho1, n, h, tau,
                                           static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x)};
    frame::with_counts<2>(d, ell, hermflow::common_members(), step);
}

#endif
