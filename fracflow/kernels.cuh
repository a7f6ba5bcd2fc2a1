// The kernels of one iteration of partial transport, one thread per grid point: the flux and
// potential steps of the scalar solver, the steps of the two partial densities, and the
// reductions of their searches, carried by the launches of the point steps. The flux step
// reads none of what a search reads, so its launch carries the first pass of the iteration's
// searches. The commit, the potential step and the next iteration's density step read the
// partial densities' fields only at their own point (the potential step reads its neighbours'
// mbar alone), so a thread takes them one after another, and then the summary of the partial
// densities that the next searches start from. Every launch gives the bits of its steps taken
// alone, and a CPU worker finds the fields of its share in its cache once.
#ifndef FRACFLOW_KERNELS_CUH
#define FRACFLOW_KERNELS_CUH

#include "fracflow/reductions.cuh"
#include "frame/scalar_steps.cuh"

#include <cuda_runtime.h>

#include <cstddef>

namespace fracflow {

// Keeps both partial densities in their bar fields, then moves t_rho0 by +step*Phi and t_rho1
// by -step*Phi.
__device__ __forceinline__ void density_step(const float* Phi, float* t_rho0, float* t_rho0_bar,
                                             float* t_rho1, float* t_rho1_bar, int step)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    t_rho0_bar[idx] = t_rho0[idx];
    const float s = static_cast<float>(step);
    t_rho0[idx] = __fmaf_rn(s, Phi[idx], t_rho0[idx]);
    t_rho1_bar[idx] = t_rho1[idx];
    t_rho1[idx] = t_rho1[idx] - (s * Phi[idx]);
}

// The mass projection of both partial densities, each with its shift: t := min(rho,
// max(t - theta, 0)), and t_bar, which holds the value before the density step, becomes
// 2*t_new - t_old. The densities lie one after the other, N floats each, and so do the partial
// densities and their bar fields.
__device__ __forceinline__ void commit(const float* rho, float* t, float* t_bar, int N,
                                       float theta0, float theta1)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    const float thetas[2] = {theta0, theta1};
    for (int d = 0; d < 2; ++d) {
        const int at = idx + d * N;
        const float r = rho[at];
        const float v = t[at];
        const float t_new = frame::min_num(r, frame::max_num(v - thetas[d], 0.0f));
        t[at] = t_new;
        t_bar[at] = (t_new + t_new) - t_bar[at];
    }
}

// The commit of both partial densities, then the potential step:
// Phi := Phi + tau*(div(mbar)/h + t_rho1_bar - t_rho0_bar).
__device__ __forceinline__ void commit_and_potential_step(float* rho, float* t, float* t_bar, float theta0,
                                                          float theta1, float* Phi, float* mbar, int n,
                                                          float h, float tau)
{
    const int N = n * n;
    commit(rho, t, t_bar, N, theta0, theta1);
    frame::potential_step(Phi, mbar, t_bar, t_bar + N, n, h, tau, frame::plain_loads());
}

// The commit and the potential step, then the next iteration's density step, which reads the
// potential at its own point only, where the thread has just written it.
__device__ __forceinline__ void commit_potential_and_density_steps(float* rho, float* t, float* t_bar,
                                                                   float theta0, float theta1, float* Phi,
                                                                   float* mbar, int n, float h, float tau,
                                                                   int step)
{
    const int N = n * n;
    commit_and_potential_step(rho, t, t_bar, theta0, theta1, Phi, mbar, n, h, tau);
    density_step(Phi, t, t_bar, t + N, t_bar + N, step);
}

// The first pass of both searches after a flux step, which reads none of what they read: the
// sums of each density's batch (sum_element), density d's into sums + d * search_cells, and
// the extremes' cells (density d's from d * search_cells on from extremes) set for the summary
// that the iteration's last launch makes.
__device__ __forceinline__ void first_pass(float* rho, float* t, int N, const shift_batches& batches,
                                           const float* summary, float* sums, float* extremes, float* partial)
{
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    for (int d = 0; d < most_fields; ++d) {
        const std::size_t offset = static_cast<std::size_t>(d) * static_cast<std::size_t>(N);
        const warp_summary warps(summary + d * warp_summary_floats(N), N);
        sum_element(rho + offset, t + offset, idx, batches.of[d], warps, sums + d * search_cells, partial);
    }
    if (idx == 0) {
        for (int d = 0; d < most_fields; ++d) {
            extremes[d * search_cells] = INFINITY;
            extremes[d * search_cells + 1] = -INFINITY;
        }
    }
}

}  // namespace fracflow

// The first iteration's density step, before its searches.
__global__ void rhoStep(float* Phi, float* t_rho0, float* t_rho0_bar, float* t_rho1, float* t_rho1_bar, int step)
{
    fracflow::density_step(Phi, t_rho0, t_rho0_bar, t_rho1, t_rho1_bar, step);
}

// Flux step with the l1 or the l2 ground norm, m := shrink(m + mu*grad(Phi)/h, mu) and
// mbar := 2*m_new - m_old, then the first pass of the iteration's searches
// (fracflow::first_pass). Launched as N/1024 blocks of 1024 threads.
__global__ void mUpdate_l1_firstPass(float* Phi, float* m, float* mbar, int n, float h, float mu, float* rho,
                                     float* t, fracflow::shift_batches batches, const float* summary,
                                     float* sums, float* extremes)
{
    __shared__ float partial[32];
    frame::flux_step_l1(Phi, m, mbar, n, h, mu, frame::plain_loads());
    fracflow::first_pass(rho, t, n * n, batches, summary, sums, extremes, partial);
}

__global__ void mUpdate_l2_firstPass(float* Phi, float* m, float* mbar, int n, float h, float mu, float* rho,
                                     float* t, fracflow::shift_batches batches, const float* summary,
                                     float* sums, float* extremes)
{
    __shared__ float partial[32];
    frame::flux_step_l2(Phi, m, mbar, n, h, mu, frame::plain_loads());
    fracflow::first_pass(rho, t, n * n, batches, summary, sums, extremes, partial);
}

// The commit of both partial densities (t and t_bar, both densities one after the other), then
// the potential step: the last iteration's launch.
__global__ void rho_commit_PhiUpdate(float* rho, float* t, float* t_bar, float theta0, float theta1,
                                     float* Phi, float* mbar, int n, float h, float tau)
{
    fracflow::commit_and_potential_step(rho, t, t_bar, theta0, theta1, Phi, mbar, n, h, tau);
}

// The commit and the potential step, the next iteration's density step, and the warp summary
// and extremes of both partial densities that its searches start from (summarise_element), into
// density d's summary and cells (d * search_cells floats on from cells, set before). Launched as
// N/1024 blocks of 1024 threads.
__global__ void rho_commit_PhiUpdate_rhoStep_summarise(float* rho, float* t, float* t_bar, float theta0,
                                                       float theta1, float* Phi, float* mbar, int n, float h,
                                                       float tau, int step, float* summary, float* cells)
{
    __shared__ float partial[32];
    fracflow::commit_potential_and_density_steps(rho, t, t_bar, theta0, theta1, Phi, mbar, n, h, tau, step);
    const int N = n * n;
    const int idx = blockIdx.x * blockDim.x + threadIdx.x;
    for (int d = 0; d < fracflow::most_fields; ++d) {
        fracflow::summarise_element(rho[idx + d * N], t[idx + d * N], idx, N,
                                    summary + d * fracflow::warp_summary_floats(N),
                                    cells + d * fracflow::search_cells, partial);
    }
}

#if defined(CPU_RUNTIME_STAND_IN)
#include "fracflow/kernels_on_host.h"
#endif

#endif
