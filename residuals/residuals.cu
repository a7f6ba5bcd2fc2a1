// residuals
//
// How far a solver's result is from converged, for the residual helpers of both front ends
// (flow_residual, mixflow_residual and matrixflow_residual): the relative residual of the
// balance its fluxes make between the densities and, for plainflow, its primal-dual gap. Host
// arithmetic in double precision over the arrays as given; the first input chooses the helper.
#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/exports.h"
#include "mex.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>

namespace {

enum helper_kind { flow_helper = 1, species_helper = 2, matrix_helper = 3 };

const char* const helper_names[] = {"", "flow_residual", "mixflow_residual", "matrixflow_residual"};

typedef std::complex<double> complex_value;

// The refusal of a helper's call, in the helper's name.
[[noreturn]] void refuse(int helper, const char* text)
{
    char message[200];
    std::snprintf(message, sizeof message, "%s: %s", helper_names[helper], text);
    frame::raise_error(message);
}

// Refuses a solver's output field that is not of the shape the solver returns on this grid.
void require_field(int helper, const mxArray* array, const char* name, const mwSize* dims, int rank,
                   bool complex_allowed)
{
    if (frame::has_dimensions(array, dims, rank, complex_allowed)) return;
    char text[120];
    int written = std::snprintf(text, sizeof text, "%s is", name);
    for (int d = 0; d < rank; ++d) {
        written += std::snprintf(text + written, sizeof text - written, "%s %lu", d == 0 ? "" : " x",
                                 static_cast<unsigned long>(dims[d]));
    }
    std::snprintf(text + written, sizeof text - written, ", as the solver returns it");
    refuse(helper, text);
}

// The side n of two densities of one n x n grid with value_dims at each point, else refused.
mwSize grid_side(int helper, const mxArray* rho0, const mxArray* rho1, const mwSize* value_dims,
                      int value_rank, bool complex_allowed, const char* refusal)
{
    const mwSize side = mxGetDimensions(rho0)[0];
    mwSize dims[4] = {side, side, 0, 0};
    for (int d = 0; d < value_rank; ++d) dims[2 + d] = value_dims[d];
    if (!frame::has_dimensions(rho0, dims, 2 + value_rank, complex_allowed) ||
        !frame::has_dimensions(rho1, dims, 2 + value_rank, complex_allowed)) {
        refuse(helper, refusal);
    }
    return dims[0];
}

// A real double scalar's value (a logical is none), else refused with the text given.
double real_scalar(int helper, const mxArray* array, const char* refusal)
{
    if (!mxIsDouble(array) || mxIsComplex(array) || mxIsSparse(array) || mxGetNumberOfElements(array) != 1) {
        refuse(helper, refusal);
    }
    return mxGetPr(array)[0];
}

// A double array's elements, real or complex.
class complex_view {
public:
    explicit complex_view(const mxArray* array) : real_(mxGetPr(array)), imaginary_(mxGetPi(array)) {}
    complex_value operator[](std::size_t k) const
    {
        return complex_value(real_[k], imaginary_ ? imaginary_[k] : 0.0);
    }

private:
    const double* real_;
    const double* imaginary_;
};

// 1/(n-1), infinite for a grid of one point.
double spacing(std::size_t n)
{
    return 1.0 / (static_cast<double>(n) - 1.0);
}

// The divergence the solvers use at point (i, j) of a flux whose two directions are n*n*planes
// elements apart, plane p: backward differences over h, no flux from outside the grid.
double divergence(const double* U, std::size_t n, std::size_t planes, std::size_t p, std::size_t i,
                  std::size_t j, double h)
{
    const std::size_t point = i + j * n + p * n * n;
    const double* second = U + n * n * planes;
    const double along_first = U[point] - (i > 0 ? U[point - 1] : 0.0);
    const double along_second = second[point] - (j > 0 ? second[point - n] : 0.0);
    return (along_first + along_second) / h;
}

// sum(|moved|), or 1 where the densities agree.
double scale_of(double moved_total)
{
    return moved_total == 0 ? 1.0 : moved_total;
}

// flow_residual(rho0, rho1, U[, Phi, normType]): the residual, and the gap where Phi is given.
void flow_residual(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs != 3 && nrhs != 5) refuse(flow_helper, "give RHO0, RHO1, U, and for the gap PHI and NORMTYPE too");
    if (nlhs > 1 && nrhs < 5) refuse(flow_helper, "the gap needs PHI and NORMTYPE");
    const mwSize n = grid_side(flow_helper, prhs[0], prhs[1], nullptr, 0, false,
                                    "RHO0 and RHO1 are n x n densities of the same grid");
    const mwSize flux_dims[] = {n, n, 2};
    require_field(flow_helper, prhs[2], "U", flux_dims, 3, false);
    const double* rho0 = mxGetPr(prhs[0]);
    const double* rho1 = mxGetPr(prhs[1]);
    const double* U = mxGetPr(prhs[2]);
    const double h = spacing(n);
    double imbalance = 0, moved_total = 0;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            const double moved = rho0[i + j * n] - rho1[i + j * n];
            imbalance += std::fabs(divergence(U, n, 1, 0, i, j, h) - moved);
            moved_total += std::fabs(moved);
        }
    }
    plhs[0] = mxCreateDoubleScalar(imbalance / scale_of(moved_total));
    if (nrhs < 5) return;

    require_field(flow_helper, prhs[3], "PHI", flux_dims, 2, false);
    const double norm = real_scalar(flow_helper, prhs[4], "NORMTYPE must be 1 or 2");
    if (norm != 1 && norm != 2) refuse(flow_helper, "NORMTYPE must be 1 or 2");
    const double* Phi = mxGetPr(prhs[3]);
    const std::size_t count = n * n;
    double cost = 0, steepest = NAN, potential_sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t point = i + j * n;
            const double first = i + 1 < n ? (Phi[point + 1] - Phi[point]) / h : 0.0;
            const double second = j + 1 < n ? (Phi[point + n] - Phi[point]) / h : 0.0;
            if (norm == 1) {
                cost += std::fabs(U[point]) + std::fabs(U[point + count]);
                steepest = frame::larger(steepest, frame::larger(std::fabs(first), std::fabs(second)));
            } else {
                cost += std::sqrt(U[point] * U[point] + U[point + count] * U[point + count]);
                steepest = frame::larger(steepest, std::sqrt(first * first + second * second));
            }
            potential_sum += Phi[point] * (rho1[point] - rho0[point]);
        }
    }
    // Phi/s with s >= 1 has a gradient of dual norm at most 1: the term is a lower bound.
    const double bound = potential_sum / frame::larger(1.0, steepest);
    plhs[1] = mxCreateDoubleScalar((cost - bound) / std::max(std::fabs(cost), DBL_MIN));
}

