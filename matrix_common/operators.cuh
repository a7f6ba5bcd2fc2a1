// The steps both matrix solvers take plane by plane, for the thread's own point i of the n*n
// points: X_p is element i of plane p of field X, the planes plane_stride(n) floats apart. A real
// field is one set of planes; a complex field two, its imaginary parts after all its real ones,
// and these steps run once for each set. Counts of matrices (directions d, members ell) come as an
// int or as a frame::fixed_count.
#ifndef MATRIX_COMMON_OPERATORS_CUH
#define MATRIX_COMMON_OPERATORS_CUH

#include "frame/device.h"
#include "matrix_common/planes.cuh"

#include <cuda_runtime.h>

namespace matrix_common {

// Entry (a, b) of a 3 x 3 matrix: column-major, as MATLAB stores it.
__device__ __forceinline__ int entry(int a, int b)
{
    return a + 3 * b;
}

// bar_p := X_p for the nine planes of each of count matrices from plane first: the old flux,
// kept.
template <class Count>
__device__ __forceinline__ void keep(const float* X, float* bar, int first, Count count, int stride,
                                     int i)
{
    const int matrices = count;
    FRAME_MEMBER_LOOP
    for (int m = 0; m < matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            const int p = first + 9 * m + q;
            frame::plane(bar, p, stride)[i] = frame::plane(X, p, stride)[i];
        }
    }
}

// bar_p := (X_p + X_p) - bar_p for the same planes: twice the new flux less the old.
template <class Count>
__device__ __forceinline__ void extrapolate(const float* X, float* bar, int first, Count count,
                                            int stride, int i)
{
    const int matrices = count;
    FRAME_MEMBER_LOOP
    for (int m = 0; m < matrices; ++m) {
        FRAME_UNROLL
        for (int q = 0; q < 9; ++q) {
            const int p = first + 9 * m + q;
            const float now = frame::plane(X, p, stride)[i];
            float& old = frame::plane(bar, p, stride)[i];
            old = (now + now) - old;
        }
    }
}

// The gradient step of the nine entries of a matrix field: U_(u + 9k + p) gets
// ((Phi_(phi + p)(neighbour) - Phi_(phi + p)) * mu) / h along direction k where the point has
// that neighbour.
__device__ __forceinline__ void gradient_step(const float* __restrict__ Phi, float* U, int phi,
                                              int u, int n, float h, float mu, int i)
{
    const int stride = matrix_common::plane_stride(n);
    if (frame::first_index(i, n) < n - 1) {
        FRAME_UNROLL
        for (int p = 0; p < 9; ++p) {
            const float* const Phi_p = frame::plane(Phi, phi + p, stride);
            const float here = frame::read_only(&Phi_p[i]);
            float& flux = frame::plane(U, u + p, stride)[i];
            flux = ((frame::read_only(&Phi_p[i + 1]) - here) * mu) / h + flux;
        }
    }
    if (frame::second_index(i, n) < n - 1) {
        FRAME_UNROLL
        for (int p = 0; p < 9; ++p) {
            const float* const Phi_p = frame::plane(Phi, phi + p, stride);
            const float here = frame::read_only(&Phi_p[i]);
            float& flux = frame::plane(U, u + 9 + p, stride)[i];
            flux = ((frame::read_only(&(Phi_p + n)[i]) - here) * mu) / h + flux;
        }
    }
}

// The divergence without 1/h of plane p of a flux of d directions whose planes start at u: the
// outflow of the point, less the inflow from the previous point along each index.
template <class Directions>
__device__ __forceinline__ float divergence(const float* Ubar, int u, int p, int n, Directions d,
                                            int i)
{
    const int stride = matrix_common::plane_stride(n);
    const int directions = d;
    float T = 0.0f;
    FRAME_UNROLL
    for (int k = 0; k < directions; ++k) T = T + frame::plane(Ubar, u + 9 * k + p, stride)[i];
    if (frame::first_index(i, n) >= 1) T = T - frame::plane(Ubar, u + p, stride)[i - 1];
    if (frame::second_index(i, n) >= 1) T = T - (frame::plane(Ubar, u + 9 + p, stride) - n)[i];
    return T;
}

// Phi_q := Phi_q + tau*(((T/h + S) + rho1_q) - rho0_q) for plane q.
__device__ __forceinline__ void potential_step(float* Phi, const float* __restrict__ rho0,
                                               const float* __restrict__ rho1, int q, float T,
                                               float S, float h, float tau, int stride, int i)
{
    const float R = ((T / h + S) + frame::read_only(&frame::plane(rho1, q, stride)[i])) -
                    frame::read_only(&frame::plane(rho0, q, stride)[i]);
    float& phi = frame::plane(Phi, q, stride)[i];
    phi = __fmaf_rn(R, tau, phi);
}

}  // namespace matrix_common

#endif
