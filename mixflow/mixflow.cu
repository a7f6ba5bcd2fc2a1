// [dist, U, W, phi] = mixflow(rho0, rho1, c_c12, c_c23, c_c13, lambda, mu, sigma, tau, maxIter, normType, normTypeW)
// [dist, U, W, phi] = mixflow(..., normTypeW, U0, W0, phi0)
//
// Transport distance between two densities of three species on an n x n grid: each species
// moves along its own flux U, and mass may change species at a point through the exchange flux
// W, at the costs c_c12, c_c23 and c_c13 for the three pairs. From zero fields, or from the
// fields U0, W0 and phi0 of an earlier call, on this grid or on the grid of half its side
// (prolonged on the device).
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

#include <cmath>
#include <cstddef>
#include <ostream>

namespace {

// The spatial term of dist: l1 (1), the length of all six components of a point (2), or of
// each species' two directions (3).
float spatial_norm_sum(int normType, const float* U, std::size_t N)
{
    float sum = 0.0f;
    if (normType == 1) {
        sum = frame::l1_norm_sum(U, 6 * N);
    } else if (normType == 2) {
        for (std::size_t i = 0; i < N; ++i) {
            float squares = 0.0f;
            for (std::size_t k = 0; k < 6; ++k) squares = squares + U[k * N + i] * U[k * N + i];
            sum = sum + std::sqrt(squares);
        }
    } else if (normType == 3) {
        for (std::size_t j = 0; j < 3 * N; ++j) {
            sum = sum + std::sqrt(U[j] * U[j] + U[j + 3 * N] * U[j + 3 * N]);
        }
    } else {
        FRAME_ASSERT(false);
    }
    return sum;
}

// The exchange term: l1 (1), or the length of the three pairs' fluxes at a point (2).
float exchange_norm_sum(int normTypeW, const float* W, std::size_t N)
{
    float sum = 0.0f;
    if (normTypeW == 1) {
        sum = frame::l1_norm_sum(W, 3 * N);
    } else if (normTypeW == 2) {
        for (std::size_t i = 0; i < N; ++i) {
            sum = sum + std::sqrt((W[i] * W[i] + W[i + N] * W[i + N]) + W[i + 2 * N] * W[i + 2 * N]);
        }
    } else {
        FRAME_ASSERT(false);
    }
    return sum;
}

}  // namespace

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    frame::call_scope call;
    frame::check_entry(nrhs, nrhs == 15 ? 15 : 12, nlhs, 4, "output should be dist or [dist U W phi]");
    const bool continuing = nrhs == 15;
    const mwSize species[1] = {3};
    frame::require_grid_field(prhs[0], "rho0", species, 1);
    frame::require_same_size(prhs[1], prhs[0], "rho1", "rho0");
    const char* const scalars[] = {"c_c12", "c_c23",   "c_c13",   "lambda",   "mu",
                                   "sigma", "tau",     "maxIter", "normType", "normTypeW"};
    for (int k = 0; k < 7; ++k) frame::require_scalar(prhs[2 + k], scalars[k]);
    for (int k = 7; k < 10; ++k) frame::require_int_scalar(prhs[2 + k], scalars[k]);

    const float c12 = frame::read_float(prhs[2]);
    const float c23 = frame::read_float(prhs[3]);
    const float c13 = frame::read_float(prhs[4]);
    const float lambda = frame::read_float(prhs[5]);
    const float mu = frame::read_float(prhs[6]);
    const float sigma = frame::read_float(prhs[7]);
    const float tau = frame::read_float(prhs[8]);
    const int maxIter = frame::read_int(prhs[9]);
    const int normType = frame::read_int(prhs[10]);
    const int normTypeW = frame::read_int(prhs[11]);
    const int n = frame::read_rows(prhs[0]);
    const float h = frame::grid_spacing(n);
    const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

    // The side of the grid the call continues from: this grid's, or half of it.
    const mwSize flux_values[2] = {3, 2};
    const mwSize species_values[1] = {3};
    const mxArray* const continued[3] = {continuing ? prhs[12] : nullptr, continuing ? prhs[13] : nullptr,
                                         continuing ? prhs[14] : nullptr};
    const char* const continued_names[3] = {"U0", "W0", "phi0"};
    const mwSize* const continued_dims[3] = {flux_values, species_values, species_values};
    const mwSize continued_ranks[3] = {2, 1, 1};
    const int n0 = continuing ? frame::continued_side(n, 3, continued, continued_names, continued_dims, continued_ranks) : n;
    const std::size_t N0 = static_cast<std::size_t>(n0) * static_cast<std::size_t>(n0);
    const bool prolonging = n0 != n;

    const frame::launch_geometry geometry = frame::select_launch_geometry(n);
    call.reserve(18 * N + (prolonging ? 12 * N0 : 0), 1 + (nlhs == 4 ? 12 * N : 0), 27 * N + (prolonging ? 12 * N0 : 0));

    float* const rho0_host = call.host_floats(3 * N);
    float* const rho1_host = call.host_floats(3 * N);
    frame::copy_to_floats(prhs[0], rho0_host, 3 * N);
    frame::copy_to_floats(prhs[1], rho1_host, 3 * N);

    float* const U_host = call.host_floats(6 * N);
    float* const W_host = call.host_floats(3 * N);
    float* const phi_host = call.host_floats(3 * N);
    float* const U0_host = prolonging ? call.host_floats(6 * N0) : U_host;
    float* const W0_host = prolonging ? call.host_floats(3 * N0) : W_host;
    float* const phi0_host = prolonging ? call.host_floats(3 * N0) : phi_host;
    if (continuing) {
        frame::copy_to_floats(prhs[12], U0_host, 6 * N0);
        frame::copy_to_floats(prhs[13], W0_host, 3 * N0);
        frame::copy_to_floats(prhs[14], phi0_host, 3 * N0);
    }

    float* const rho0 = call.device_floats(3 * N);
    float* const rho1 = call.device_floats(3 * N);
    float* const U = call.device_floats(6 * N);
    float* const W = call.device_floats(3 * N);
    float* const Ubar = call.device_floats(6 * N);
    float* const Wbar = call.device_floats(3 * N);
    float* const phi = call.device_floats(3 * N);
    frame::check_cuda_status(cudaMemcpy(rho0, rho0_host, 3 * N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(rho1, rho1_host, 3 * N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(U, U_host, 6 * N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(W, W_host, 3 * N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(phi, phi_host, 3 * N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpyToSymbol(c_c12, &c12, sizeof(float), 0, cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpyToSymbol(c_c23, &c23, sizeof(float), 0, cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpyToSymbol(c_c13, &c13, sizeof(float), 0, cudaMemcpyHostToDevice));
    if (prolonging) {
        float* const U0 = call.device_floats(6 * N0);
        float* const W0 = call.device_floats(3 * N0);
        float* const phi0 = call.device_floats(3 * N0);
        frame::check_cuda_status(cudaMemcpy(U0, U0_host, 6 * N0 * sizeof(float), cudaMemcpyHostToDevice));
        frame::check_cuda_status(cudaMemcpy(W0, W0_host, 3 * N0 * sizeof(float), cudaMemcpyHostToDevice));
        frame::check_cuda_status(cudaMemcpy(phi0, phi0_host, 3 * N0 * sizeof(float), cudaMemcpyHostToDevice));
        const float coarse_h = frame::grid_spacing(n0);
        for (std::size_t s = 0; s < 3; ++s) {
            // Species s's flux along the second index lies three planes after its first.
            FRAME_LAUNCH(prolong_flux, geometry, 0)(U + s * N, U0 + s * N0, n, 3, n * n, h / coarse_h);
            FRAME_LAUNCH(prolong_exchange, geometry, 0)(W + s * N, W0 + s * N0, n);
            FRAME_LAUNCH(prolong_potential, geometry, 0)(phi + s * N, phi0 + s * N0, n, 2.0f * h / coarse_h);
        }
    }

    frame::console() << "starting iteration" << std::endl;
    const frame::tick start = frame::start_clock();
    frame::iteration_progress progress(maxIter);
    for (int iteration = 0; iteration < maxIter; ++iteration) {
        frame::stop_if_interrupted();
        progress.at(iteration);
        if (normType == 1) {
            FRAME_LAUNCH(uUpdate_l1, geometry, 0)(phi, U, Ubar, n, 2, h, mu);
        } else if (normType == 2) {
            FRAME_LAUNCH(uUpdate_l2, geometry, 0)(phi, U, Ubar, n, 2, h, mu);
        } else if (normType == 3) {
            FRAME_LAUNCH(uUpdate_l12, geometry, 0)(phi, U, Ubar, n, 2, h, mu);
        } else {
            FRAME_ASSERT(false);
        }
        if (normTypeW == 1) {
            FRAME_LAUNCH(wUpdate_l1, geometry, 0)(phi, W, Wbar, n, h, sigma, lambda);
        } else if (normTypeW == 2) {
            FRAME_LAUNCH(wUpdate_l2, geometry, 0)(phi, W, Wbar, n, h, sigma, lambda);
        } else {
            FRAME_ASSERT(false);
        }
        FRAME_LAUNCH(phiUpdate, geometry, 0)(phi, Ubar, Wbar, rho0, rho1, n, 2, h, tau);
    }
    progress.end();
    frame::check_cuda_status(cudaDeviceSynchronize());
    frame::report_timing(start, maxIter);
    frame::check_launches();

    frame::check_cuda_status(cudaMemcpy(U_host, U, 6 * N * sizeof(float), cudaMemcpyDeviceToHost));
    frame::check_cuda_status(cudaMemcpy(W_host, W, 3 * N * sizeof(float), cudaMemcpyDeviceToHost));
    frame::check_cuda_status(cudaMemcpy(phi_host, phi, 3 * N * sizeof(float), cudaMemcpyDeviceToHost));

    const float DU = spatial_norm_sum(normType, U_host, N);
    const float DW = exchange_norm_sum(normTypeW, W_host, N);
    const float dist = DU + lambda * DW;
    plhs[0] = mxCreateDoubleScalar(static_cast<double>(dist));

    if (nlhs == 4) {
        const mwSize side = static_cast<mwSize>(n);
        const mwSize U_dims[4] = {side, side, 3, 2};
        const mwSize species_dims[3] = {side, side, 3};
        plhs[1] = frame::create_real_array(4, U_dims, U_host);
        plhs[2] = frame::create_real_array(3, species_dims, W_host);
        plhs[3] = frame::create_real_array(3, species_dims, phi_host);
    }

    call.free_device_buffers();
    call.free_host_buffers();
}
