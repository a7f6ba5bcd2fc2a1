// [dist, U, W, Phi] = hermflow(rho0, rho1, L, lambda, mu, sigma, tau, maxIter, normType, normTypeW)
// [dist, U, W, Phi] = hermflow(..., normTypeW, U0, W0, Phi0)
//
// symflow for densities whose value at each point is a complex 3 x 3 matrix: complex inputs
// (a real array reads as having zero imaginary parts), complex outputs, and every step on the
// default stream. From zero fields, or from the fields of an earlier call, as symflow.
#include "kernels.cuh"

#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/console.h"
#include "frame/cuda_check.h"
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "frame/progress.h"
#include "frame/timing.h"
#include "matrix_common/continuation.cuh"
#include "matrix_common/fields.h"
#include "mex.h"

#include <cuda_runtime.h>

#include <cstddef>
#include <ostream>

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    frame::call_scope call;
    frame::check_entry(nrhs, nrhs == 13 ? 13 : 10, nlhs, 4, "output should be dist or [dist U W Phi]");
    const bool continuing = nrhs == 13;
    const mwSize matrix[2] = {3, 3};
    frame::require_grid_field(prhs[0], "rho0", matrix, 2, true);
    frame::require_same_size(prhs[1], prhs[0], "rho1", "rho0", true);
    frame::require_double_array(prhs[2], "L", true);
    const char* const scalars[] = {"lambda", "mu", "sigma", "tau", "maxIter", "normType", "normTypeW"};
    for (int k = 0; k < 4; ++k) frame::require_scalar(prhs[3 + k], scalars[k]);
    for (int k = 4; k < 7; ++k) frame::require_int_scalar(prhs[3 + k], scalars[k]);

    const float lambda = frame::read_float(prhs[3]);
    const float mu = frame::read_float(prhs[4]);
    const float sigma = frame::read_float(prhs[5]);
    const float tau = frame::read_float(prhs[6]);
    const int maxIter = frame::read_int(prhs[7]);
    const int normType = frame::read_int(prhs[8]);
    const int normTypeW = frame::read_int(prhs[9]);
    const int n = frame::read_rows(prhs[0]);
    const float h = frame::grid_spacing(n);
    const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::size_t S = static_cast<std::size_t>(matrix_common::plane_stride(n));  // on the device

    const int ell = matrix_common::stack_size(prhs[2]);
    const std::size_t members = static_cast<std::size_t>(ell);
    // The side of the grid the call continues from: this grid's, or half of it.
    const int n0 = continuing ? matrix_common::continued_side(n, ell, prhs + 10, true) : n;
    const std::size_t N0 = static_cast<std::size_t>(n0) * static_cast<std::size_t>(n0);
    const bool prolonging = n0 != n;
    const frame::launch_geometry geometry = frame::select_launch_geometry(n);
    const int members_form = frame::form_of(ell, hermflow::common_members());
    matrix_common::require_indexable(N, ell, 18);
    matrix_common::reserve_matrix_call(call, N, S, ell, 18, nlhs == 4, prolonging ? N0 : 0);

    float* const rho0_host = call.host_floats(18 * N);
    float* const rho1_host = call.host_floats(18 * N);
    matrix_common::copy_complex(prhs[0], rho0_host, 9 * N);
    matrix_common::copy_complex(prhs[1], rho1_host, 9 * N);
    float* const L_host = call.host_floats(18 * members);
    matrix_common::copy_complex(prhs[2], L_host, 9 * members);

    float* const U_host = call.host_floats(36 * N);
    float* const W_host = call.host_floats(18 * N * members);
    float* const Phi_host = call.host_floats(18 * N);
    float* const U0_host = prolonging ? call.host_floats(36 * N0) : U_host;
    float* const W0_host = prolonging ? call.host_floats(18 * N0 * members) : W_host;
    float* const Phi0_host = prolonging ? call.host_floats(18 * N0) : Phi_host;
    if (continuing) {
        matrix_common::copy_complex(prhs[10], U0_host, 18 * N0);
        matrix_common::copy_complex(prhs[11], W0_host, 9 * N0 * members);
        matrix_common::copy_complex(prhs[12], Phi0_host, 9 * N0);
    }

    float* const L = call.device_floats(18 * members);
    float* const rho0 = call.device_floats(18 * S);
    float* const rho1 = call.device_floats(18 * S);
    float* const U = call.device_floats(36 * S);
    float* const W = call.device_floats(18 * S * members);
    float* const Ubar = call.device_floats(36 * S);
    float* const Wbar = call.device_floats(18 * S * members);
    float* const Phi = call.device_floats(18 * S);
    frame::check_cuda_status(cudaMemcpy(L, L_host, 18 * members * sizeof(float), cudaMemcpyHostToDevice));
    matrix_common::copy_planes_to_device(rho0, rho0_host, 18, n);
    matrix_common::copy_planes_to_device(rho1, rho1_host, 18, n);
    matrix_common::copy_planes_to_device(U, U_host, 36, n);
    matrix_common::copy_planes_to_device(W, W_host, 18 * members, n);
    matrix_common::copy_planes_to_device(Phi, Phi_host, 18, n);
    if (prolonging) {
        matrix_common::prolong_matrix_fields(call, U, W, Phi, U0_host, W0_host, Phi0_host, n, n0, members, 2, geometry);
    }

    frame::console() << "starting iteration" << std::endl;
    const frame::tick start = frame::start_clock();
    frame::iteration_progress progress(maxIter);
    for (int iteration = 0; iteration < maxIter; ++iteration) {
        frame::stop_if_interrupted();
        progress.at(iteration);
        if (normType == 1) {
            FRAME_LAUNCH(uUpdate_l1, geometry, 0)(Phi, U, Ubar, n, 2, h, mu);
        } else if (normType == 2) {
            FRAME_LAUNCH(uUpdate_l2, geometry, 0)(Phi, U, Ubar, n, 2, h, mu);
        } else {
            FRAME_ASSERT(false);
        }
        if (normTypeW == 1) {
            FRAME_LAUNCH_FORM(wUpdate_l1, members_form, geometry, 0)(L, Phi, W, Wbar, lambda, n, ell, h, sigma);
        } else if (normTypeW == 2) {
            FRAME_LAUNCH_FORM(wUpdate_l2, members_form, geometry, 0)(L, Phi, W, Wbar, lambda, n, ell, h, sigma);
        } else {
            FRAME_ASSERT(false);
        }
        FRAME_LAUNCH(PhiUpdate, geometry, 0)(L, Phi, Ubar, Wbar, rho0, rho1, n, 2, ell, h, tau);
    }
    progress.end();
    frame::check_cuda_status(cudaDeviceSynchronize());
    frame::report_timing(start, maxIter);
    frame::check_launches();

    matrix_common::copy_planes_to_host(U_host, U, 36, n);
    matrix_common::copy_planes_to_host(W_host, W, 18 * members, n);
    matrix_common::copy_planes_to_host(Phi_host, Phi, 18, n);

    float dist = 0.0f;
    if (normType == 1) {
        dist = dist + matrix_common::norm_sum_l1_complex(U_host, N, 2);
    } else if (normType == 2) {
        dist = dist + matrix_common::norm_sum_l2_complex(U_host, N, 2);
    } else {
        FRAME_ASSERT(false);
    }
    if (normTypeW == 1) {
        dist = dist + lambda * matrix_common::norm_sum_l1_complex(W_host, N, members);
    } else if (normTypeW == 2) {
        dist = dist + lambda * matrix_common::norm_sum_l2_complex(W_host, N, members);
    } else {
        FRAME_ASSERT(false);
    }
    plhs[0] = mxCreateDoubleScalar(static_cast<double>(dist));

    if (nlhs == 4) {
        const mwSize side = static_cast<mwSize>(n);
        const mwSize U_dims[5] = {side, side, 3, 3, 2};
        const mwSize W_dims[5] = {side, side, 3, 3, static_cast<mwSize>(ell)};
        const mwSize Phi_dims[4] = {side, side, 3, 3};
        plhs[1] = matrix_common::create_complex_array(5, U_dims, U_host);
        plhs[2] = matrix_common::create_complex_array(5, W_dims, W_host);
        plhs[3] = matrix_common::create_complex_array(4, Phi_dims, Phi_host);
    }

    call.free_device_buffers();
    call.free_host_buffers();
}
