#include "matrix_loops.h"

#include <cmath>
#include <cstddef>

namespace {

inline int e(int a, int b)
{
    return a + 3 * b;
}

inline float factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

// The gradient step of planes from phi into planes from u, at point i = r + n*c.
void gradient(const matrix_problem_fields& f, int phi, int u, int r, int c, std::size_t N, std::size_t i)
{
    for (int p = 0; p < 9; ++p) {
        const float here = f.Phi[(phi + p) * N + i];
        if (r + 1 < f.n) f.U[(u + p) * N + i] = ((f.Phi[(phi + p) * N + i + 1] - here) * f.mu) / f.h + f.U[(u + p) * N + i];
        if (c + 1 < f.n) f.U[(u + 9 + p) * N + i] = ((f.Phi[(phi + p) * N + i + f.n] - here) * f.mu) / f.h + f.U[(u + 9 + p) * N + i];
    }
}

float divergence(const matrix_problem_fields& f, int u, int p, int r, int c, std::size_t N, std::size_t i)
{
    float T = (0.0f + f.Ubar[(u + p) * N + i]) + f.Ubar[(u + 9 + p) * N + i];
    if (r > 0) T = T - f.Ubar[(u + p) * N + i - 1];
    if (c > 0) T = T - f.Ubar[(u + 9 + p) * N + i - f.n];
    return T;
}

void potential(const matrix_problem_fields& f, int q, float T, float S, std::size_t N, std::size_t i)
{
    const float R = ((T / f.h + S) + f.rho1[q * N + i]) - f.rho0[q * N + i];
    f.Phi[q * N + i] = std::fma(R, f.tau, f.Phi[q * N + i]);
}

// Real entries: each alone (1) or all together (2).
void shrink_real(int norm, float* X, int planes, float t, std::size_t N, std::size_t i)
{
    if (norm == 1) {
        for (int p = 0; p < planes; ++p) X[p * N + i] *= factor(std::fabs(X[p * N + i]), t);
        return;
    }
    float s = 0.0f;
    for (int p = 0; p < planes; ++p) s = std::fma(X[p * N + i], X[p * N + i], s);
    const float g = factor(std::fabs(std::sqrt(s)), t);
    for (int p = 0; p < planes; ++p) X[p * N + i] = g * X[p * N + i];
}

// Complex entries, count of them: each by its modulus (1) or all together (2).
void shrink_complex(int norm, float* X, int count, float t, std::size_t N, std::size_t i)
{
    if (norm == 1) {
        for (int p = 0; p < count; ++p) {
            float& re = X[p * N + i];
            float& im = X[(count + p) * N + i];
            const float a = std::sqrt(std::fma(re, re, im * im));
            if (a <= t) {
                re = im = 0.0f;
            } else {
                const float g = 1.0f - t / a;
                re = re * g;
                im = g * im;
            }
        }
        return;
    }
    float s = 0.0f;
    for (int p = 0; p < count; ++p) {
        const float re = X[p * N + i], im = X[(count + p) * N + i];
        s = s + std::fma(re, re, im * im);
    }
    const float g = factor(std::fabs(std::sqrt(s)), t);
    for (int p = 0; p < 2 * count; ++p) X[p * N + i] = X[p * N + i] * g;
}

void keep_and_extrapolate(float* X, float* bar, int planes, std::size_t N, std::size_t i, bool keep)
{
    for (int p = 0; p < planes; ++p) {
        bar[p * N + i] = keep ? X[p * N + i] : (X[p * N + i] + X[p * N + i]) - bar[p * N + i];
    }
}

}  // namespace

