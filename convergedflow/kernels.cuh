// Kernels of the solve to a tolerance, one thread per point of the grid they are launched on,
// beside plainflow's flux steps: the potential step preconditioned by the inverse grid Laplacian,
// the multigrid cycle that applies it, and the transfers between the grids of the levels.
//
// The grids are cell-centred: cell (I, J) of a grid of side n/2 covers cells 2I, 2I + 1 by
// 2J, 2J + 1 of the grid of side n. A is the grid Laplacian with no flux across the border,
// (A z)(p) = deg(p) z(p) - (sum of z over the neighbours of p), deg(p) the number of
// neighbours; the potential step's operator is A / h^2.
#ifndef CONVERGEDFLOW_KERNELS_CUH
#define CONVERGEDFLOW_KERNELS_CUH

#include "frame/scalar_steps.cuh"
#include "frame/prolongation.cuh"
#include "plainflow/kernels.cuh"

#include <cuda_runtime.h>

namespace convergedflow {

// (A z)(p).
__device__ __forceinline__ float laplacian(const float* z, int n, const frame::grid_point& g)
{
    const float here = z[g.p];
    float sum = 0.0f;
    float degree = 0.0f;
    if (g.i > 0) {
        sum = sum + z[g.p - 1];
        degree = degree + 1.0f;
    }
    if (g.i < n - 1) {
        sum = sum + z[g.p + 1];
        degree = degree + 1.0f;
    }
    if (g.j > 0) {
        sum = sum + z[g.p - n];
        degree = degree + 1.0f;
    }
    if (g.j < n - 1) {
        sum = sum + z[g.p + n];
        degree = degree + 1.0f;
    }
    return degree * here - sum;
}

// The weight of coarse cell K of side nc in the bilinear value at fine cell k (of side 2 nc):
// 3/4 from the cell that covers it, 1/4 from the nearest other, the border cell standing in for
// the missing one beyond the border (no flux across it).
__device__ __forceinline__ float bilinear_weight(int K, int k, int nc)
{
    const int covering = k / 2;
    int other = k % 2 == 0 ? covering - 1 : covering + 1;
    if (other < 0) other = 0;
    if (other > nc - 1) other = nc - 1;
    float w = 0.0f;
    if (K == covering) w = w + 0.75f;
    if (K == other) w = w + 0.25f;
    return w;
}

}  // namespace convergedflow

// f := scale * (div(mbar)/h + rho1 - rho0): the balance residual, as the potential step forms it.
__global__ void balance_residual(float* __restrict__ f, const float* __restrict__ mbar,
                                 const float* __restrict__ rho0, const float* __restrict__ rho1, int n,
                                 float h, float scale)
{
    const int p = blockIdx.x * blockDim.x + threadIdx.x;
    f[p] = scale * frame::balance_residual(mbar, rho0, rho1, n, h, p, frame::read_only_loads());
}

// Phi := Phi + tau*z.
__global__ void potential_ascent(float* __restrict__ Phi, const float* __restrict__ z, float tau)
{
    const int p = blockIdx.x * blockDim.x + threadIdx.x;
    Phi[p] = Phi[p] + tau * z[p];
}

// m := m + grad(psi)/h, no step leaving the grid: the flux whose divergence is less by
// A psi / h^2.
__global__ void add_gradient(float* __restrict__ m, const float* __restrict__ psi, int n, float h)
{
    const frame::grid_point g = frame::this_point(n);
    float* const m_second = m + n * n;
    const float here = psi[g.p];
    if (g.i < n - 1) m[g.p] = m[g.p] + (psi[g.p + 1] - here) / h;
    if (g.j < n - 1) m_second[g.p] = m_second[g.p] + (psi[g.p + n] - here) / h;
}

// The smoothing of the cycle: a Jacobi sweep damped by c for the largest neighbour count,
// z := z + c*(f - A z), the same factor everywhere so that the cycle is a symmetric operator.
// The first sweep of a cycle starts from zero.
__global__ void smooth_from_zero(float* __restrict__ z, const float* __restrict__ f, float c)
{
    const int p = blockIdx.x * blockDim.x + threadIdx.x;
    z[p] = c * f[p];
}

__global__ void smooth(float* __restrict__ z_out, const float* __restrict__ z, const float* __restrict__ f,
                       int n, float c)
{
    const frame::grid_point g = frame::this_point(n);
    z_out[g.p] = z[g.p] + c * (f[g.p] - convergedflow::laplacian(z, n, g));
}

// r := f - A z.
__global__ void laplacian_residual(float* __restrict__ r, const float* __restrict__ z,
                                   const float* __restrict__ f, int n)
{
    const frame::grid_point g = frame::this_point(n);
    r[g.p] = f[g.p] - convergedflow::laplacian(z, n, g);
}

// The restriction of the cycle, the transpose of its bilinear prolongation: coarse cell (I, J)
// of side nc gathers the fine cells 2I - 1 .. 2I + 2 by 2J - 1 .. 2J + 2 by their weights.
__global__ void restrict_residual(float* __restrict__ coarse, const float* __restrict__ fine, int nc)
{
    const frame::grid_point g = frame::this_point(nc);
    const int nf = 2 * nc;
    float sum = 0.0f;
    for (int dj = -1; dj <= 2; ++dj) {
        const int j = 2 * g.j + dj;
        if (j < 0 || j > nf - 1) continue;
        const float wj = convergedflow::bilinear_weight(g.j, j, nc);
        for (int di = -1; di <= 2; ++di) {
            const int i = 2 * g.i + di;
            if (i < 0 || i > nf - 1) continue;
            sum = sum + (convergedflow::bilinear_weight(g.i, i, nc) * wj) * fine[i + nf * j];
        }
    }
    coarse[g.p] = sum;
}

// z := z + (bilinear value of the coarse correction), on the fine grid of side n.
__global__ void prolong_correction(float* __restrict__ z, const float* __restrict__ coarse, int n)
{
    const frame::grid_point g = frame::this_point(n);
    z[g.p] = z[g.p] + frame::bilinear(coarse, n, g);
}

// The densities of the grid of side nc from those of side 2 nc, by sums of 2 x 2 cells: the
// mass of every coarse cell is what its fine cells hold.
__global__ void restrict_density(float* __restrict__ coarse, const float* __restrict__ fine, int nc)
{
    const frame::grid_point g = frame::this_point(nc);
    const int nf = 2 * nc;
    const int q = 2 * g.i + nf * (2 * g.j);
    coarse[g.p] = (fine[q] + fine[q + 1]) + (fine[q + nf] + fine[q + nf + 1]);
}

#endif
