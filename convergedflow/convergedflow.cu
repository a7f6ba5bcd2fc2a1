// [dist, bounds, iterations, seconds, certified, U, Phi] =
//     convergedflow(rho0, rho1, tol, normType, maxIter[, stepType])
//
// The transport distance between two scalar densities of equal total on an n x n grid, to a
// certified relative tolerance: plainflow's iteration with its potential step preconditioned by
// the inverse grid Laplacian (a multigrid cycle), or plainflow's own step, solved coarse to fine
// from a grid of side 16, each level started from the one before and ended by the bracket of
// bounds.h.
#include "bounds.h"
#include "kernels.cuh"

#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/console.h"
#include "frame/cuda_check.h"
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "mex.h"

#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ostream>

namespace {

// The side of the coarsest level of the solve.
const int coarsest_solve_side = 16;
// The Jacobi factor of the cycle's smoothing, for the largest neighbour count 4: 0.8 / 4.
const float smoothing_factor = 0.2f;
// The potential steps, by stepType.
enum potential_step_type { plain_step = 1, preconditioned_step = 2 };
// The product of the steps, mu*tau: plainflow's step is stable below h^2/8, its operator A/h^2
// having eigenvalues up to 8/h^2; with the preconditioned one the cycle times A has its
// eigenvalues in (0, 1] (measured by the power method: 0.975 to 0.998 on grids of 16 to 4096),
// which bounds it by 1.
double step_product(int stepType, double h)
{
    return stepType == plain_step ? 0.99 / 8.0 * h * h : 0.95;
}
// The first ratio of the steps, mu/tau in units of h^4: where each step's iterations were
// fewest on smooth data; the ratio adapts from there.
double first_ratio(int stepType)
{
    return stepType == plain_step ? 0.1 : 1e-3;
}
// The first checks of a level come after this many iterations, later ones after a quarter of
// the level's iterations so far: checking costs copies and a pass over the grid on the host.
const int first_check = 10;
// The ratio of the steps changes by this factor where one part of the bracket's width is
// more than imbalance times the other.
const double ratio_factor = 2.0;
const double imbalance = 4.0;

struct grid {
    int n;
    std::size_t N;
    float h;
    frame::launch_geometry geometry;
};

// A level's fields on the device: the densities, flux, extrapolated flux and potential of the
// solve on its grid, and the cycle's right side f, first sweeps z and result t.
struct level {
    grid g;
    float* rho0;
    float* rho1;
    float* m;
    float* mbar;
    float* Phi;
    float* f;
    float* z;
    float* t;
};

// The grids from the largest side, 4096, down to 1.
const int most_levels = 13;

// Doubles from the call's host buffers (calloc'd, aligned for any type), which every way out of
// the call releases: the host may end a failing or interrupted call without unwinding.
double* host_doubles(frame::call_scope& call, std::size_t count)
{
    return reinterpret_cast<double*>(call.host_floats(2 * count));
}

std::size_t level_floats(std::size_t N)
{
    return 10 * N;
}

// One symmetric V-cycle from zero: t of level k := an approximation of A^-1 f, by two damped
// Jacobi sweeps, the coarse correction of the residual, two sweeps more.
void cycle(level* levels, std::size_t k)
{
    level& l = levels[k];
    const frame::launch_geometry& geometry = l.g.geometry;
    if (l.g.n == 1) {
        // The constant, A's null space, is no correction.
        FRAME_LAUNCH(smooth_from_zero, geometry, 0)(l.t, l.f, 0.0f);
        return;
    }
    FRAME_LAUNCH(smooth_from_zero, geometry, 0)(l.z, l.f, smoothing_factor);
    FRAME_LAUNCH(smooth, geometry, 0)(l.t, l.z, l.f, l.g.n, smoothing_factor);
    FRAME_LAUNCH(laplacian_residual, geometry, 0)(l.z, l.t, l.f, l.g.n);
    level& coarse = levels[k + 1];
    FRAME_LAUNCH(restrict_residual, coarse.g.geometry, 0)(coarse.f, l.z, coarse.g.n);
    cycle(levels, k + 1);
    FRAME_LAUNCH(prolong_correction, geometry, 0)(l.t, coarse.t, l.g.n);
    FRAME_LAUNCH(smooth, geometry, 0)(l.z, l.t, l.f, l.g.n, smoothing_factor);
    FRAME_LAUNCH(smooth, geometry, 0)(l.t, l.z, l.f, l.g.n, smoothing_factor);
}

// flux := flux + grad(psi)/h with A psi = h^2 times its balance residual, psi from two cycles:
// the flux nearly balances the densities.
void balance_flux(level* levels, std::size_t k, float* flux)
{
    level& l = levels[k];
    for (int round = 0; round < 2; ++round) {
        FRAME_LAUNCH(balance_residual, l.g.geometry, 0)(l.f, flux, l.rho0, l.rho1, l.g.n, l.g.h,
                                                         l.g.h * l.g.h);
        cycle(levels, k);
        FRAME_LAUNCH(add_gradient, l.g.geometry, 0)(flux, l.t, l.g.n, l.g.h);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    frame::call_scope call;
    // Any leading part of the outputs may be asked for.
    const char* const outputs_message = "output should be up to [dist bounds iterations seconds certified U Phi]";
    frame::check_entry(nrhs, nrhs == 6 ? 6 : 5, 1, 7, outputs_message);
    if (nlhs > 7) frame::raise_error(outputs_message);
    frame::require_square_matrix(prhs[0], "rho0");
    frame::require_same_size(prhs[1], prhs[0], "rho1", "rho0");
    frame::require_scalar(prhs[2], "tol");
    frame::require_int_scalar(prhs[3], "normType");
    frame::require_int_scalar(prhs[4], "maxIter");
    if (nrhs == 6) frame::require_int_scalar(prhs[5], "stepType");

    const double tol = mxGetPr(prhs[2])[0];
    const int normType = frame::read_int(prhs[3]);
    const int maxIter = frame::read_int(prhs[4]);
    const int stepType = nrhs == 6 ? frame::read_int(prhs[5]) : preconditioned_step;
    const int n = frame::read_rows(prhs[0]);
    if (!(tol > 0.0) || !std::isfinite(tol)) frame::raise_error("tol must be a positive number");
    if (normType != 1 && normType != 2) frame::raise_error("normType must be 1 or 2");
    if (maxIter < 1) frame::raise_error("maxIter must be at least 1");
    if (stepType != plain_step && stepType != preconditioned_step) frame::raise_error("stepType must be 1 or 2");
    const double* const rho0_in = mxGetPr(prhs[0]);
    const double* const rho1_in = mxGetPr(prhs[1]);
    const std::size_t N = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    double total0 = 0.0;
    double total1 = 0.0;
    for (std::size_t p = 0; p < N; ++p) {
        if (!std::isfinite(rho0_in[p]) || !std::isfinite(rho1_in[p])) {
            frame::raise_error("rho0 and rho1 must be finite");
        }
        if (rho0_in[p] < 0.0 || rho1_in[p] < 0.0) frame::raise_error("rho0 and rho1 must be non-negative");
        total0 += rho0_in[p];
        total1 += rho1_in[p];
    }
    if (std::fabs(total0 - total1) > 1e-6 * std::max(total0, total1)) {
        char text[160];
        std::snprintf(text, sizeof text, "the totals of rho0 and rho1 differ: %.9g against %.9g", total0,
                      total1);
        frame::raise_error(text);
    }
    frame::select_launch_geometry(n);

    // The levels, finest first, down to the coarsest solve level and then the cycle's grids.
    level levels[most_levels];
    std::size_t level_count = 0;
    std::size_t device = 0;
    for (int side = n; side >= 1; side /= 2) {
        const grid g = {side, static_cast<std::size_t>(side) * side, frame::grid_spacing(side),
                        frame::select_launch_geometry(side)};
        levels[level_count++].g = g;
        device += level_floats(g.N);
    }
    // Host: the densities, a flux and a potential in float, the level's densities; the feasible
    // flux, the residual, the certified potential and two envelopes in double.
    call.reserve(19 * N, 5 + level_count + (nlhs >= 6 ? 2 * N : 0) + (nlhs >= 7 ? N : 0), device);

    // Unit mass for the iteration; the distance and the flux scale back.
    const double scale = total0;
    float* const rho0_host = call.host_floats(N);
    float* const rho1_host = call.host_floats(N);
    for (std::size_t p = 0; p < N; ++p) {
        rho0_host[p] = scale > 0.0 ? static_cast<float>(rho0_in[p] / scale) : 0.0f;
        rho1_host[p] = scale > 0.0 ? static_cast<float>(rho1_in[p] / scale) : 0.0f;
    }
    float* const m_host = call.host_floats(2 * N);
    float* const Phi_host = call.host_floats(N);

    float* next = call.device_floats(device);
    for (std::size_t k = 0; k < level_count; ++k) {
        const std::size_t M = levels[k].g.N;
        const level l = {levels[k].g, next, next + M, next + 2 * M, next + 4 * M, next + 6 * M,
                         next + 7 * M, next + 8 * M, next + 9 * M};
        levels[k] = l;
        next += level_floats(M);
    }
    frame::check_cuda_status(cudaMemcpy(levels[0].rho0, rho0_host, N * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(levels[0].rho1, rho1_host, N * sizeof(float), cudaMemcpyHostToDevice));
    std::size_t coarsest = 0;
    while (levels[coarsest].g.n > coarsest_solve_side) {
        level& fine = levels[coarsest];
        level& coarse = levels[coarsest + 1];
        FRAME_LAUNCH(restrict_density, coarse.g.geometry, 0)(coarse.rho0, fine.rho0, coarse.g.n);
        FRAME_LAUNCH(restrict_density, coarse.g.geometry, 0)(coarse.rho1, fine.rho1, coarse.g.n);
        ++coarsest;
    }

    // The host's copies of the densities of the level that runs, for the bracket.
    float* const rho0_level = call.host_floats(N);
    float* const rho1_level = call.host_floats(N);
    double* const U = host_doubles(call, 2 * N);
    double* const residual = host_doubles(call, N);
    double* const certificate = host_doubles(call, N);
    double* const below = host_doubles(call, N);
    double* const above = host_doubles(call, N);
    double iterations[most_levels];
    std::size_t levels_run = 0;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    convergedflow::bracket result = {0.0, 0.0, 0.0, 0.0, 0.0};
    bool certified = scale <= 0.0;
    double ratio = first_ratio(stepType);  // mu/tau in units of h^4
    for (std::size_t k = coarsest + 1; k-- > 0 && !(scale <= 0.0);) {
        level& l = levels[k];
        const grid& g = l.g;
        const std::chrono::steady_clock::time_point level_start = std::chrono::steady_clock::now();
        frame::check_cuda_status(cudaMemcpy(rho0_level, l.rho0, g.N * sizeof(float), cudaMemcpyDeviceToHost));
        frame::check_cuda_status(cudaMemcpy(rho1_level, l.rho1, g.N * sizeof(float), cudaMemcpyDeviceToHost));
        if (k == coarsest) {
            for (std::size_t p = 0; p < 2 * g.N; ++p) m_host[p] = 0.0f;
            frame::check_cuda_status(cudaMemcpy(l.m, m_host, 2 * g.N * sizeof(float), cudaMemcpyHostToDevice));
            frame::check_cuda_status(cudaMemcpy(l.Phi, m_host, g.N * sizeof(float), cudaMemcpyHostToDevice));
        } else {
            const level& coarse = levels[k + 1];
            FRAME_LAUNCH(prolong_potential, g.geometry, 0)(l.Phi, coarse.Phi, g.n, 2.0f * g.h / coarse.g.h);
            FRAME_LAUNCH(prolong_flux, g.geometry, 0)(l.m, coarse.mbar, g.n, 1, g.n * g.n, g.h / coarse.g.h);
            balance_flux(levels, k, l.m);
        }
        const double h = g.h;
        const double h4 = h * h * h * h;
        int done = 0;
        // A level started from the one before may be close enough before its first iteration.
        int next_check = k == coarsest ? first_check : 0;
        bool level_certified = false;
        for (;;) {
            const double product = step_product(stepType, h);
            const float mu = static_cast<float>(std::sqrt(product * ratio * h4));
            const float tau = static_cast<float>(std::sqrt(product / (ratio * h4)));
            for (; done < next_check; ++done) {
                frame::stop_if_interrupted();
                if (normType == 1) {
                    FRAME_LAUNCH(mUpdate_l1, g.geometry, 0)(l.Phi, l.m, l.mbar, g.n, g.h, mu);
                } else {
                    FRAME_LAUNCH(mUpdate_l2, g.geometry, 0)(l.Phi, l.m, l.mbar, g.n, g.h, mu);
                }
                if (stepType == plain_step) {
                    FRAME_LAUNCH(PhiUpdate, g.geometry, 0)(l.Phi, l.mbar, l.rho0, l.rho1, g.n, g.h, tau);
                } else {
                    FRAME_LAUNCH(balance_residual, g.geometry, 0)(l.f, l.mbar, l.rho0, l.rho1, g.n, g.h,
                                                                  g.h * g.h);
                    cycle(levels, k);
                    FRAME_LAUNCH(potential_ascent, g.geometry, 0)(l.Phi, l.t, tau);
                }
            }
            // The bracket: the iterate's flux balanced on the device (in mbar, which the next
            // flux step writes anew), then exactly on the host.
            frame::check_cuda_status(cudaMemcpy(l.mbar, l.m, 2 * g.N * sizeof(float), cudaMemcpyDeviceToDevice));
            balance_flux(levels, k, l.mbar);
            frame::check_cuda_status(cudaMemcpy(Phi_host, l.Phi, g.N * sizeof(float), cudaMemcpyDeviceToHost));
            convergedflow::lower_bound(Phi_host, rho0_level, rho1_level, g.n, h, normType, result,
                                       certificate, below, above);
            frame::check_cuda_status(cudaMemcpy(m_host, l.m, 2 * g.N * sizeof(float), cudaMemcpyDeviceToHost));
            result.iterate = convergedflow::flux_cost(m_host, g.N, normType);
            frame::check_cuda_status(cudaMemcpy(m_host, l.mbar, 2 * g.N * sizeof(float), cudaMemcpyDeviceToHost));
            result.upper = convergedflow::feasible_flux(m_host, rho0_level, rho1_level, g.n, h,
                                                        normType, U, residual);
            if (!std::isfinite(result.upper) || !std::isfinite(result.lower)) {
                frame::raise_error("the iteration diverged");
            }
            level_certified = result.upper - result.lower <= tol * std::fabs(result.lower);
            if (level_certified || done >= maxIter) break;
            // The part of the width that the flux's imbalance costs against the part the
            // potential's excess slope costs: the steps follow the larger.
            const double primal = std::fabs(result.upper - result.iterate);
            const double dual = std::fabs(result.dual - result.lower);
            if (primal > imbalance * dual) ratio /= ratio_factor;
            if (dual > imbalance * primal) ratio *= ratio_factor;
            next_check = std::min(maxIter, done + std::max(first_check, done / 4));
        }
        if (k == 0) certified = level_certified;
        iterations[levels_run++] = done;
        frame::console() << "convergedflow: " << g.n << " x " << g.n << ", " << done << " iterations, dist "
                         << result.lower * scale << " to " << result.upper * scale << " ("
                         << seconds_since(level_start) << " s)" << std::endl;
    }
    const double seconds = seconds_since(start);

    const double lower = result.lower * scale;
    const double upper = result.upper * scale;
    plhs[0] = mxCreateDoubleScalar(0.5 * (lower + upper));
    if (nlhs >= 2) {
        const mwSize pair[2] = {1, 2};
        plhs[1] = mxCreateNumericArray(2, pair, mxDOUBLE_CLASS, mxREAL);
        mxGetPr(plhs[1])[0] = lower;
        mxGetPr(plhs[1])[1] = upper;
    }
    if (nlhs >= 3) {
        const mwSize row[2] = {1, static_cast<mwSize>(levels_run)};
        plhs[2] = mxCreateNumericArray(2, row, mxDOUBLE_CLASS, mxREAL);
        // Finest last: the order of the levels as they ran.
        for (std::size_t k = 0; k < levels_run; ++k) mxGetPr(plhs[2])[k] = iterations[k];
    }
    if (nlhs >= 4) plhs[3] = mxCreateDoubleScalar(seconds);
    if (nlhs >= 5) plhs[4] = mxCreateDoubleScalar(certified ? 1.0 : 0.0);
    if (nlhs >= 6) {
        const mwSize flux_dims[3] = {static_cast<mwSize>(n), static_cast<mwSize>(n), 2};
        plhs[5] = mxCreateNumericArray(3, flux_dims, mxDOUBLE_CLASS, mxREAL);
        double* const out = mxGetPr(plhs[5]);
        for (std::size_t k = 0; k < 2 * N; ++k) out[k] = scale > 0.0 ? U[k] * scale : 0.0;
    }
    if (nlhs >= 7) {
        const mwSize potential_dims[2] = {static_cast<mwSize>(n), static_cast<mwSize>(n)};
        plhs[6] = mxCreateNumericArray(2, potential_dims, mxDOUBLE_CLASS, mxREAL);
        double* const out = mxGetPr(plhs[6]);
        for (std::size_t p = 0; p < N; ++p) out[p] = scale > 0.0 ? certificate[p] : 0.0;
    }
    call.free_device_buffers();
    call.free_host_buffers();
}
