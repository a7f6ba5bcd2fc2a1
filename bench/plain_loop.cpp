/*
 * Computes one iteration in two passes over the rows. The flux pass steps m along the gradient of
 * Phi, shrinks it and stores the extrapolation in mbar; the potential pass then adds the
 * divergence of mbar and the density difference to Phi. Each row writes only its own points, so
 * the parallel form splits each pass by rows but keeps the passes in order. As the results are
 * compared bit for bit with the kernels', regrouping the arithmetic can break the match.
 */
#include "plain_loop.h"

#include <cmath>
#include <cstddef>

namespace {

inline float shrink_factor(float magnitude, float threshold)
{
    // Without the first case a magnitude of 0.1 and a threshold of 0.2 would give -1 and flip the
    // sign.
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

// The new flux of one point from its gradient step a, the old flux m, the extrapolation.
template <int normType>
inline void shrink_and_store(float a0, float a1, float m0, float m1, float mu, float* m_p,
                             float* m2_p, float* mbar_p, float* mbar2_p)
{
    // The old flux comes in by value, so storing the new one first does not disturb the
    // extrapolation. For a = (0.6, 0.8) and mu = 0.5, norm 1 gives (0.1, 0.3) and the other (0.3,
    // 0.4).
    float new0, new1;
    if (normType == 1) {
        new0 = a0 * shrink_factor(std::fabs(a0), mu);
        new1 = a1 * shrink_factor(std::fabs(a1), mu);
    } else {
        const float s = shrink_factor(std::sqrt(std::fma(a0, a0, a1 * a1)), mu);
        new0 = a0 * s;
        new1 = a1 * s;
    }
    *m_p = new0;
    *m2_p = new1;
    *mbar_p = (new0 + new0) - m0;
    *mbar2_p = (new1 + new1) - m1;
}

// Flux step of one row; along the second index only where the row is not the last.
template <int normType, bool up>
inline void flux_row(const plain_loop_fields& f, int j)
{
    const int n = f.n;
    const std::size_t N = static_cast<std::size_t>(n) * n;
    const std::size_t row = static_cast<std::size_t>(j) * n;
    const float h = f.h, mu = f.mu;
    const float* __restrict__ Phi = f.Phi + row;
    float* __restrict__ m0s = f.m + row;
    float* __restrict__ m1s = f.m + N + row;
    float* __restrict__ b0s = f.mbar + row;
    float* __restrict__ b1s = f.mbar + N + row;
#pragma GCC ivdep
    for (int i = 0; i < n - 1; ++i) {
        const float m0 = m0s[i], m1 = m1s[i];
        const float a0 = m0 + ((Phi[i + 1] - Phi[i]) * mu) / h;
        // With up false the read of Phi[i + n], past the end of Phi in the last row, is never
        // made.
        const float a1 = up ? m1 + ((Phi[i + n] - Phi[i]) * mu) / h : m1;
        shrink_and_store<normType>(a0, a1, m0, m1, mu, m0s + i, m1s + i, b0s + i, b1s + i);
    }
    // The last point of the row has no step along the first index.
    const int i = n - 1;
    // The old m0 stands in for a0 here, but is still shrunk and extrapolated.
    const float m0 = m0s[i], m1 = m1s[i];
    const float a1 = up ? m1 + ((Phi[i + n] - Phi[i]) * mu) / h : m1;
    shrink_and_store<normType>(m0, a1, m0, m1, mu, m0s + i, m1s + i, b0s + i, b1s + i);
}

template <int normType>
void flux_rows(const plain_loop_fields& f, int first, int end)
{
    for (int j = first; j < end; ++j) {
        if (j < f.n - 1) {
            flux_row<normType, true>(f, j);
        } else {
            flux_row<normType, false>(f, j);
        }
    }
}

inline void potential_point(const plain_loop_fields& f, std::size_t p, float west, float south,
                            const float* mbar2)
{
    // Each difference is divided by h on its own; dividing their sum once could round differently.
    float d = ((f.mbar[p] - west) / f.h) + 0.0f;
    d = d + ((mbar2[p] - south) / f.h);
    const float r = (d + f.rho1[p]) - f.rho0[p];
    f.Phi[p] = std::fma(r, f.tau, f.Phi[p]);
}

// Potential step of rows [first, end): no flux enters from before the first point of a row or
// from below the first row.
void potential_rows(const plain_loop_fields& f, int first, int end)
{
    const int n = f.n;
    const std::size_t N = static_cast<std::size_t>(n) * n;
    const float* const mbar2 = f.mbar + N;
    for (int j = first; j < end; ++j) {
        const std::size_t row = static_cast<std::size_t>(j) * n;
        const bool below = j >= 1;
        // The first point stands apart so that the loop can read p - 1 without a test. In row 0
        // the unsigned row - n would wrap, hence the check of below.
        potential_point(f, row, 0.0f, below ? mbar2[row - n] : 0.0f, mbar2);
#pragma GCC ivdep
        for (int i = 1; i < n; ++i) {
            const std::size_t p = row + i;
            potential_point(f, p, f.mbar[p - 1], below ? mbar2[p - n] : 0.0f, mbar2);
        }
    }
}

void flux(int normType, const plain_loop_fields& f, int first, int end)
{
    if (normType == 1) {
        flux_rows<1>(f, first, end);
    } else {
        flux_rows<2>(f, first, end);
    }
}

}  // namespace

void plain_loop_iteration(int normType, const plain_loop_fields& f)
{
    // All of mbar must be new before Phi changes, since the flux of a row also reads Phi of the
    // next.
    flux(normType, f, 0, f.n);
    potential_rows(f, 0, f.n);
}

void plain_loop_iteration_parallel(int normType, const plain_loop_fields& f, int threads)
{
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(static)
        // Ranges of one row let OpenMP share out the rows; the barrier after the loop completes
        // mbar before the potential step.
        for (int j = 0; j < f.n; ++j) flux(normType, f, j, j + 1);
#pragma omp for schedule(static)
        for (int j = 0; j < f.n; ++j) potential_rows(f, j, j + 1);
    }
}
