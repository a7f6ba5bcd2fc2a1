/*
 * Runs one iteration of two matrix-valued solvers, one on real and one on complex 3 by 3 entries,
 * as plain loops over the rows of a grid. The flux and commutator stages both save a field in its
 * bar copy, add a step computed from Phi, shrink the result and extrapolate the bar copy; the
 * potential stage then reads only the bar copies and the densities to update Phi. The stages share
 * nothing but the fields passed in, so the potential must wait until the other two have read the
 * old Phi. Within a stage a row writes only its own elements, which lets threads divide the rows.
 */
#include "matrix_loops.h"

#include <cmath>
#include <cstddef>

namespace {

// Length of the row buffers on the stack, so f.n must not exceed 256.
const int max_n = 256;

// Plane of matrix entry (a, b), stored column by column: e(1, 2) is 1 + 3 * 2 = 7.
inline int e(int a, int b)
{
    return a + 3 * b;
}

// What soft thresholding leaves of a magnitude: 4 against threshold 1 gives 0.75, and 0.5 gives 0.
// With a threshold of zero or more, a zero magnitude takes the first branch, so there is no
// division by zero.
inline float factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

// Row j of the grid: element i of plane p of a field is at(X, p)[i].
struct row {
    // N is the distance between planes and start the offset of the row within a plane, both
    // counted in elements.
    std::size_t N, start;
    template <class T>
    T* at(T* field, int p) const
    {
        return field + p * N + start;
    }
};

// Planes lie f.stride apart but rows f.n apart: for n = 64, element 5 of row 2 in plane p is at p
// * stride + 133.
row row_of(const matrix_problem_fields& f, int j)
{
    return {f.stride, static_cast<std::size_t>(j) * f.n};
}

// Saves the values from before the step. It has to run before X changes, because extrapolate takes
// the old values from bar.
void keep(const row& r, const float* X, float* bar, int planes, int n)
{
    for (int p = 0; p < planes; ++p) {
        const float* __restrict__ x = r.at(X, p);
        float* __restrict__ b = r.at(bar, p);
        for (int i = 0; i < n; ++i) b[i] = x[i];
    }
}

// Leaves twice the new value minus the old one in bar: old 1 and new 3 give 5. It overwrites the
// old values, so it can run once per keep.
void extrapolate(const row& r, const float* X, float* bar, int planes, int n)
{
    for (int p = 0; p < planes; ++p) {
        const float* __restrict__ x = r.at(X, p);
        float* __restrict__ b = r.at(bar, p);
        for (int i = 0; i < n; ++i) b[i] = (x[i] + x[i]) - b[i];
    }
}

// The gradient step of the nine planes from phi into the planes from u, along the first index
// (not at the row's last point) and along the second (not in the last row).
void gradient(const matrix_problem_fields& f, const row& r, int j, int phi, int u)
{
    const int n = f.n;
    for (int p = 0; p < 9; ++p) {
        const float* __restrict__ P = r.at(f.Phi, phi + p);
        float* __restrict__ along = r.at(f.U, u + p);
        // Stops at n - 2 because P[n - 1 + 1] would already be the first element of the next row.
        for (int i = 0; i < n - 1; ++i) along[i] = ((P[i + 1] - P[i]) * f.mu) / f.h + along[i];
        if (j < n - 1) {
            float* __restrict__ across = r.at(f.U, u + 9 + p);
            // Rows are n apart, so P[i + n] is the same column in row j + 1; the condition above
            // keeps the last row from reading beyond its plane.
            for (int i = 0; i < n; ++i) across[i] = ((P[i + n] - P[i]) * f.mu) / f.h + across[i];
        }
    }
}

// Real planes: each alone (1) or all together (2), the squares summed in ascending plane order.
void shrink_real(int norm, const row& r, float* X, int planes, float t, int n)
{
    // Each entry shrinks towards zero by t and keeps its sign: -3 with t = 1 becomes about -2. Any
    // norm other than 1 takes the joint branch below.
    if (norm == 1) {
        for (int p = 0; p < planes; ++p) {
            float* __restrict__ x = r.at(X, p);
            for (int i = 0; i < n; ++i) x[i] = x[i] * factor(std::fabs(x[i]), t);
        }
        return;
    }
    float squares[max_n] = {};
    for (int p = 0; p < planes; ++p) {
        const float* __restrict__ x = r.at(X, p);
        for (int i = 0; i < n; ++i) squares[i] = std::fma(x[i], x[i], squares[i]);
    }
    float g[max_n];
    for (int i = 0; i < n; ++i) g[i] = factor(std::fabs(std::sqrt(squares[i])), t);
    // One factor for all planes at a point keeps their proportions: entries 3 and 4 have magnitude
    // 5, so t = 1 scales both by 0.8, to 2.4 and 3.2.
    for (int p = 0; p < planes; ++p) {
        float* __restrict__ x = r.at(X, p);
        for (int i = 0; i < n; ++i) x[i] = g[i] * x[i];
    }
}

// count complex entries, real parts first: each by its modulus (1) or all together (2).
void shrink_complex(int norm, const row& r, float* X, int count, float t, int n)
{
    if (norm == 1) {
        for (int p = 0; p < count; ++p) {
            float* __restrict__ re = r.at(X, p);
            float* __restrict__ im = r.at(X, count + p);
            for (int i = 0; i < n; ++i) {
                const float a = std::sqrt(std::fma(re[i], re[i], im[i] * im[i]));
                const float g = a <= t ? 0.0f : 1.0f - t / a;
                // Below the threshold zero is stored outright; multiplying a negative entry by 0
                // would leave a negative zero.
                re[i] = a <= t ? 0.0f : re[i] * g;
                im[i] = a <= t ? 0.0f : g * im[i];
            }
        }
        return;
    }
    float squares[max_n] = {};
    for (int p = 0; p < count; ++p) {
        const float* __restrict__ re = r.at(X, p);
        const float* __restrict__ im = r.at(X, count + p);
        // Each squared modulus is formed first and then added, unlike the single fused step per
        // plane in shrink_real; regrouping the sum can change the last bits.
        for (int i = 0; i < n; ++i) squares[i] = squares[i] + std::fma(re[i], re[i], im[i] * im[i]);
    }
    float g[max_n];
    for (int i = 0; i < n; ++i) g[i] = factor(std::fabs(std::sqrt(squares[i])), t);
    // The real and imaginary planes share the factor, so the loop covers 2 * count planes and the
    // phase of each entry is kept.
    for (int p = 0; p < 2 * count; ++p) {
        float* __restrict__ x = r.at(X, p);
        for (int i = 0; i < n; ++i) x[i] = x[i] * g[i];
    }
}

// T_p of the divergence of the two-direction flux whose planes start at u, for a row.
void divergence(const matrix_problem_fields& f, const row& r, int j, int u, int p, float* T)
{
    const int n = f.n;
    const float* __restrict__ along = r.at(f.Ubar, u + p);
    const float* __restrict__ across = r.at(f.Ubar, u + 9 + p);
    // Backward differences, the counterpart of the forward ones in gradient. The first column and
    // the first row have no earlier neighbour and subtract nothing, as if the flux there were
    // zero. The division by h is left to potential.
    for (int i = 0; i < n; ++i) T[i] = (0.0f + along[i]) + across[i];
    for (int i = 1; i < n; ++i) T[i] = T[i] - along[i - 1];
    if (j > 0) {
        // Reads the extrapolated flux of row j - 1, which may belong to another thread, so all
        // flux rows must be finished by now.
        for (int i = 0; i < n; ++i) T[i] = T[i] - across[i - n];
    }
}

// Adds tau times the residual, T / h + S + rho1 - rho0, to plane q of Phi in place.
void potential(const matrix_problem_fields& f, const row& r, int q, const float* T, const float* S)
{
    const float* __restrict__ rho0 = r.at(f.rho0, q);
    const float* __restrict__ rho1 = r.at(f.rho1, q);
    float* __restrict__ Phi = r.at(f.Phi, q);
    for (int i = 0; i < f.n; ++i) {
        const float R = ((T[i] / f.h + S[i]) + rho1[i]) - rho0[i];
        Phi[i] = std::fma(R, f.tau, Phi[i]);
    }
}

// The 18 planes are nine matrix entries in two directions, the first index in planes 0 to 8 and
// the second in 9 to 17.
void symflow_flux_row(int normType, const matrix_problem_fields& f, int j)
{
    const row r = row_of(f, j);
    keep(r, f.U, f.Ubar, 18, f.n);
    gradient(f, r, j, 0, 0);
    shrink_real(normType, r, f.U, 18, f.mu, f.n);
    extrapolate(r, f.U, f.Ubar, 18, f.n);
}

// Adds sigma * (L Phi - Phi L) to W for each of the ell matrices L, then shrinks with threshold
// lambda * sigma. Under the joint norm all 9 * ell planes at a point share one factor, so the
// members are coupled.
void symflow_commutator_row(int normTypeW, const matrix_problem_fields& f, int j)
{
    const row r = row_of(f, j);
    const int n = f.n;
    keep(r, f.W, f.Wbar, 9 * f.ell, n);
    const float* Phi[9];
    for (int p = 0; p < 9; ++p) Phi[p] = r.at(static_cast<const float*>(f.Phi), p);
    for (int m = 0; m < f.ell; ++m) {
        const float* L = f.L + 9 * m;
        for (int b = 0; b < 3; ++b) {
            for (int a = 0; a < 3; ++a) {
                float* __restrict__ w = r.at(f.W, 9 * m + e(a, b));
                for (int k = 0; k < 3; ++k) {
                    const float ls = L[e(a, k)] * f.sigma, l = L[e(k, b)];
                    const float* __restrict__ right = Phi[e(k, b)];
                    const float* __restrict__ left = Phi[e(a, k)];
                    // The first product is fused and the second rounded before it is subtracted;
                    // reordering these steps changes the rounding.
                    for (int i = 0; i < n; ++i) {
                        const float acc = std::fma(ls, right[i], w[i]);
                        w[i] = acc - ((left[i] * f.sigma) * l);
                    }
                }
            }
        }
    }
    shrink_real(normTypeW, r, f.W, 9 * f.ell, f.lambda * f.sigma, n);
    extrapolate(r, f.W, f.Wbar, 9 * f.ell, n);
}

void symflow_potential_row(const matrix_problem_fields& f, int j)
{
    const row r = row_of(f, j);
    const int n = f.n;
    // Sums Wbar L - L Wbar over all members, hence the start from zero and the single S per matrix
    // entry.
    float S[9][max_n] = {};
    for (int m = 0; m < f.ell; ++m) {
        const float* L = f.L + 9 * m;
        for (int b = 0; b < 3; ++b) {
            for (int a = 0; a < 3; ++a) {
                float* __restrict__ s = S[e(a, b)];
                for (int k = 0; k < 3; ++k) {
                    const float la = L[e(a, k)], lb = L[e(k, b)];
                    const float* __restrict__ wy = r.at(static_cast<const float*>(f.Wbar), 9 * m + e(k, b));
                    const float* __restrict__ wx = r.at(static_cast<const float*>(f.Wbar), 9 * m + e(a, k));
                    for (int i = 0; i < n; ++i) s[i] = (s[i] - la * wy[i]) + wx[i] * lb;
                }
            }
        }
    }
    float T[max_n];
    for (int p = 0; p < 9; ++p) {
        divergence(f, r, j, 0, p, T);
        potential(f, r, p, T, S[p]);
    }
}

// Phi holds real parts in planes 0 to 8 and imaginary parts in 9 to 17. Their gradients go to flux
// planes 0 to 17 and 18 to 35, so the imaginary partner of plane p is p + 18, as shrink_complex
// expects with a count of 18.
void hermflow_flux_row(int normType, const matrix_problem_fields& f, int j)
{
    const row r = row_of(f, j);
    keep(r, f.U, f.Ubar, 36, f.n);
    gradient(f, r, j, 0, 0);
    gradient(f, r, j, 9, 18);
    shrink_complex(normType, r, f.U, 18, f.mu, f.n);
    extrapolate(r, f.U, f.Ubar, 36, f.n);
}

void hermflow_commutator_row(int normTypeW, const matrix_problem_fields& f, int j)
{
    const row r = row_of(f, j);
    const int n = f.n;
    // Offset from a real plane to its imaginary one, in W as in L: with ell = 3 the real planes
    // are 0 to 26 and the imaginary ones 27 to 53.
    const int imaginary = 9 * f.ell;
    keep(r, f.W, f.Wbar, 18 * f.ell, n);
    const float *Pr[9], *Pi[9];
    for (int p = 0; p < 9; ++p) {
        Pr[p] = r.at(static_cast<const float*>(f.Phi), p);
        Pi[p] = r.at(static_cast<const float*>(f.Phi), 9 + p);
    }
    const float s = f.sigma;
    for (int m = 0; m < f.ell; ++m) {
        const float* Lr = f.L + 9 * m;
        const float* Li = f.L + imaginary + 9 * m;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                float* __restrict__ Wr = r.at(f.W, 9 * m + e(a, b));
                float* __restrict__ Wi = r.at(f.W, imaginary + 9 * m + e(a, b));
                for (int k = 0; k < 3; ++k) {
                    const float lrs = Lr[e(a, k)] * s, lis = Li[e(a, k)] * s;
                    const float lr = Lr[e(k, b)], li = Li[e(k, b)];
                    const float *__restrict__ prk = Pr[e(k, b)], *__restrict__ pik = Pi[e(k, b)];
                    const float *__restrict__ pra = Pr[e(a, k)], *__restrict__ pia = Pi[e(a, k)];
                    for (int i = 0; i < n; ++i) {
                        // The complex form of the symflow step: the first four updates add (s L)
                        // Phi, the last four subtract (s Phi) L, each split into real and
                        // imaginary parts.
                        float re = Wr[i], im = Wi[i];
                        const float prs = pra[i] * s, pis = pia[i] * s;
                        re = std::fma(lrs, prk[i], re);
                        re = re - lis * pik[i];
                        im = std::fma(lrs, pik[i], im);
                        im = std::fma(lis, prk[i], im);
                        re = re - prs * lr;
                        re = std::fma(pis, li, re);
                        im = im - prs * li;
                        im = im - pis * lr;
                        Wr[i] = re;
                        Wi[i] = im;
                    }
                }
            }
        }
    }
    shrink_complex(normTypeW, r, f.W, 9 * f.ell, f.lambda * f.sigma, n);
    extrapolate(r, f.W, f.Wbar, 18 * f.ell, n);
}

