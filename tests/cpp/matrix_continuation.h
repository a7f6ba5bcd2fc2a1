// Continuation of a matrix solver's call, for symflow and hermflow alike: from the fields of an
// earlier call on the same grid it runs on as one call of both their iterations would; from the
// grid of half the side every entry's plane comes prolonged so that each coarse cell keeps its
// balance (the divergences of its four fine cells add up to its own, and so do their
// exchanges) and each potential plane its mean slope.
#ifndef TESTS_MATRIX_CONTINUATION_H
#define TESTS_MATRIX_CONTINUATION_H

#include "matrix_driver_arguments.h"

#include <mex_host/host.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

typedef std::function<mex_host::call_result(int, const std::vector<const mxArray*>&)> matrix_solver;

// The real or the imaginary parts of an output, zeros where it has none.
inline std::vector<double> output_part(const mex_host::call_result& result, int k, bool imaginary)
{
    const mxArray* output = result.outputs[k].get();
    const double* data = imaginary ? mxGetPi(output) : mxGetPr(output);
    std::vector<double> values(mxGetNumberOfElements(output), 0.0);
    for (std::size_t e = 0; data != nullptr && e < values.size(); ++e) values[e] = data[e];
    return values;
}

inline std::vector<const mxArray*> continued_from(const matrix_arguments& args, const mex_host::call_result& earlier)
{
    std::vector<const mxArray*> inputs = args.list();
    for (int k = 1; k <= 3; ++k) inputs.push_back(earlier.outputs[k].get());
    return inputs;
}

inline void expect_continuation(const matrix_solver& solve, bool complex)
{
    const int parts = complex ? 2 : 1;
    const int ell = 2;
    const matrix_arguments longer(8, ell, 30, complex), first(8, ell, 18, complex), rest(8, ell, 12, complex);
    const mex_host::call_result whole = solve(4, longer.list());
    const mex_host::call_result begun = solve(4, first.list());
    ASSERT_FALSE(whole.error) << whole.error->message;
    ASSERT_FALSE(begun.error);
    const mex_host::call_result ended = solve(4, continued_from(rest, begun));
    ASSERT_FALSE(ended.error) << ended.error->message;
    for (int k = 0; k < 4; ++k) {
        for (int part = 0; part < parts; ++part) {
            EXPECT_EQ(output_part(ended, k, part == 1), output_part(whole, k, part == 1)) << "output " << k;
        }
    }

    // The 4 x 4 fields of the same densities, onto the 8 x 8 grid, with no iteration.
    const matrix_arguments coarse_args(4, ell, 20, complex), none(8, ell, 0, complex);
    const mex_host::call_result coarse = solve(4, coarse_args.list());
    ASSERT_FALSE(coarse.error);
    const mex_host::call_result fine = solve(4, continued_from(none, coarse));
    ASSERT_FALSE(fine.error) << fine.error->message;
    const int n = 8, nc = 4, N = n * n, Nc = nc * nc;
    const double h = static_cast<float>(1.0 / (n - 1)), H = static_cast<float>(1.0 / (nc - 1));
    // Entry c's divergence at cell (i, j) of a flux of two blocks of nine planes.
    const auto divergence = [](const std::vector<double>& flux, int side, int c, int i, int j, double spacing) {
        const int M = side * side, p = i + side * j;
        const double west = i > 0 ? flux[c * M + p - 1] : 0.0;
        const double south = j > 0 ? flux[(9 + c) * M + p - side] : 0.0;
        return ((flux[c * M + p] - west) + (flux[(9 + c) * M + p] - south)) / spacing;
    };
    for (int part = 0; part < parts; ++part) {
        const std::vector<double> Uc = output_part(coarse, 1, part == 1), U = output_part(fine, 1, part == 1);
        const std::vector<double> Wc = output_part(coarse, 2, part == 1), W = output_part(fine, 2, part == 1);
        const std::vector<double> Phic = output_part(coarse, 3, part == 1), Phi = output_part(fine, 3, part == 1);
        ASSERT_EQ(W.size(), static_cast<std::size_t>(9 * ell * N));
        for (int c = 0; c < 9; ++c) {
            double potential = 0.0, coarse_potential = 0.0;
            for (int J = 0; J < nc; ++J) {
                for (int I = 0; I < nc; ++I) {
                    double spread = 0.0;
                    for (int j = 2 * J; j < 2 * J + 2; ++j) {
                        for (int i = 2 * I; i < 2 * I + 2; ++i) {
                            spread += divergence(U, n, c, i, j, h);
                            potential += Phi[c * N + i + n * j];
                        }
                    }
                    const double own = divergence(Uc, nc, c, I, J, H);
                    EXPECT_NEAR(spread, own, 1e-5 * (1.0 + std::fabs(own))) << part << ", " << c << ": " << I << ", " << J;
                    coarse_potential += Phic[c * Nc + I + nc * J];
                }
            }
            // Bilinear values sum to four times the coarse sum; each is scaled by 2h/H.
            EXPECT_NEAR(potential, 4 * (2 * h / H) * coarse_potential, 1e-5 * (1.0 + std::fabs(potential)))
                << part << ", " << c;
        }
        for (int plane = 0; plane < 9 * ell; ++plane) {
            for (int J = 0; J < nc; ++J) {
                for (int I = 0; I < nc; ++I) {
                    double exchanged = 0.0;
                    for (int j = 2 * J; j < 2 * J + 2; ++j) {
                        for (int i = 2 * I; i < 2 * I + 2; ++i) exchanged += W[plane * N + i + n * j];
                    }
                    EXPECT_NEAR(exchanged, Wc[plane * Nc + I + nc * J], 1e-6) << part << ", " << plane;
                }
            }
        }
    }
    const std::vector<const mxArray*> prolonging = continued_from(none, coarse);
    EXPECT_EQ(solve(4, std::vector<const mxArray*>(prolonging.begin(), prolonging.end() - 1)).error->message,
              "wrong number of inputs.");
    const matrix_arguments other_stack(8, 3, 0, complex);
    EXPECT_EQ(solve(4, continued_from(other_stack, coarse)).error->message,
              std::string("W0 must be ") + (complex ? "an" : "a real") + " n x n x 3 x 3 x 3 double array.");
}

#endif
