/*
 * Advances the three species by one iteration in three passes over the grid's rows. The flux and
 * exchange passes read phi and leave extrapolated values in Ubar and Wbar; the potential pass
 * reads those and updates phi in place. Within a pass a row writes only its own points and reads
 * nothing that another row of that pass writes, so rows can be shared among threads, but a pass
 * must end before the potential pass starts. The benchmark compares the results with the kernels'
 * bit for bit, so the order of operations and each fma matter.
 */
#include "mixflow_loop.h"

#include <cmath>
#include <cstddef>

namespace {

// Multiplying by this factor moves a value towards zero by threshold: 0.5 with threshold 0.2 gives
// 0.6, hence 0.3. The first case also keeps a zero magnitude out of the division.
inline float shrink_factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

// One row's planes: element i of plane k of a field is at(X, k)[i].
struct row {
    // Planes follow each other without padding: for n = 64 and j = 2, N is 4096 and start 128, so
    // plane 3 of the row begins at 12416.
    std::size_t N, start;
    template <class T>
    T* at(T* field, int k) const
    {
        return field + k * N + start;
    }
};

// The spatial flux step of row j, step by step over the row: keep, gradient along the first
// index (not at the row's last point), along the second (not in the last row), shrink,
// extrapolate.
template <int normType>
void flux_row(const mixflow_loop_fields& f, int j)
{
    const int n = f.n;
    const row r = {static_cast<std::size_t>(n) * n, static_cast<std::size_t>(j) * n};
    const float h = f.h, mu = f.mu;
    // Ubar keeps the old flux until the extrapolation at the end, so this copy must come before U
    // changes.
    for (int k = 0; k < 6; ++k) {
        const float* __restrict__ U = r.at(f.U, k);
        float* __restrict__ Ubar = r.at(f.Ubar, k);
        for (int i = 0; i < n; ++i) Ubar[i] = U[i];
    }
    for (int s = 0; s < 3; ++s) {
        const float* __restrict__ phi = r.at(f.phi, s);
        float* __restrict__ U = r.at(f.U, s);
        // Stops before the last point, where phi[i + 1] would belong to the next row. Multiplying
        // by mu before dividing by h fixes the rounding.
        for (int i = 0; i < n - 1; ++i) U[i] = ((phi[i + 1] - phi[i]) * mu) / h + U[i];
        // In the last row phi[i + n] would lie outside the species' plane, so V keeps its value
        // there.
        if (j < n - 1) {
            float* __restrict__ V = r.at(f.U, 3 + s);
            for (int i = 0; i < n; ++i) V[i] = ((phi[i + n] - phi[i]) * mu) / h + V[i];
        }
    }
    float* __restrict__ U[6];
    float* __restrict__ Ubar[6];
    for (int k = 0; k < 6; ++k) {
        U[k] = r.at(f.U, k);
        Ubar[k] = r.at(f.Ubar, k);
    }
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) {
        // The norm decides which components share a factor: none for 1, all six for 2, otherwise
        // the two directions of each species. With mu = 1, a species' pair (3, 4) becomes (2, 3)
        // under 1 and (2.4, 3.2) under the last.
        if (normType == 1) {
            for (int k = 0; k < 6; ++k) U[k][i] = U[k][i] * shrink_factor(std::fabs(U[k][i]), mu);
        } else if (normType == 2) {
            float squares = 0.0f;
            for (int k = 0; k < 6; ++k) squares = std::fma(U[k][i], U[k][i], squares);
            const float factor = shrink_factor(std::fabs(std::sqrt(squares)), mu);
            for (int k = 0; k < 6; ++k) U[k][i] = U[k][i] * factor;
        } else {
            for (int s = 0; s < 3; ++s) {
                const float a = U[s][i], b = U[3 + s][i];
                const float factor = shrink_factor(std::fabs(std::sqrt(std::fma(a, a, b * b))), mu);
                U[s][i] = a * factor;
                U[3 + s][i] = b * factor;
            }
        }
        // Twice the new flux minus the old: 1.0 before and 1.5 now give 2.0.
        for (int k = 0; k < 6; ++k) Ubar[k][i] = (U[k][i] + U[k][i]) - Ubar[k][i];
    }
}