void hermflow_potential_row(const matrix_problem_fields& f, int j)
{
    const row r = row_of(f, j);
    const int n = f.n;
    const int imaginary = 9 * f.ell;
    float Sr[9][max_n] = {}, Si[9][max_n] = {};
    for (int m = 0; m < f.ell; ++m) {
        const float* Lr = f.L + 9 * m;
        const float* Li = f.L + imaginary + 9 * m;
        const float* Wb = f.Wbar;
        for (int b = 0; b < 3; ++b) {
            for (int a = 0; a < 3; ++a) {
                float* __restrict__ sr = Sr[e(a, b)];
                float* __restrict__ si = Si[e(a, b)];
                for (int k = 0; k < 3; ++k) {
                    const int x = e(a, k), y = e(k, b);
                    const float* __restrict__ Wry = r.at(Wb, 9 * m + y);
                    const float* __restrict__ Wiy = r.at(Wb, imaginary + 9 * m + y);
                    const float* __restrict__ Wrx = r.at(Wb, 9 * m + x);
                    const float* __restrict__ Wix = r.at(Wb, imaginary + 9 * m + x);
                    for (int i = 0; i < n; ++i) {
                        // The first two lines subtract the complex product L Wbar, the next two
                        // add Wbar L.
                        sr[i] = (sr[i] - Lr[x] * Wry[i]) + Li[x] * Wiy[i];
                        si[i] = (si[i] - Lr[x] * Wiy[i]) - Li[x] * Wry[i];
                        sr[i] = (sr[i] + Wrx[i] * Lr[y]) - Wix[i] * Li[y];
                        si[i] = (si[i] + Wrx[i] * Li[y]) + Wix[i] * Lr[y];
                    }
                }
            }
        }
    }
    float T[max_n];
    // The imaginary half repeats the real one with the flux planes from 18 on and planes 9 + p of
    // Phi and the densities; T is refilled for each.
    for (int p = 0; p < 9; ++p) {
        divergence(f, r, j, 0, p, T);
        potential(f, r, p, T, Sr[p]);
        divergence(f, r, j, 18, p, T);
        potential(f, r, 9 + p, T, Si[p]);
    }
}

