// Fields of the grid of side n from those of the grid of side n/2, as a solve that goes from a
// coarse grid to a fine one starts each grid. The grids are cell-centred: cell (I, J) of the
// coarse grid covers cells 2I, 2I + 1 by 2J, 2J + 1 of the fine one.
#ifndef FRAME_PROLONGATION_CUH
#define FRAME_PROLONGATION_CUH

#include "frame/device.h"

#include <cuda_runtime.h>

namespace frame {

// The thread's point and its two indices on the n x n grid.
struct grid_point {
    int p, i, j;
};

__device__ __forceinline__ grid_point this_point(int n)
{
    const int p = blockIdx.x * blockDim.x + threadIdx.x;
    const grid_point g = {p, frame::first_index(p, n), frame::second_index(p, n)};
    return g;
}

// The bilinear value at the thread's fine cell of the field of the grid of side n/2.
__device__ __forceinline__ float bilinear(const float* coarse, int n, const grid_point& g)
{
    const int nc = n / 2;
    const int I = g.i / 2;
    const int J = g.j / 2;
    const int I_other = g.i % 2 == 0 ? (I > 0 ? I - 1 : 0) : (I < nc - 1 ? I + 1 : nc - 1);
    const int J_other = g.j % 2 == 0 ? (J > 0 ? J - 1 : 0) : (J < nc - 1 ? J + 1 : nc - 1);
    const float near_row = 0.75f * coarse[I + nc * J] + 0.25f * coarse[I_other + nc * J];
    const float far_row = 0.75f * coarse[I + nc * J_other] + 0.25f * coarse[I_other + nc * J_other];
    return 0.75f * near_row + 0.25f * far_row;
}

}  // namespace frame

// The potential of the grid of side n from that of side n/2: bilinear, times scale, which makes
// a difference of neighbouring cells the same slope per grid spacing on both grids.
__global__ void prolong_potential(float* __restrict__ Phi, const float* __restrict__ coarse, int n,
                                  float scale)
{
    const frame::grid_point g = frame::this_point(n);
    Phi[g.p] = scale * frame::bilinear(coarse, n, g);
}

// The flux of the grid of side n from that of side n/2, per edge and times scale: a fine edge
// on a coarse edge takes half of it (two fine edges share it), a fine edge inside a coarse cell
// half the mean of the coarse edges before and after it; no edge leaves the grid. The component
// along the second index lies `second` planes after the first, on both grids: planes of n*n/4
// floats on the coarse grid, of fine_stride floats on the fine one.
__global__ void prolong_flux(float* __restrict__ m, const float* __restrict__ coarse, int n, int second,
                             int fine_stride, float scale)
{
    const frame::grid_point g = frame::this_point(n);
    const int nc = n / 2;
    const int Nc = nc * nc;
    const int I = g.i / 2;
    const int J = g.j / 2;
    const int cell = I + nc * J;
    float along_i = 0.0f;
    if (g.i < n - 1) {
        if (g.i % 2 == 1) {
            along_i = 0.5f * coarse[cell];
        } else {
            const float before = I > 0 ? coarse[cell - 1] : 0.0f;
            along_i = 0.25f * (before + coarse[cell]);
        }
    }
    float along_j = 0.0f;
    if (g.j < n - 1) {
        if (g.j % 2 == 1) {
            along_j = 0.5f * frame::plane(coarse, second, Nc)[cell];
        } else {
            const float before = J > 0 ? frame::plane(coarse, second, Nc)[cell - nc] : 0.0f;
            along_j = 0.25f * (before + frame::plane(coarse, second, Nc)[cell]);
        }
    }
    m[g.p] = scale * along_i;
    frame::plane(m, second, fine_stride)[g.p] = scale * along_j;
}

// What is exchanged at a point of the grid of side n from the grid of side n/2: a quarter of
// the coarse cell's, in each of its four cells, so that their sum is the coarse cell's.
__global__ void prolong_exchange(float* __restrict__ W, const float* __restrict__ coarse, int n)
{
    const frame::grid_point g = frame::this_point(n);
    W[g.p] = 0.25f * coarse[g.i / 2 + (n / 2) * (g.j / 2)];
}

#endif
