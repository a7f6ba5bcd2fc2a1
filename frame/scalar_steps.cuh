// The per-point arithmetic of the flux and potential steps for scalar densities, shared by the
// solvers that transport them. Thread t serves grid point p = t, i = p mod n along the first
// index, j = p div n along the second; the flux has its first component at p and its second
// at n*n + p.
#ifndef FRAME_SCALAR_STEPS_CUH
#define FRAME_SCALAR_STEPS_CUH

#include "frame/device.h"

#include <cuda_runtime.h>

namespace frame {

// How a kernel loads the fields it only reads: through the read-only data path, or plainly.
struct read_only_loads {
    __device__ __forceinline__ float operator()(const float* address) const
    {
        return read_only(address);
    }
};
struct plain_loads {
    __device__ __forceinline__ float operator()(const float* address) const { return *address; }
};

// The thread's point p, its old flux (m0, m1) and the flux after the gradient step (a0, a1).
struct flux_point {
    int p;
    float m0, m1, a0, a1;
};

// a := m + ((Phi(neighbour) - Phi) * mu) / h along each direction; no step leaves the grid.
// Fields are read through pointers to the element that point 0 reads, so that every read of a
// thread is its own point's element of some plane.
template <class Load>
__device__ __forceinline__ flux_point step_along_gradient(const float* Phi, const float* m, int n,
                                                          float h, float mu, Load load)
{
    const float* const m_second = m + n * n;
    const float* const Phi_above = Phi + n;
    const int p = blockIdx.x * blockDim.x + threadIdx.x;
    const int i = first_index(p, n);
    const int j = second_index(p, n);
    const float m0 = m[p];
    const float m1 = m_second[p];
    float a0 = m0;
    float a1 = m1;
    const float here = load(&Phi[p]);
    if (i < n - 1) a0 = a0 + ((load(&Phi[p + 1]) - here) * mu) / h;
    if (j < n - 1) a1 = a1 + ((load(&Phi_above[p]) - here) * mu) / h;
    const flux_point f = {p, m0, m1, a0, a1};
    return f;
}

// The new flux, and its extrapolation 2*new - old.
__device__ __forceinline__ void store_flux(float* m, float* mbar, int n, const flux_point& f,
                                           float new0, float new1)
{
    float* const m_second = m + n * n;
    float* const mbar_second = mbar + n * n;
    m[f.p] = new0;
    m_second[f.p] = new1;
    mbar[f.p] = (new0 + new0) - f.m0;
    mbar_second[f.p] = (new1 + new1) - f.m1;
}

// m := shrink(m + mu*grad(Phi)/h, mu), each component shrunk on its own (l1 ground norm).
template <class Load>
__device__ __forceinline__ void flux_step_l1(const float* Phi, float* m, float* mbar, int n,
                                             float h, float mu, Load load)
{
    const flux_point f = step_along_gradient(Phi, m, n, h, mu, load);
    const float s0 = shrink_factor(fabsf(f.a0), mu);
    const float s1 = shrink_factor(fabsf(f.a1), mu);
    store_flux(m, mbar, n, f, f.a0 * s0, f.a1 * s1);
}

// The same with the pair of components shrunk together by its length (l2 ground norm).
template <class Load>
__device__ __forceinline__ void flux_step_l2(const float* Phi, float* m, float* mbar, int n,
                                             float h, float mu, Load load)
{
    const flux_point f = step_along_gradient(Phi, m, n, h, mu, load);
    const float r = sqrtf(__fmaf_rn(f.a0, f.a0, f.a1 * f.a1));
    const float s = shrink_factor(r, mu);
    store_flux(m, mbar, n, f, f.a0 * s, f.a1 * s);
}

// The balance residual at the thread's point, div(mbar)/h + into - out_of: the divergence by
// backward differences, with no flux entering from outside the grid.
template <class Load>
__device__ __forceinline__ float balance_residual(const float* mbar, const float* out_of,
                                                  const float* into, int n, float h, int p, Load load)
{
    const float* const mbar_second = mbar + n * n;
    const float* const mbar_second_below = mbar_second - n;
    const int i = first_index(p, n);
    const int j = second_index(p, n);
    const float west = i < 1 ? 0.0f : load(&mbar[p - 1]);
    const float south = j < 1 ? 0.0f : load(&mbar_second_below[p]);
    float d = ((load(&mbar[p]) - west) / h) + 0.0f;
    d = d + ((load(&mbar_second[p]) - south) / h);
    return (d + load(&into[p])) - load(&out_of[p]);
}

// Phi := Phi + tau*(div(mbar)/h + into - out_of).
template <class Load>
__device__ __forceinline__ void potential_step(float* Phi, const float* mbar, const float* out_of,
                                               const float* into, int n, float h, float tau,
                                               Load load)
{
    const int p = blockIdx.x * blockDim.x + threadIdx.x;
    const float r = balance_residual(mbar, out_of, into, n, h, p, load);
    Phi[p] = __fmaf_rn(r, tau, Phi[p]);
}

}  // namespace frame

#endif
