// Matrix fields on the host: a field holds one 3 x 3 matrix (or several) per grid point, entry
// (a, b) of a matrix in plane a + 3b of its block of nine planes, a plane being N = n*n floats,
// one per point. Complex fields (hermflow) hold all real parts, then all imaginary parts, each
// half laid out as a real field. Both orders are MATLAB's, so conversions copy element by
// element.
#ifndef MATRIX_COMMON_FIELDS_H
#define MATRIX_COMMON_FIELDS_H

#include "frame/arguments.h"
#include "frame/call.h"
#include "mex.h"

#include <climits>
#include <cmath>
#include <cstddef>

namespace matrix_common {

// ell, the number of matrices in L, once L is a 3 x 3 x ell array with ell >= 1 (a 3 x 3 x 1
// array has two dimensions); "L must be 3x3xell." otherwise.
inline int stack_size(const mxArray* L)
{
    const mwSize* dims = mxGetDimensions(L);
    if (mxGetNumberOfDimensions(L) != 3 || dims[0] != 3 || dims[1] != 3) {
        frame::raise_error("L must be 3x3xell.");
    }
    const int ell = static_cast<int>(dims[2]);
    if (ell < 1) frame::raise_error("L must be 3x3xell.");
    return ell;
}

// The kernels index a field of planes_per_member*ell planes with ints: a stack so large that
// they cannot is refused, before any memory is sought for it.
inline void require_indexable(std::size_t N, int ell, std::size_t planes_per_member)
{
    if (planes_per_member * static_cast<std::size_t>(ell) * N > static_cast<std::size_t>(INT_MAX)) {
        frame::raise_error("L has too many matrices for a grid of this size.");
    }
}

// What a matrix solver's call takes, values floats to a matrix (9 real, 18 complex): on the
// host rho0, rho1, L, U (two matrices a point), W (ell) and Phi, and the outputs' doubles where
// all are returned; on the device L, rho0, rho1, U, Ubar, W, Wbar and Phi, their planes S floats
// apart. A call prolonged from the fields of a grid of N0 points holds them on the host and on
// the device too.
inline void reserve_matrix_call(frame::call_scope& call, std::size_t N, std::size_t S, int ell,
                                std::size_t values, bool all_outputs, std::size_t N0 = 0)
{
    const std::size_t members = static_cast<std::size_t>(ell);
    const std::size_t field = values * N;  // a matrix at each point
    const std::size_t device_field = values * S;
    const std::size_t outputs = (2 + members + 1) * field;
    const std::size_t continued = (2 + members + 1) * values * N0;
    call.reserve(2 * field + values * members + 2 * field + members * field + field + continued,
                 1 + (all_outputs ? outputs : 0),
                 values * members + 2 * device_field + 2 * 2 * device_field + 2 * members * device_field +
                     device_field + continued);
}

// The side of the grid of the fields U0, W0 and Phi0 that a call continues from, as an earlier
// call of the solver returned them (complex for hermflow, or real where their imaginary parts
// are zero): n or n/2, else refused.
inline int continued_side(int n, int ell, const mxArray* const* fields, bool complex_allowed)
{
    const char* const names[3] = {"U0", "W0", "Phi0"};
    const mwSize flux_values[3] = {3, 3, 2};
    const mwSize exchange_values[3] = {3, 3, static_cast<mwSize>(ell)};
    const mwSize matrix_values[2] = {3, 3};
    const mwSize* const value_dims[3] = {flux_values, exchange_values, matrix_values};
    const mwSize value_ranks[3] = {3, 3, 2};
    return frame::continued_side(n, 3, fields, names, value_dims, value_ranks, complex_allowed);
}

// The real and the imaginary data of a complex array, count elements each, into the two halves
// of destination; a real array has zero imaginary parts.
inline void copy_complex(const mxArray* array, float* destination, std::size_t count)
{
    frame::copy_to_floats(array, destination, count);
    const double* imaginary = mxGetPi(array);
    for (std::size_t k = 0; k < count; ++k) {
        destination[count + k] = imaginary != nullptr ? static_cast<float>(imaginary[k]) : 0.0f;
    }
}

// A complex double array of the given dimensions from the two halves of values.
inline mxArray* create_complex_array(mwSize ndims, const mwSize* dims, const float* values)
{
    mxArray* array = mxCreateNumericArray(ndims, dims, mxDOUBLE_CLASS, mxCOMPLEX);
    double* real = mxGetPr(array);
    double* imaginary = mxGetPi(array);
    const std::size_t count = mxGetNumberOfElements(array);
    for (std::size_t k = 0; k < count; ++k) {
        real[k] = static_cast<double>(values[k]);
        imaginary[k] = static_cast<double>(values[count + k]);
    }
    return array;
}

// The norm sums of dist over a field x of k matrices per point of N points, in float, from 0,
// in ascending order.

// Sum over all 9kN elements of |x|.
inline float norm_sum_l1(const float* x, std::size_t N, std::size_t k)
{
    float sum = 0.0f;
    for (std::size_t j = 0; j < 9 * k * N; ++j) sum = sum + std::fabs(x[j]);
    return sum;
}

// Sum over points of the length of their 9k entries.
inline float norm_sum_l2(const float* x, std::size_t N, std::size_t k)
{
    float sum = 0.0f;
    for (std::size_t i = 0; i < N; ++i) {
        float squares = 0.0f;
        for (std::size_t m = 0; m < 9 * k; ++m) squares = squares + x[i + m * N] * x[i + m * N];
        sum = sum + std::sqrt(squares);
    }
    return sum;
}

// Sum of the moduli of all 9kN complex entries.
inline float norm_sum_l1_complex(const float* x, std::size_t N, std::size_t k)
{
    const std::size_t M = 9 * k * N;
    float sum = 0.0f;
    for (std::size_t j = 0; j < M; ++j) sum = sum + std::sqrt(x[j] * x[j] + x[M + j] * x[M + j]);
    return sum;
}

// Sum over points of the length of their 18k real and imaginary parts.
inline float norm_sum_l2_complex(const float* x, std::size_t N, std::size_t k)
{
    return norm_sum_l2(x, N, 2 * k);
}

}  // namespace matrix_common

#endif
