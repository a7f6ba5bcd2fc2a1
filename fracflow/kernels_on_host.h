// The CPU flavour runs these in place of the launches that carry reductions with point steps,
// whose emulation would switch between fibers at every barrier. A task takes one block of 1024
// points: the point steps of its threads as the stand-in runs a point kernel's share (the
// kernels below, of the same device functions), then the reductions over the block's values of
// both densities, while they are in its cache; the blocks' results then enter the cells in
// index order, as for the reduction kernels alone. Included by kernels.cuh, after the kernels.
#ifndef FRACFLOW_KERNELS_ON_HOST_H
#define FRACFLOW_KERNELS_ON_HOST_H

#include "fracflow/reductions_on_host.h"

#include <cpu_runtime/host_equivalent.h>

#include <cmath>
#include <cstddef>

// The point steps of the launches below, run block by block by their host equivalents.
__global__ void mUpdate_l1_fluxStep(float* Phi, float* m, float* mbar, int n, float h, float mu)
{
    frame::flux_step_l1(Phi, m, mbar, n, h, mu, frame::plain_loads());
}

__global__ void mUpdate_l2_fluxStep(float* Phi, float* m, float* mbar, int n, float h, float mu)
{
    frame::flux_step_l2(Phi, m, mbar, n, h, mu, frame::plain_loads());
}

__global__ void rho_commit_PhiUpdate_rhoStep(float* rho, float* t, float* t_bar, float theta0, float theta1,
                                             float* Phi, float* mbar, int n, float h, float tau, int step)
{
    fracflow::commit_potential_and_density_steps(rho, t, t_bar, theta0, theta1, Phi, mbar, n, h, tau, step);
}

namespace fracflow {
namespace on_host {

// Whether a launch is one block of 1024 threads per point of a grid of N points, one-dimensional.
inline bool launched_over_points(dim3 grid, dim3 block, int N)
{
    return launched_as_written(grid, block, N) && grid.x == static_cast<unsigned int>(N) / block_threads;
}

#define FRACFLOW_ON_HOST_CODE "fracflow/kernels_on_host_code.h"
#include "fracflow/on_host_levels.h"

const bool point_launches_registered =
    cpu_runtime::register_host_equivalent(mUpdate_l1_firstPass, FRACFLOW_ON_HOST_AT_LEVEL(flux_step_and_first_pass<1>)) &&
    cpu_runtime::register_host_equivalent(mUpdate_l2_firstPass, FRACFLOW_ON_HOST_AT_LEVEL(flux_step_and_first_pass<2>)) &&
    cpu_runtime::register_host_equivalent(rho_commit_PhiUpdate_rhoStep_summarise, FRACFLOW_ON_HOST_AT_LEVEL(steps_and_summarise));

}  // namespace on_host
}  // namespace fracflow

#endif
