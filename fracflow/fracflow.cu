// dist = fracflow(rho0, rho1, mass, mu, nu, tau, maxIter, warmStart, normType)
// [dist, m, Phi, t_rho0, t_rho1] = fracflow(rho0, rho1, mass, mu, nu, tau, maxIter, warmStart, normType)
// [dist, m, Phi, t_rho0, t_rho1] = fracflow(..., normType, m0, Phi0, t_rho0_0, t_rho1_0)
//
// Partial optimal transport on an n x n grid: of the densities rho0 and rho1 only mass is
// moved, between the partial densities t_rho0 <= rho0 and t_rho1 <= rho1, each projected back
// onto total mass in every iteration by a search over reductions on the GPU, the two searches
// side by side. An iteration is a launch of the flux step with the searches' first pass, the
// searches' further passes, and a launch of the commit, the potential step and the next
// iteration's density step with the summary its searches start from. From the start of the
// method (zero flux and potential, the partial densities the whole ones), or from the fields of
// an earlier call, on this grid or on the grid of half its side (prolonged on the device); the
// searches' warm start begins afresh.
#include "kernels.cuh"
#include "mass_projection.cuh"

#include "frame/prolongation.cuh"

#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/console.h"
#include "frame/cuda_check.h"
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "frame/norm_sums.h"
#include "frame/progress.h"
#include "frame/timing.h"
#include "mex.h"

#include <cuda_runtime.h>

#include <cmath>
#include <cstddef>
#include <ostream>

