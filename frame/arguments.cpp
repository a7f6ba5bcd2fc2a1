/*
 * Checks the arrays that MATLAB passes to a MEX call and converts their values to and from float.
 * The require functions and continued_side test class, storage and shape; a mismatch ends in
 * raise_error, which does not return, so code after a check can rely on it. The read and copy
 * functions test neither class nor size, so the matching check has to run first. has_dimensions
 * instead reports its result and leaves the decision to the caller.
 */
#include "arguments.h"

#include "call.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace frame {
namespace {

bool is_real_double(const mxArray* array)
{
    // Sparse arrays are left out because their data holds only the stored elements, which linear
    // indexing over the full size could overrun.
    return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool is_double(const mxArray* array, bool complex_allowed)
{
    return complex_allowed ? mxIsDouble(array) && !mxIsSparse(array) : is_real_double(array);
}

const char* kind(bool complex_allowed)
{
    return complex_allowed ? "" : "real ";
}

[[noreturn]] void refuse(const char* name, const char* requirement)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s must be %s.", name, requirement);
    raise_error(text);
}

}  // namespace

void check_entry(int nrhs, int inputs, int nlhs, int outputs, const char* output_message)
{
    if (nrhs != inputs) raise_error("wrong number of inputs.");
    if (nlhs != 1 && nlhs != outputs) raise_error(output_message);
}

void require_square_matrix(const mxArray* array, const char* name)
{
    const mwSize* dims = mxGetDimensions(array);
    if (!is_real_double(array) || mxGetNumberOfDimensions(array) != 2 || dims[0] != dims[1]) {
        refuse(name, "a real n x n double matrix");
    }
}

bool has_dimensions(const mxArray* array, const mwSize* dims, int rank, bool complex_allowed)
{
    if (!is_double(array, complex_allowed)) return false;
    const int actual_rank = static_cast<int>(mxGetNumberOfDimensions(array));
    const mwSize* actual = mxGetDimensions(array);
    // Runs over the longer of the two ranks and takes a missing dimension as 1: a 4 x 4 array
    // matches dims {4, 4, 1}, but a 4 x 4 x 2 array fails against {4, 4}.
    for (int d = 0; d < std::max(rank, actual_rank); ++d) {
        const mwSize expected = d < rank ? dims[d] : 1;
        if ((d < actual_rank ? actual[d] : 1) != expected) return false;
    }
    return true;
}

double larger(double a, double b)
{
    // The result of std::max with a NaN depends on the argument order, so NaN is sorted out first:
    // larger(NaN, 2) is 2, and two NaNs give NaN.
    return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b));
}

double smaller(double a, double b)
{
    return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b));
}

void require_grid_field(const mxArray* array, const char* name, const mwSize* value_dims,
                        mwSize value_rank, bool complex_allowed)
{
    const mwSize* dims = mxGetDimensions(array);
    // The rank must match exactly, unlike in has_dimensions, and is settled before the loop below
    // reads dims[2 + d], which could otherwise run past the dimensions.
    bool shaped = is_double(array, complex_allowed) &&
                  mxGetNumberOfDimensions(array) == 2 + value_rank && dims[0] == dims[1];
    for (mwSize d = 0; shaped && d < value_rank; ++d) shaped = dims[2 + d] == value_dims[d];
    if (!shaped) {
        char requirement[96];
        int written = std::snprintf(requirement, sizeof requirement, "%s n x n",
                                    complex_allowed ? "an" : "a real");
        for (mwSize d = 0; d < value_rank; ++d) {
            written += std::snprintf(requirement + written, sizeof requirement - written, " x %u",
                                     static_cast<unsigned int>(value_dims[d]));
        }
        std::snprintf(requirement + written, sizeof requirement - written, " double array");
        refuse(name, requirement);
    }
}

