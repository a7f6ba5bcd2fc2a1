// The MEX boundary: argument counts, what the inputs must be, and the conversions between
// MATLAB's double arrays and the float buffers the solvers work on.
#ifndef FRAME_ARGUMENTS_H
#define FRAME_ARGUMENTS_H

#include "mex.h"

#include <cstddef>

namespace frame {

// "wrong number of inputs." unless nrhs is inputs; then output_message unless nlhs is 1 or
// outputs.
void check_entry(int nrhs, int inputs, int nlhs, int outputs, const char* output_message);

// Refuses, naming the argument, an array that is not a real, full double n x n matrix.
void require_square_matrix(const mxArray* array, const char* name);
// Refuses an array that is not a real, full double n x n x value_dims array: a field with
// values of shape value_dims (for instance 3, or 3 x 3) at each point of the grid. Where
// complex_allowed, a complex array passes too.
void require_grid_field(const mxArray* array, const char* name, const mwSize* value_dims,
                        mwSize value_rank, bool complex_allowed = false);
// The fields a call continues from, as an earlier call returned them: each a double
// n0 x n0 x value_dims[k] array (value_ranks[k] dimensions after the grid's), real or, where
// complex_allowed, complex, n0 the same for all of them and either n or n/2, else refused.
// Returns n0.
int continued_side(int n, int count, const mxArray* const* fields, const char* const* names,
                   const mwSize* const* value_dims, const mwSize* value_ranks, bool complex_allowed = false);
// Refuses an array that is not real, full double, with the dimensions of like.
void require_same_size(const mxArray* array, const mxArray* like, const char* name,
                       const char* like_name, bool complex_allowed = false);
// Whether the array is full double, real or (where allowed) complex, of these dimensions with
// trailing singletons disregarded, as MATLAB compares sizes.
bool has_dimensions(const mxArray* array, const mwSize* dims, int rank, bool complex_allowed);
// MATLAB's max and min of two numbers, which pass over NaN.
double larger(double a, double b);
double smaller(double a, double b);
// Refuses an array that is not full double (real, or complex where allowed).
void require_double_array(const mxArray* array, const char* name, bool complex_allowed);
// Refuses an array that is not real, full double with at least one element.
void require_scalar(const mxArray* array, const char* name);
// What require_scalar refuses, and a first element that is not finite or that truncation
// toward zero leaves outside int: a count or selector that read_int could not represent.
void require_int_scalar(const mxArray* array, const char* name);

// The first element, rounded to float.
float read_float(const mxArray* array);
// x truncated toward zero; NaN and values outside int give INT_MIN, as the processor's
// conversion does.
int truncate(double x);
// The first element, truncated.
int read_int(const mxArray* array);
// The first dimension, taken as a 32-bit int.
int read_rows(const mxArray* array);

// 1/(n-1) as float, by way of double; +infinity for n = 1.
float grid_spacing(int n);

// destination[k] := float(element k), k < count.
void copy_to_floats(const mxArray* array, float* destination, std::size_t count);

// A real double array of the given dimensions holding the floats in linear order.
mxArray* create_real_array(mwSize ndims, const mwSize* dims, const float* values);

}  // namespace frame

#endif