// mixflow_residual(rho0, rho1, c12, c23, c13, U, W): the balance of every species.
void mixflow_residual(int nrhs, mxArray* plhs[], const mxArray* prhs[])
{
    if (nrhs != 7) refuse(species_helper, "give RHO0, RHO1, C_C12, C_C23, C_C13, U and W");
    const mwSize species[] = {3};
    const mwSize n = grid_side(species_helper, prhs[0], prhs[1], species, 1, false,
                                    "RHO0 and RHO1 are n x n x 3 densities of the same grid");
    double costs[3];
    for (int c = 0; c < 3; ++c) {
        costs[c] = real_scalar(species_helper, prhs[2 + c], "C_C12, C_C23 and C_C13 are real numbers");
    }
    const mwSize flux_dims[] = {n, n, 3, 2};
    require_field(species_helper, prhs[5], "U", flux_dims, 4, false);
    require_field(species_helper, prhs[6], "W", flux_dims, 3, false);
    const double* rho0 = mxGetPr(prhs[0]);
    const double* rho1 = mxGetPr(prhs[1]);
    const double* U = mxGetPr(prhs[5]);
    const double* W = mxGetPr(prhs[6]);
    const double c12 = costs[0], c23 = costs[1], c13 = costs[2];
    const double h = spacing(n);
    const std::size_t plane = n * n;
    double imbalance = 0, moved_total = 0;
    for (std::size_t s = 0; s < 3; ++s) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t point = i + j * n;
                // One unit of W carries c units: W(1) between species 1 and 2, W(2) between 2
                // and 3, W(3) between 1 and 3.
                const double w12 = W[point], w23 = W[point + plane], w13 = W[point + 2 * plane];
                const double exchange = s == 0 ? -c12 * w12 - c13 * w13
                                      : s == 1 ? c12 * w12 - c23 * w23
                                               : c23 * w23 + c13 * w13;
                const double moved = rho0[point + s * plane] - rho1[point + s * plane];
                imbalance += std::fabs(divergence(U, n, 3, s, i, j, h) + exchange - moved);
                moved_total += std::fabs(moved);
            }
        }
    }
    plhs[0] = mxCreateDoubleScalar(imbalance / scale_of(moved_total));
}

