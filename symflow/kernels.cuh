// Kernels of one primal-dual iteration for real 3 x 3 matrix densities, one thread per grid point
// i of the n*n points, the planes of a field matrix_common::plane_stride(n) floats apart. Phi,
// rho0, rho1: nine planes, entry (a, b) in plane a + 3b; U, Ubar: a matrix per direction k, plane
// 9k + a + 3b; W, Wbar: a matrix per member l of the stack L, plane 9l + a + 3b; L_l(a, b) is
// element a + 3b + 9l of L.
#ifndef SYMFLOW_KERNELS_CUH
#define SYMFLOW_KERNELS_CUH

#include "frame/device.h"
#include "matrix_common/operators.cuh"

#include <cuda_runtime.h>

namespace symflow {

using matrix_common::entry;

// Each of the nine planes of count matrices from the first shrunk alone by its absolute value.
template <class Count>
__device__ __forceinline__ void shrink_each(float* X, Count count, float threshold, int stride, int i)
{
    const int matrices = count;
    FRAME_UNROLL
    for (int m = 0; m < matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            float& x = frame::plane(X, 9 * m + q, stride)[i];
            x = x * frame::shrink_factor(fabsf(x), threshold);
        }
    }
}

// All those planes shrunk together by the length of the point's entries.
template <class Count>
__device__ __forceinline__ void shrink_together(float* X, Count count, float threshold, int stride,
                                                int i)
{
    const int matrices = count;
    float squares = 0.0f;
    FRAME_UNROLL
    for (int m = 0; m < matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            const float x = frame::plane(X, 9 * m + q, stride)[i];
            squares = __fmaf_rn(x, x, squares);
        }
    }
    const float factor = frame::shrink_factor(fabsf(sqrtf(squares)), threshold);
    FRAME_UNROLL
    for (int m = 0; m < matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            float& x = frame::plane(X, 9 * m + q, stride)[i];
            x = factor * x;
        }
    }
}

struct no_shrinkage {
    template <class Count>
    __device__ __forceinline__ void operator()(float*, Count, float, int, int) const
    {
    }
};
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

// The spatial step of point i: keep the old flux, step the nine entries along both
// directions, shrink with Shrink, extrapolate.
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
        matrix_common::keep(U, Ubar, 0, d, stride, i);
        matrix_common::gradient_step(Phi, U, 0, 0, n, h, mu, i);
        Shrink()(U, d, mu, stride, i);
        matrix_common::extrapolate(U, Ubar, 0, d, stride, i);
    }
};

// The L step of point i: keep the old flux, step it by sigma (L_l Phi - Phi L_l) for every
// member l, shrink with Shrink (threshold lambda*sigma), extrapolate.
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
        matrix_common::keep(W, Wbar, 0, ell, stride, i);
        float phi[9];
        FRAME_UNROLL
        for (int p = 0; p < 9; ++p) phi[p] = frame::read_only(&frame::plane(Phi, p, stride)[i]);
        FRAME_UNROLL
        for (int l = 0; l < members; ++l) {
            float Ll[9];
            FRAME_UNROLL
            for (int p = 0; p < 9; ++p) Ll[p] = frame::read_only(&L[9 * l + p]);
            FRAME_UNROLL
            for (int b = 0; b < 3; ++b) {
                FRAME_UNROLL
                for (int a = 0; a < 3; ++a) {
                    float& w = frame::plane(W, 9 * l + entry(a, b), stride)[i];
                    float acc = w;
                    FRAME_UNROLL
                    for (int k = 0; k < 3; ++k) {
                        acc = __fmaf_rn(Ll[entry(a, k)] * sigma, phi[entry(k, b)], acc);
                        acc = acc - ((phi[entry(a, k)] * sigma) * Ll[entry(k, b)]);
                    }
                    w = acc;
                }
            }
        }
        Shrink()(W, ell, lambda * sigma, stride, i);
        matrix_common::extrapolate(W, Wbar, 0, ell, stride, i);
    }
};

// The potential step of point i: Phi := Phi + tau*(D(Ubar)/h + S(Wbar) + rho1 - rho0), the
// coupling S = sum over l of (Wbar_l L_l - L_l Wbar_l), each product rounded before it is
// added.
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
        float S[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        FRAME_UNROLL
        for (int l = 0; l < members; ++l) {
            float Ll[9], Wl[9];
            FRAME_UNROLL
            for (int p = 0; p < 9; ++p) {
                Ll[p] = frame::read_only(&L[9 * l + p]);
                Wl[p] = frame::plane(Wbar, 9 * l + p, stride)[i];
            }
            FRAME_UNROLL
            for (int b = 0; b < 3; ++b) {
                FRAME_UNROLL
                for (int a = 0; a < 3; ++a) {
                    float& s = S[entry(a, b)];
                    FRAME_UNROLL
                    for (int k = 0; k < 3; ++k) {
                        s = s - Ll[entry(a, k)] * Wl[entry(k, b)];
                        s = s + Wl[entry(a, k)] * Ll[entry(k, b)];
                    }
                }
            }
        }
        FRAME_UNROLL
        for (int p = 0; p < 9; ++p) {
            const float T = matrix_common::divergence(Ubar, 0, p, n, d, i);
            matrix_common::potential_step(Phi, rho0, rho1, p, T, S[p], h, tau, stride, i);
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

}  // namespace symflow

// Spatial step, each of the 18 entries shrunk alone (l1).
__global__ void uUpdate_l1(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    symflow::spatial_update<symflow::shrink_each_entry>(Phi, U, Ubar, n, d, h, mu);
}

// Spatial step, the 18 entries of the point shrunk together (l2).
__global__ void uUpdate_l2(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                           float h, float mu)
{
    symflow::spatial_update<symflow::shrink_all_entries>(Phi, U, Ubar, n, d, h, mu);
}

// Spatial step without shrinkage.
__global__ void uUpdate_nuc(const float* __restrict__ Phi, float* U, float* Ubar, int n, int d,
                            float h, float mu)
{
    symflow::spatial_update<symflow::no_shrinkage>(Phi, U, Ubar, n, d, h, mu);
}

// L step, each of the 9 ell entries shrunk alone with threshold lambda*sigma; h is not read.
template <int Form>
__global__ void wUpdate_l1(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    symflow::commutator_update<symflow::shrink_each_entry, Form>(L, Phi, W, Wbar, lambda, n, ell, sigma);
}

// L step, the 9 ell entries of the point shrunk together.
template <int Form>
__global__ void wUpdate_l2(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                           float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    symflow::commutator_update<symflow::shrink_all_entries, Form>(L, Phi, W, Wbar, lambda, n, ell, sigma);
}

// L step without shrinkage; lambda is not read.
template <int Form>
__global__ void wUpdate_nuc(const float* __restrict__ L, const float* __restrict__ Phi, float* W,
                            float* Wbar, float lambda, int n, int ell, float h, float sigma)
{
    symflow::commutator_update<symflow::no_shrinkage, Form>(L, Phi, W, Wbar, lambda, n, ell, sigma);
}

// Potential step.
__global__ void PhiUpdate(const float* __restrict__ L, float* Phi, const float* Ubar,
                          const float* Wbar, const float* __restrict__ rho0,
                          const float* __restrict__ rho1, int n, int d, int ell, float h,
                          float tau)
{
    const symflow::potential_step step = {L, Phi, Ubar, Wbar, rho0, rho1, n, h, tau,
                                          static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x)};
    frame::with_counts<2>(d, ell, symflow::common_members(), step);
}

#endif