void symflow_loop_iteration(int normType, int normTypeW, const matrix_problem_fields& f)
{
    const std::size_t N = static_cast<std::size_t>(f.n) * f.n;
    for (int c = 0; c < f.n; ++c) {
        for (int r = 0; r < f.n; ++r) {
            const std::size_t i = r + static_cast<std::size_t>(f.n) * c;
            keep_and_extrapolate(f.U, f.Ubar, 18, N, i, true);
            gradient(f, 0, 0, r, c, N, i);
            shrink_real(normType, f.U, 18, f.mu, N, i);
            keep_and_extrapolate(f.U, f.Ubar, 18, N, i, false);
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        keep_and_extrapolate(f.W, f.Wbar, 9 * f.ell, N, i, true);
        for (int m = 0; m < f.ell; ++m) {
            const float* L = f.L + 9 * m;
            for (int b = 0; b < 3; ++b) {
                for (int a = 0; a < 3; ++a) {
                    float& w = f.W[(9 * m + e(a, b)) * N + i];
                    float acc = w;
                    for (int k = 0; k < 3; ++k) {
                        acc = std::fma(L[e(a, k)] * f.sigma, f.Phi[e(k, b) * N + i], acc);
                        acc = acc - ((f.Phi[e(a, k) * N + i] * f.sigma) * L[e(k, b)]);
                    }
                    w = acc;
                }
            }
        }
        shrink_real(normTypeW, f.W, 9 * f.ell, f.lambda * f.sigma, N, i);
        keep_and_extrapolate(f.W, f.Wbar, 9 * f.ell, N, i, false);
    }
    for (int c = 0; c < f.n; ++c) {
        for (int r = 0; r < f.n; ++r) {
            const std::size_t i = r + static_cast<std::size_t>(f.n) * c;
            float S[9] = {};
            for (int m = 0; m < f.ell; ++m) {
                const float* L = f.L + 9 * m;
                for (int b = 0; b < 3; ++b) {
                    for (int a = 0; a < 3; ++a) {
                        for (int k = 0; k < 3; ++k) {
                            S[e(a, b)] = S[e(a, b)] - L[e(a, k)] * f.Wbar[(9 * m + e(k, b)) * N + i];
                            S[e(a, b)] = S[e(a, b)] + f.Wbar[(9 * m + e(a, k)) * N + i] * L[e(k, b)];
                        }
                    }
                }
            }
            for (int p = 0; p < 9; ++p) potential(f, p, divergence(f, 0, p, r, c, N, i), S[p], N, i);
        }
    }
}

void hermflow_loop_iteration(int normType, int normTypeW, const matrix_problem_fields& f)
{
    const std::size_t N = static_cast<std::size_t>(f.n) * f.n;
    const int imaginary = 9 * f.ell;
    for (int c = 0; c < f.n; ++c) {
        for (int r = 0; r < f.n; ++r) {
            const std::size_t i = r + static_cast<std::size_t>(f.n) * c;
            keep_and_extrapolate(f.U, f.Ubar, 36, N, i, true);
            gradient(f, 0, 0, r, c, N, i);
            gradient(f, 9, 18, r, c, N, i);
            shrink_complex(normType, f.U, 18, f.mu, N, i);
            keep_and_extrapolate(f.U, f.Ubar, 36, N, i, false);
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        keep_and_extrapolate(f.W, f.Wbar, 18 * f.ell, N, i, true);
        auto Pre = [&](int a, int b) { return f.Phi[e(a, b) * N + i]; };
        auto Pim = [&](int a, int b) { return f.Phi[(9 + e(a, b)) * N + i]; };
        for (int m = 0; m < f.ell; ++m) {
            const float* Lr = f.L + 9 * m;
            const float* Li = f.L + imaginary + 9 * m;
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    float& Wr = f.W[(9 * m + e(a, b)) * N + i];
                    float& Wi = f.W[(imaginary + 9 * m + e(a, b)) * N + i];
                    for (int k = 0; k < 3; ++k) {
                        Wr = std::fma(Lr[e(a, k)] * f.sigma, Pre(k, b), Wr);
                        Wr = Wr - (Li[e(a, k)] * f.sigma) * Pim(k, b);
                        Wi = std::fma(Lr[e(a, k)] * f.sigma, Pim(k, b), Wi);
                        Wi = std::fma(Li[e(a, k)] * f.sigma, Pre(k, b), Wi);
                        Wr = Wr - (Pre(a, k) * f.sigma) * Lr[e(k, b)];
                        Wr = std::fma(Pim(a, k) * f.sigma, Li[e(k, b)], Wr);
                        Wi = Wi - (Pre(a, k) * f.sigma) * Li[e(k, b)];
                        Wi = Wi - (Pim(a, k) * f.sigma) * Lr[e(k, b)];
                    }
                }
            }
        }
        shrink_complex(normTypeW, f.W, 9 * f.ell, f.lambda * f.sigma, N, i);
        keep_and_extrapolate(f.W, f.Wbar, 18 * f.ell, N, i, false);
    }
    for (int c = 0; c < f.n; ++c) {
        for (int r = 0; r < f.n; ++r) {
            const std::size_t i = r + static_cast<std::size_t>(f.n) * c;
            float Sr[9] = {}, Si[9] = {};
            for (int m = 0; m < f.ell; ++m) {
                const float* Lr = f.L + 9 * m;
                const float* Li = f.L + imaginary + 9 * m;
                const float* Wr = f.Wbar + 9 * m * N;
                const float* Wi = f.Wbar + (imaginary + 9 * m) * N;
                for (int b = 0; b < 3; ++b) {
                    for (int a = 0; a < 3; ++a) {
                        float& sr = Sr[e(a, b)];
                        float& si = Si[e(a, b)];
                        for (int k = 0; k < 3; ++k) {
                            const int x = e(a, k), y = e(k, b);
                            sr = (sr - Lr[x] * Wr[y * N + i]) + Li[x] * Wi[y * N + i];
                            si = (si - Lr[x] * Wi[y * N + i]) - Li[x] * Wr[y * N + i];
                            sr = (sr + Wr[x * N + i] * Lr[y]) - Wi[x * N + i] * Li[y];
                            si = (si + Wr[x * N + i] * Li[y]) + Wi[x * N + i] * Lr[y];
                        }
                    }
                }
            }
            for (int p = 0; p < 9; ++p) {
                potential(f, p, divergence(f, 0, p, r, c, N, i), Sr[p], N, i);
                potential(f, 9 + p, divergence(f, 18, p, r, c, N, i), Si[p], N, i);
            }
        }
    }
}