// One iteration: the flux rows, the commutator rows, the potential rows, each step over all
// rows before the next, as the kernels' launches run.
template <class Flux, class Commutator, class Potential>
void iterate(const matrix_problem_fields& f, int normType, int normTypeW, int threads,
             Flux flux, Commutator commutator, Potential potential)
{
    // A single thread runs the loops without entering a parallel region.
    if (threads == 1) {
        for (int j = 0; j < f.n; ++j) flux(normType, f, j);
        for (int j = 0; j < f.n; ++j) commutator(normTypeW, f, j);
        for (int j = 0; j < f.n; ++j) potential(f, j);
        return;
    }
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(static)
        // The implicit barrier at the end of each of these loops separates the stages; with nowait
        // a potential row could overwrite Phi while a flux row still reads it.
        for (int j = 0; j < f.n; ++j) flux(normType, f, j);
#pragma omp for schedule(static)
        for (int j = 0; j < f.n; ++j) commutator(normTypeW, f, j);
#pragma omp for schedule(static)
        for (int j = 0; j < f.n; ++j) potential(f, j);
    }
}

}  // namespace

// Phi, U and W carry the state from one call to the next; Ubar and Wbar are refilled from U and W
// at the start of their stages.
void symflow_loop_iteration(int normType, int normTypeW, const matrix_problem_fields& f, int threads)
{
    iterate(f, normType, normTypeW, threads, symflow_flux_row, symflow_commutator_row,
            symflow_potential_row);
}

void hermflow_loop_iteration(int normType, int normTypeW, const matrix_problem_fields& f, int threads)
{
    iterate(f, normType, normTypeW, threads, hermflow_flux_row, hermflow_commutator_row,
            hermflow_potential_row);
}