// matrixflow_residual(rho0, rho1, L, U, W): the matrix balance at every point, the commutators
// with the members of L included.
void matrixflow_residual(int nrhs, mxArray* plhs[], const mxArray* prhs[])
{
    if (nrhs != 5) refuse(matrix_helper, "give RHO0, RHO1, L, U and W");
    const mwSize matrix[] = {3, 3};
    const mwSize n = grid_side(matrix_helper, prhs[0], prhs[1], matrix, 2, true,
                                    "RHO0 and RHO1 are n x n x 3 x 3 densities of the same grid");
    const mxArray* L = prhs[2];
    const mwSize* stack = mxGetDimensions(L);
    const mwSize ell = mxGetNumberOfDimensions(L) > 2 ? stack[2] : 1;
    const mwSize stack_dims[] = {3, 3, ell};
    if (!frame::has_dimensions(L, stack_dims, 3, true)) refuse(matrix_helper, "L is a 3 x 3 x ell stack");
    const mwSize flux_dims[] = {n, n, 3, 3, 2};
    require_field(matrix_helper, prhs[3], "U", flux_dims, 5, true);
    const mwSize exchange_dims[] = {n, n, 3, 3, ell};
    require_field(matrix_helper, prhs[4], "W", exchange_dims, 5, true);

    const double h = spacing(n);
    const std::size_t plane = n * n;
    const complex_view rho0(prhs[0]), rho1(prhs[1]), members(L), U(prhs[3]), W(prhs[4]);
    const std::size_t second_direction = 9 * plane;
    double imbalance = 0, moved_total = 0;
    for (std::size_t j = 0; j < n; ++j) {
        frame::stop_if_interrupted();
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t point = i + j * n;
            for (std::size_t b = 0; b < 3; ++b) {
                for (std::size_t a = 0; a < 3; ++a) {
                    const std::size_t entry = point + (a + 3 * b) * plane;
                    const complex_value along_first =
                        U[entry] - (i > 0 ? U[entry - 1] : complex_value());
                    const complex_value along_second =
                        U[entry + second_direction] -
                        (j > 0 ? U[entry + second_direction - n] : complex_value());
                    const complex_value moved = rho0[entry] - rho1[entry];
                    complex_value balance = (along_first + along_second) / h - moved;
                    // W_l L_l - L_l W_l, entry (a, b), W_l the matrix at the point.
                    for (std::size_t l = 0; l < ell; ++l) {
                        for (std::size_t c = 0; c < 3; ++c) {
                            const complex_value w_ac = W[point + (a + 3 * c + 9 * l) * plane];
                            const complex_value w_cb = W[point + (c + 3 * b + 9 * l) * plane];
                            balance = balance + w_ac * members[c + 3 * b + 9 * l] -
                                      members[a + 3 * c + 9 * l] * w_cb;
                        }
                    }
                    imbalance += std::abs(balance);
                    moved_total += std::abs(moved);
                }
            }
        }
    }
    plhs[0] = mxCreateDoubleScalar(imbalance / scale_of(moved_total));
}

}  // namespace

extern "C" MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    if (nrhs < 1 || !mxIsDouble(prhs[0]) || mxGetNumberOfElements(prhs[0]) != 1) {
        frame::raise_error("residuals: the first input is the helper, 1, 2 or 3");
    }
    const double helper = mxGetPr(prhs[0])[0];
    if (helper == flow_helper) {
        flow_residual(nlhs, plhs, nrhs - 1, prhs + 1);
    } else if (helper == species_helper) {
        mixflow_residual(nrhs - 1, plhs, prhs + 1);
    } else if (helper == matrix_helper) {
        matrixflow_residual(nrhs - 1, plhs, prhs + 1);
    } else {
        frame::raise_error("residuals: the first input is the helper, 1, 2 or 3");
    }
}