int continued_side(int n, int count, const mxArray* const* fields, const char* const* names,
                   const mwSize* const* value_dims, const mwSize* value_ranks, bool complex_allowed)
{
    // Every field passes its shape check before a side is read, so comparing first dimensions is
    // enough below. count must be at least 1.
    for (int k = 0; k < count; ++k) {
        require_grid_field(fields[k], names[k], value_dims[k], value_ranks[k], complex_allowed);
    }
    const int n0 = read_rows(fields[0]);
    // With n = 64, sides 64 and 32 pass. Doubling n0 rather than halving n keeps an odd n from
    // matching a rounded half: for n = 5, n0 = 2 gives 4.
    bool fits = n0 == n || 2 * n0 == n;
    for (int k = 1; k < count; ++k) fits = fits && read_rows(fields[k]) == n0;
    if (!fits) raise_error("the fields to continue from must be of the grid of rho0 or of the grid of half its side");
    return n0;
}

void require_double_array(const mxArray* array, const char* name, bool complex_allowed)
{
    if (!is_double(array, complex_allowed)) {
        char requirement[64];
        std::snprintf(requirement, sizeof requirement, "a %sdouble array", kind(complex_allowed));
        refuse(name, requirement);
    }
}

void require_same_size(const mxArray* array, const mxArray* like, const char* name,
                       const char* like_name, bool complex_allowed)
{
    const mwSize ndims = mxGetNumberOfDimensions(like);
    bool same = is_double(array, complex_allowed) && mxGetNumberOfDimensions(array) == ndims;
    for (mwSize d = 0; same && d < ndims; ++d) {
        same = mxGetDimensions(array)[d] == mxGetDimensions(like)[d];
    }
    if (!same) {
        char requirement[96];
        std::snprintf(requirement, sizeof requirement, "a %sdouble array of the size of %s",
                      kind(complex_allowed), like_name);
        refuse(name, requirement);
    }
}

void require_scalar(const mxArray* array, const char* name)
{
    if (!is_real_double(array) || mxGetNumberOfElements(array) == 0) {
        refuse(name, "a real double scalar");
    }
}

void require_int_scalar(const mxArray* array, const char* name)
{
    require_scalar(array, name);
    const double x = mxGetPr(array)[0];
    // NaN fails both comparisons.
    if (!(x > -2147483649.0 && x < 2147483648.0)) {
        refuse(name, "finite and within the int range (-2147483648 to 2147483647 after truncation)");
    }
}

float read_float(const mxArray* array)
{
    return static_cast<float>(mxGetPr(array)[0]);
}

int truncate(double x)
{
    // Casting a double whose truncated value does not fit int is undefined in C++, so the range is
    // tested first; -3.7 gives -3.
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int>(x);
    return INT_MIN;
}

int read_int(const mxArray* array)
{
    return truncate(mxGetPr(array)[0]);
}

int read_rows(const mxArray* array)
{
    return static_cast<int>(mxGetDimensions(array)[0]);
}

float grid_spacing(int n)
{
    // n - 1 is rounded to float before the division, and the quotient is rounded again after it; n
    // = 5 gives 0.25.
    return static_cast<float>(1.0 / static_cast<double>(static_cast<float>(n - 1)));
}

void copy_to_floats(const mxArray* array, float* destination, std::size_t count)
{
    const double* source = mxGetPr(array);
    for (std::size_t k = 0; k < count; ++k) destination[k] = static_cast<float>(source[k]);
}

mxArray* create_real_array(mwSize ndims, const mwSize* dims, const float* values)
{
    mxArray* array = mxCreateNumericArray(ndims, dims, mxDOUBLE_CLASS, mxREAL);
    double* target = mxGetPr(array);
    const std::size_t count = mxGetNumberOfElements(array);
    // values must hold as many floats as the product of dims; widening them to double is exact.
    for (std::size_t k = 0; k < count; ++k) target[k] = static_cast<double>(values[k]);
    return array;
}

}  // namespace frame
