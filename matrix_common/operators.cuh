// The steps both matrix solvers take plane by plane, for the thread's own point i of N = n*n:
// X_p is element p*N + i of field X. A real field is one set of planes; a complex field two,
// its imaginary parts after all its real ones, and these steps run once for each set.
#ifndef MATRIX_COMMON_OPERATORS_CUH
#define MATRIX_COMMON_OPERATORS_CUH

#include "frame/device.h"

#include <cuda_runtime.h>

namespace matrix_common {

// Entry (a, b) of a 3 x 3 matrix: column-major, as MATLAB stores it.
__device__ __forceinline__ int entry(int a, int b)
{
    return a + 3 * b;
}

// bar_p := X_p for count planes from first: the old flux, kept.
__device__ __forceinline__ void keep(const float* X, float* bar, int first, int count, int N,
                                     int i)
{
    for (int p = first; p < first + count; ++p) bar[p * N + i] = X[p * N + i];
}

// bar_p := (X_p + X_p) - bar_p for count planes from first: twice the new flux less the old.
__device__ __forceinline__ void extrapolate(const float* X, float* bar, int first, int count,
                                            int N, int i)
{
    for (int p = first; p < first + count; ++p) {
        bar[p * N + i] = (X[p * N + i] + X[p * N + i]) - bar[p * N + i];
    }
}

// The gradient step of the nine entries of a matrix field: U_(u + 9k + p) gets
// ((Phi_(phi + p)(neighbour) - Phi_(phi + p)) * mu) / h along direction k where the point has
// that neighbour.
__device__ __forceinline__ void gradient_step(const float* __restrict__ Phi, float* U, int phi,
                                              int u, int n, float h, float mu, int i)
{
    const int N = n * n;
    if (i % n < n - 1) {
        for (int p = 0; p < 9; ++p) {
            const float here = frame::read_only(&Phi[(phi + p) * N + i]);
            float& flux = U[(u + p) * N + i];
            flux = ((frame::read_only(&Phi[(phi + p) * N + i + 1]) - here) * mu) / h + flux;
        }
    }
    if (i / n < n - 1) {
        for (int p = 0; p < 9; ++p) {
            const float here = frame::read_only(&Phi[(phi + p) * N + i]);
            float& flux = U[(u + 9 + p) * N + i];
            flux = ((frame::read_only(&Phi[(phi + p) * N + i + n]) - here) * mu) / h + flux;
        }
    }
}

// The divergence without 1/h of plane p of a two-direction flux whose planes start at u: the
// outflow of the point, less the inflow from the previous point along each index.
__device__ __forceinline__ float divergence(const float* Ubar, int u, int p, int n, int d, int i)
{
    const int N = n * n;
    float T = 0.0f;
    for (int k = 0; k < d; ++k) T = T + Ubar[(u + 9 * k + p) * N + i];
    if (i % n >= 1) T = T - Ubar[(u + p) * N + i - 1];
    if (i / n >= 1) T = T - Ubar[(u + 9 + p) * N + i - n];
    return T;
}

// Phi_q := Phi_q + tau*(((T/h + S) + rho1_q) - rho0_q) for plane q.
__device__ __forceinline__ void potential_step(float* Phi, const float* __restrict__ rho0,
                                               const float* __restrict__ rho1, int q, float T,
                                               float S, float h, float tau, int N, int i)
{
    const float R = ((T / h + S) + frame::read_only(&rho1[q * N + i])) -
                    frame::read_only(&rho0[q * N + i]);
    Phi[q * N + i] = __fmaf_rn(R, tau, Phi[q * N + i]);
}

}  // namespace matrix_common

#endif