template <int normTypeW>
void exchange_row(const mixflow_loop_fields& f, int j)
{
    const int n = f.n;
    const row r = {static_cast<std::size_t>(n) * n, static_cast<std::size_t>(j) * n};
    const float* __restrict__ phi0 = r.at(f.phi, 0);
    const float* __restrict__ phi1 = r.at(f.phi, 1);
    const float* __restrict__ phi2 = r.at(f.phi, 2);
    float* __restrict__ W[3];
    float* __restrict__ Wbar[3];
    for (int p = 0; p < 3; ++p) {
        W[p] = r.at(f.W, p);
        Wbar[p] = r.at(f.Wbar, p);
    }
    // Each pair of species has its own step, so no cost may be zero; the shrink threshold is
    // common to all three.
    const float step12 = f.sigma / f.costs.c12, step23 = f.sigma / f.costs.c23,
                step13 = f.sigma / f.costs.c13;
    const float threshold = f.sigma * f.lambda;
#pragma GCC ivdep
    for (int i = 0; i < n; ++i) {
        for (int p = 0; p < 3; ++p) Wbar[p][i] = W[p][i];
        W[0][i] = std::fma(step12, phi0[i] - phi1[i], W[0][i]);
        W[1][i] = std::fma(step23, phi1[i] - phi2[i], W[1][i]);
        W[2][i] = std::fma(step13, phi0[i] - phi2[i], W[2][i]);
        if (normTypeW == 1) {
            for (int p = 0; p < 3; ++p) W[p][i] = W[p][i] * shrink_factor(std::fabs(W[p][i]), threshold);
        } else {
            float squares = 0.0f;
            for (int p = 0; p < 3; ++p) squares = std::fma(W[p][i], W[p][i], squares);
            const float factor = shrink_factor(std::fabs(std::sqrt(squares)), threshold);
            for (int p = 0; p < 3; ++p) W[p][i] = W[p][i] * factor;
        }
        for (int p = 0; p < 3; ++p) Wbar[p][i] = (W[p][i] + W[p][i]) - Wbar[p][i];
    }
}

// The potential step of row j: the divergence (no inflow before the row's first point or below
// the first row) and the net exchange of each species.
void potential_row(const mixflow_loop_fields& f, int j)
{
    const int n = f.n;
    const row r = {static_cast<std::size_t>(n) * n, static_cast<std::size_t>(j) * n};
    const mixflow_costs c = f.costs;
    const float* __restrict__ W0 = r.at(f.Wbar, 0);
    const float* __restrict__ W1 = r.at(f.Wbar, 1);
    const float* __restrict__ W2 = r.at(f.Wbar, 2);
    for (int s = 0; s < 3; ++s) {
        const float* __restrict__ along = r.at(f.Ubar, s);
        const float* __restrict__ across = r.at(f.Ubar, 3 + s);
        const float* __restrict__ rho0 = r.at(f.rho0, s);
        const float* __restrict__ rho1 = r.at(f.rho1, s);
        float* __restrict__ phi = r.at(f.phi, s);
        const bool below = j >= 1;
#pragma GCC ivdep
        for (int i = 0; i < n; ++i) {
            const float to_2 = c.c12 * W0[i], to_3_from_2 = c.c23 * W1[i], to_3 = c.c13 * W2[i];
            // What one species loses another gains: flows of 3, 1 and 2 give -5, 2 and 3, which
            // sum to zero.
            const float exchange = s == 0 ? -to_2 - to_3 : s == 1 ? to_2 - to_3_from_2 : to_3_from_2 + to_3;
            float D = (0.0f + along[i]) + across[i];
            // At i = 0 the point before belongs to another row, and in row 0 the point below
            // belongs to another plane or precedes the array.
            if (i >= 1) D = D - along[i - 1];
            if (below) D = D - across[i - n];
            const float R = ((D / f.h + exchange) + rho1[i]) - rho0[i];
            phi[i] = std::fma(R, f.tau, phi[i]);
        }
    }
}

typedef void (*row_step)(const mixflow_loop_fields&, int);

// Picks the instantiation once per iteration, so the point loops carry no run-time test of the
// norm. Any selector but 1 or 2 gets the third form.
row_step flux_for(int normType)
{
    return normType == 1 ? &flux_row<1> : normType == 2 ? &flux_row<2> : &flux_row<3>;
}

row_step exchange_for(int normTypeW)
{
    return normTypeW == 1 ? &exchange_row<1> : &exchange_row<2>;
}

}  // namespace

void mixflow_loop_iteration(int normType, int normTypeW, const mixflow_loop_fields& f)
{
    const row_step flux = flux_for(normType), exchange = exchange_for(normTypeW);
    for (int j = 0; j < f.n; ++j) flux(f, j);
    for (int j = 0; j < f.n; ++j) exchange(f, j);
    // Comes last because both earlier passes need the old phi; those two do not depend on each
    // other.
    for (int j = 0; j < f.n; ++j) potential_row(f, j);
}

void mixflow_loop_iteration_parallel(int normType, int normTypeW, const mixflow_loop_fields& f,
                                     int threads)
{
    // Each loop ends in an implicit barrier, which keeps the passes apart. Without it a row could
    // read Ubar of the row below before it is written, or phi after it has changed.
    const row_step flux = flux_for(normType), exchange = exchange_for(normTypeW);
#pragma omp parallel num_threads(threads)
    {
#pragma omp for schedule(static)
        for (int j = 0; j < f.n; ++j) flux(f, j);
#pragma omp for schedule(static)
        for (int j = 0; j < f.n; ++j) exchange(f, j);
#pragma omp for schedule(static)
        for (int j = 0; j < f.n; ++j) potential_row(f, j);
    }
}
