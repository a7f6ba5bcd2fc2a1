// dist = plainflow(rho0, rho1, mu, tau, maxIter, normType)
// [dist, U, Phi] = plainflow(rho0, rho1, mu, tau, maxIter, normType)
// [dist, U, Phi] = plainflow(rho0, rho1, mu, tau, maxIter, normType, U0, Phi0)
//
// Optimal transport distance between two scalar densities on an n x n grid, by maxIter
// primal-dual iterations on the GPU with the l1 (normType 1) or l2 (normType 2) ground norm,
// from zero fields or from the flux U0 and potential Phi0 of an earlier call, on this grid or
// on the grid of half its side (prolonged on the device).
#include "kernels.cuh"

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

#include <cstddef>
#include <ostream>

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    frame::call_scope call;
    frame::check_entry(nrhs, nrhs == 8 ? 8 : 6, nlhs, 3, "output should be dist or [dist U Phi]");
    const bool continuing = nrhs == 8;
    frame::require_square_matrix(prhs[0], "rho0");
    frame::require_same_size(prhs[1], prhs[0], "rho1", "rho0");
    frame::require_scalar(prhs[2], "mu");
    frame::require_scalar(prhs[3], "tau");
    frame::require_int_scalar(prhs[4], "maxIter");
    frame::require_int_scalar(prhs[5], "normType");

    const float mu = frame::read_float(prhs[2]);
    const float tau = frame::read_float(prhs[3]);
    const int maxIter = frame::read_int(prhs[4]);
    const int normType = frame::read_int(prhs[5]);
    const int n = frame::read_rows(prhs[0]);
    const float h = frame::grid_spacing(n);
    const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // The side of the grid the call continues from: this grid's, or half of it.
    const mwSize flux_values[1] = {2};
    const mxArray* const continued[2] = {continuing ? prhs[6] : nullptr, continuing ? prhs[7] : nullptr};
    const char* const continued_names[2] = {"U0", "Phi0"};
    const mwSize* const continued_dims[2] = {flux_values, nullptr};
    const mwSize continued_ranks[2] = {1, 0};
    const int n0 = continuing ? frame::continued_side(n, 2, continued, continued_names, continued_dims, continued_ranks) : n;
    const std::size_t N0 = static_cast<std::size_t>(n0) * static_cast<std::size_t>(n0);
    const bool prolonging = n0 != n;

    const frame::launch_geometry geometry = frame::select_launch_geometry(n);
    call.reserve(5 * N + (prolonging ? 3 * N0 : 0), 1 + (nlhs == 3 ? 3 * N : 0), 7 * N + (prolonging ? 3 * N0 : 0));

    float* const rho0_host = call.host_floats(N);
    float* const rho1_host = call.host_floats(N);
    frame::copy_to_floats(prhs[0], rho0_host, N);
    frame::copy_to_floats(prhs[1], rho1_host, N);

    float* const m_host = call.host_floats(2 * N);
    float* const Phi_host = call.host_floats(N);
    float* const m0_host = prolonging ? call.host_floats(2 * N0) : m_host;
    float* const Phi0_host = prolonging ? call.host_floats(N0) : Phi_host;
    if (continuing) {
        frame::copy_to_floats(prhs[6], m0_host, 2 * N0);
        frame::copy_to_floats(prhs[7], Phi0_host, N0);
    }

    frame::console() << "Allocating GPU memory" << std::endl;
    float* const rho0 = call.device_floats(N);
    float* const rho1 = call.device_floats(N);
    float* const m = call.device_floats(2 * N);
    float* const mbar = call.device_floats(2 * N);
    float* const Phi = call.device_floats(N);

    frame::console() << "copying memory from host to GPU" << std::endl;
    frame::check_cuda_status(cudaMemcpy(m, m_host, 2 * N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(Phi, Phi_host, N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(rho0, rho0_host, N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(rho1, rho1_host, N * sizeof(float), cudaMemcpyHostToDevice));
    if (prolonging) {
        float* const m0 = call.device_floats(2 * N0);
        float* const Phi0 = call.device_floats(N0);
        frame::check_cuda_status(cudaMemcpy(m0, m0_host, 2 * N0 * sizeof(float), cudaMemcpyHostToDevice));
        frame::check_cuda_status(cudaMemcpy(Phi0, Phi0_host, N0 * sizeof(float), cudaMemcpyHostToDevice));
        const float coarse_h = frame::grid_spacing(n0);
        FRAME_LAUNCH(prolong_flux, geometry, 0)(m, m0, n, 1, n * n, h / coarse_h);
        FRAME_LAUNCH(prolong_potential, geometry, 0)(Phi, Phi0, n, 2.0f * h / coarse_h);
    }

    frame::console() << "starting iteration" << std::endl;
    const frame::tick start = frame::start_clock();
    frame::iteration_progress progress(maxIter);
    for (int iteration = 0; iteration < maxIter; ++iteration) {
        frame::stop_if_interrupted();
        progress.at(iteration);
        if (normType == 1) {
            FRAME_LAUNCH(mUpdate_l1, geometry, 0)(Phi, m, mbar, n, h, mu);
        } else if (normType == 2) {
            FRAME_LAUNCH(mUpdate_l2, geometry, 0)(Phi, m, mbar, n, h, mu);
        } else {
            FRAME_ASSERT(false);
        }
        FRAME_LAUNCH(PhiUpdate, geometry, 0)(Phi, mbar, rho0, rho1, n, h, tau);
    }
    progress.end();
    frame::check_cuda_status(cudaDeviceSynchronize());
    frame::report_timing(start, maxIter);
    frame::check_launches();

    frame::check_cuda_status(cudaMemcpy(m_host, m, 2 * N * sizeof(float), cudaMemcpyDeviceToHost));
    frame::check_cuda_status(cudaMemcpy(Phi_host, Phi, N * sizeof(float), cudaMemcpyDeviceToHost));

    const float dist = frame::scalar_flux_distance(normType, m_host, N);
    plhs[0] = mxCreateDoubleScalar(static_cast<double>(dist));

    if (nlhs == 3) {
        const mwSize flux_dims[3] = {static_cast<mwSize>(n), static_cast<mwSize>(n), 2};
        const mwSize potential_dims[2] = {static_cast<mwSize>(n), static_cast<mwSize>(n)};
        plhs[1] = frame::create_real_array(3, flux_dims, m_host);
        plhs[2] = frame::create_real_array(2, potential_dims, Phi_host);
    }

    frame::console() << "freeing CUDA resources" << std::endl;
    call.free_device_buffers();
    frame::console() << "freeing host resources" << std::endl;
    call.free_host_buffers();
}
