// The ten arguments of a call of a matrix solver, each replaceable: densities of n x n points,
// a stack of ell members, step sizes that keep the iteration calm, both selectors.
#ifndef TESTS_MATRIX_DRIVER_ARGUMENTS_H
#define TESTS_MATRIX_DRIVER_ARGUMENTS_H

#include <mex_host/host.h>

#include <cmath>
#include <vector>

// Builds the inputs of one matrix solver call from fixed formulas and owns them. The constructor
// fills two densities and the stack, then appends the scalars in positional order, and list()
// lends them out as pointers in that order. The object must therefore outlive each call made with
// its list.
struct matrix_arguments {
    std::vector<mex_host::array> values;

    matrix_arguments(int n, int ell, double iterations, bool complex, double normType = 1,
                     double normTypeW = 1)
    {
        const std::size_t N = static_cast<std::size_t>(n) * n;
        std::vector<double> r0(9 * N), r1(9 * N), i0(9 * N), i1(9 * N);
        // Values depend on the flat index k alone, so equal sizes give equal inputs in separate
        // objects, and n = 4 takes the first 144 of the 576 values of n = 8.
        for (std::size_t k = 0; k < r0.size(); ++k) {
            r0[k] = std::sin(0.7 * static_cast<double>(k));
            r1[k] = std::cos(0.3 * static_cast<double>(k));
            i0[k] = 0.5 * std::cos(0.9 * static_cast<double>(k));
            i1[k] = 0.5 * std::sin(0.4 * static_cast<double>(k));
        }
        std::vector<double> L(9 * static_cast<std::size_t>(ell)), Li(L.size());
        for (std::size_t k = 0; k < L.size(); ++k) {
            L[k] = std::cos(1.3 * static_cast<double>(k));
            Li[k] = 0.25 * std::sin(1.1 * static_cast<double>(k));
        }
        const std::vector<mwSize> dims = {static_cast<mwSize>(n), static_cast<mwSize>(n), 3, 3};
        const std::vector<mwSize> stack = {3, 3, static_cast<mwSize>(ell)};
        if (complex) {
            values.push_back(mex_host::make_complex(dims, r0, i0));
            values.push_back(mex_host::make_complex(dims, r1, i1));
            values.push_back(mex_host::make_complex(stack, L, Li));
        } else {
            values.push_back(mex_host::make_double(dims, r0));
            values.push_back(mex_host::make_double(dims, r1));
            values.push_back(mex_host::make_double(stack, L));
        }
        // These seven follow the three arrays, which puts iterations at index 7 of the list and
        // the selectors at 8 and 9.
        const double scalars[] = {0.5, 1e-3, 1e-2, 0.1, iterations, normType, normTypeW};
        for (double v : scalars) values.push_back(mex_host::make_scalar(v));
    }

    std::vector<const mxArray*> list() const
    {
        std::vector<const mxArray*> inputs;
        for (const mex_host::array& a : values) inputs.push_back(a.get());
        return inputs;
    }
};

#endif