namespace {

// The largest element, scanning from -infinity; only a strictly greater element replaces it.
float largest(const float* values, std::size_t count)
{
    float result = -INFINITY;
    for (std::size_t p = 0; p < count; ++p) {
        if (values[p] > result) result = values[p];
    }
    return result;
}

}  // namespace

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    frame::call_scope call;
    frame::check_entry(nrhs, nrhs == 13 ? 13 : 9, nlhs, 5, "output should be dist or [dist m Phi t_rho0 t_rho1]");
    const bool continuing = nrhs == 13;
    frame::require_square_matrix(prhs[0], "rho0");
    frame::require_same_size(prhs[1], prhs[0], "rho1", "rho0");
    frame::require_scalar(prhs[2], "mass");
    frame::require_scalar(prhs[3], "mu");
    frame::require_int_scalar(prhs[4], "nu");
    frame::require_scalar(prhs[5], "tau");
    frame::require_int_scalar(prhs[6], "maxIter");
    frame::require_int_scalar(prhs[8], "normType");

    const float mass = frame::read_float(prhs[2]);
    const float mu = frame::read_float(prhs[3]);
    const float nu = frame::read_float(prhs[4]);
    const float tau = frame::read_float(prhs[5]);
    const int maxIter = frame::read_int(prhs[6]);
    const bool warmStart = mxIsLogicalScalarTrue(prhs[7]);
    const int normType = frame::read_int(prhs[8]);
    const int n = frame::read_rows(prhs[0]);
    const float h = frame::grid_spacing(n);
    const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

    const frame::launch_geometry geometry = frame::select_launch_geometry(n);
    FRAME_ASSERT((n*n)%1024==0);
    const frame::launch_geometry reductions = {1024, n * n / 1024};
    // The side of the grid the call continues from: this grid's, or half of it.
    const mwSize flux_values[1] = {2};
    const mxArray* const continued[4] = {continuing ? prhs[9] : nullptr, continuing ? prhs[10] : nullptr,
                                         continuing ? prhs[11] : nullptr, continuing ? prhs[12] : nullptr};
    const char* const continued_names[4] = {"m0", "Phi0", "t_rho0_0", "t_rho1_0"};
    const mwSize* const continued_dims[4] = {flux_values, nullptr, nullptr, nullptr};
    const mwSize continued_ranks[4] = {1, 0, 0, 0};
    const int n0 = continuing ? frame::continued_side(n, 4, continued, continued_names, continued_dims, continued_ranks) : n;
    const std::size_t N0 = static_cast<std::size_t>(n0) * static_cast<std::size_t>(n0);
    const bool prolonging = n0 != n;
    call.reserve(7 * N + (prolonging ? 5 * N0 : 0), 1 + (nlhs == 5 ? 5 * N : 0), 11 * N + 2 * (fracflow::search_cells + fracflow::warp_summary_floats(n * n)) + (prolonging ? 5 * N0 : 0));

    float* const rho0_host = call.host_floats(N);
    float* const rho1_host = call.host_floats(N);
    frame::copy_to_floats(prhs[0], rho0_host, N);
    frame::copy_to_floats(prhs[1], rho1_host, N);
    const float maxRho[2] = {largest(rho0_host, N), largest(rho1_host, N)};

    float* const t_rho0_host = call.host_floats(N);
    float* const t_rho1_host = call.host_floats(N);
    float* const m_host = call.host_floats(2 * N);
    float* const Phi_host = call.host_floats(N);
    float* const m0_host = prolonging ? call.host_floats(2 * N0) : m_host;
    float* const Phi0_host = prolonging ? call.host_floats(N0) : Phi_host;
    float* const t_rho0_0_host = prolonging ? call.host_floats(N0) : t_rho0_host;
    float* const t_rho1_0_host = prolonging ? call.host_floats(N0) : t_rho1_host;
    if (continuing) {
        frame::copy_to_floats(prhs[9], m0_host, 2 * N0);
        frame::copy_to_floats(prhs[10], Phi0_host, N0);
        frame::copy_to_floats(prhs[11], t_rho0_0_host, N0);
        frame::copy_to_floats(prhs[12], t_rho1_0_host, N0);
    } else {
        for (std::size_t p = 0; p < N; ++p) {
            t_rho0_host[p] = rho0_host[p];
            t_rho1_host[p] = rho1_host[p];
        }
    }

    frame::console() << "Allocating GPU memory" << std::endl;
    // The densities one after the other, and so their partial densities, which the two searches
    // reduce side by side.
    float* const rho = call.device_floats(2 * N);
    float* const rho0 = rho;
    float* const rho1 = rho + N;
    float* const m = call.device_floats(2 * N);
    float* const mbar = call.device_floats(2 * N);
    float* const Phi = call.device_floats(N);
    float* const t_rho = call.device_floats(2 * N);
    float* const t_rho0 = t_rho;
    float* const t_rho1 = t_rho + N;
    float* const t_rho_bar = call.device_floats(2 * N);
    float* const t_rho0_bar = t_rho_bar;
    float* const t_rho1_bar = t_rho_bar + N;
    float* const search_cells = call.device_floats(2 * fracflow::search_cells);
    float* const search_warps = call.device_floats(2 * fracflow::warp_summary_floats(n * n));

    frame::console() << "copying memory from host to GPU" << std::endl;
    frame::check_cuda_status(cudaMemcpy(m, m_host, 2 * N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(Phi, Phi_host, N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(rho0, rho0_host, N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(rho1, rho1_host, N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(
        cudaMemcpy(t_rho0, t_rho0_host, N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(
        cudaMemcpy(t_rho1, t_rho1_host, N * sizeof(float), cudaMemcpyHostToDevice));
    if (prolonging) {
        float* const m0 = call.device_floats(2 * N0);
        float* const Phi0 = call.device_floats(N0);
        float* const t_rho0_0 = call.device_floats(N0);
        float* const t_rho1_0 = call.device_floats(N0);
        frame::check_cuda_status(cudaMemcpy(m0, m0_host, 2 * N0 * sizeof(float), cudaMemcpyHostToDevice));
        frame::check_cuda_status(cudaMemcpy(Phi0, Phi0_host, N0 * sizeof(float), cudaMemcpyHostToDevice));
        frame::check_cuda_status(cudaMemcpy(t_rho0_0, t_rho0_0_host, N0 * sizeof(float), cudaMemcpyHostToDevice));
        frame::check_cuda_status(cudaMemcpy(t_rho1_0, t_rho1_0_host, N0 * sizeof(float), cudaMemcpyHostToDevice));
        const float coarse_h = frame::grid_spacing(n0);
        FRAME_LAUNCH(prolong_flux, geometry, 0)(m, m0, n, 1, n * n, h / coarse_h);
        FRAME_LAUNCH(prolong_potential, geometry, 0)(Phi, Phi0, n, 2.0f * h / coarse_h);
        // The partial densities as the densities restrict: a quarter of a coarse cell's in each
        // of its four cells.
        FRAME_LAUNCH(prolong_exchange, geometry, 0)(t_rho0, t_rho0_0, n);
        FRAME_LAUNCH(prolong_exchange, geometry, 0)(t_rho1, t_rho1_0, n);
    }

    const fracflow::search_device search = {search_cells, search_warps, n * n, reductions,
                                             fracflow::search_levels(n * n),
                                             fracflow::search_guided_shifts(n * n),
                                             fracflow::search_spare_shifts(n * n)};
    fracflow::theta_history history[2];
    fracflow::shift_guess guesses[2];
    fracflow::sum_cells_taken cells_taken = {2, 0};
    const int step = frame::truncate(nu);

    frame::console() << "starting iteration" << std::endl;
    const frame::tick start = frame::start_clock();
    frame::iteration_progress progress(maxIter);
    for (int iteration = 0; iteration < maxIter; ++iteration) {
        frame::stop_if_interrupted();
        progress.at(iteration);
        // The density step and the summary that the searches start from; from the second
        // iteration on, the last launch of the iteration before took them.
        if (iteration == 0) {
            FRAME_LAUNCH(rhoStep, geometry, 0)(Phi, t_rho0, t_rho0_bar, t_rho1, t_rho1_bar, step);
            search.summarise(rho, t_rho, 2);
        }
        fracflow::shift_searches searches(search, 2, mass, maxRho, warmStart, history, guesses, cells_taken);
        const fracflow::shift_batches& first_pass = searches.plan_first_pass();
        if (normType == 1) {
            FRAME_LAUNCH(mUpdate_l1_firstPass, reductions, 0)
            (Phi, m, mbar, n, h, mu, rho, t_rho, first_pass, search_warps, searches.first_sums(), search_cells);
        } else if (normType == 2) {
            FRAME_LAUNCH(mUpdate_l2_firstPass, reductions, 0)
            (Phi, m, mbar, n, h, mu, rho, t_rho, first_pass, search_warps, searches.first_sums(), search_cells);
        } else {
            FRAME_ASSERT(false);
        }
        float theta[2];
        searches.finish(rho, t_rho, theta);
        if (iteration + 1 < maxIter) {
            FRAME_LAUNCH(rho_commit_PhiUpdate_rhoStep_summarise, reductions, 0)
            (rho, t_rho, t_rho_bar, theta[0], theta[1], Phi, mbar, n, h, tau, step, search_warps, search_cells);
        } else {
            FRAME_LAUNCH(rho_commit_PhiUpdate, geometry, 0)(rho, t_rho, t_rho_bar, theta[0], theta[1], Phi, mbar, n, h, tau);
        }
    }
    progress.end();
    cudaDeviceSynchronize();
    frame::report_timing(start, maxIter);
    frame::check_launches();

    frame::console() << "copying m and Phi from GPU to host" << std::endl;
    frame::check_cuda_status(cudaMemcpy(m_host, m, 2 * N * sizeof(float), cudaMemcpyDeviceToHost));
    frame::check_cuda_status(cudaMemcpy(Phi_host, Phi, N * sizeof(float), cudaMemcpyDeviceToHost));
    frame::check_cuda_status(
        cudaMemcpy(t_rho0_host, t_rho0, N * sizeof(float), cudaMemcpyDeviceToHost));
    frame::check_cuda_status(
        cudaMemcpy(t_rho1_host, t_rho1, N * sizeof(float), cudaMemcpyDeviceToHost));

    const float dist = frame::scalar_flux_distance(normType, m_host, N);
    plhs[0] = mxCreateDoubleScalar(static_cast<double>(dist));

    if (nlhs == 5) {
        const mwSize flux_dims[3] = {static_cast<mwSize>(n), static_cast<mwSize>(n), 2};
        const mwSize grid_dims[2] = {static_cast<mwSize>(n), static_cast<mwSize>(n)};
        plhs[1] = frame::create_real_array(3, flux_dims, m_host);
        plhs[2] = frame::create_real_array(2, grid_dims, Phi_host);
        plhs[3] = frame::create_real_array(2, grid_dims, t_rho0_host);
        plhs[4] = frame::create_real_array(2, grid_dims, t_rho1_host);
    }

    frame::console() << "freeing CUDA resources" << std::endl;
    call.free_device_buffers();
    frame::console() << "freeing host resources" << std::endl;
    call.free_host_buffers();
}
