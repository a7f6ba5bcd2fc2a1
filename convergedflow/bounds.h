// The certified bracket of the distance, on the host in double from the fields the device
// returns. For unit-mass densities a and b on the n x n grid the distance is the least ground
// norm sum of a flux whose divergence (backward differences over h, no flux across the border)
// is a - b; every such flux bounds it from above, and every potential whose forward
// differences over h have dual norm at most 1 bounds it from below by sum Phi (b - a).
#ifndef CONVERGEDFLOW_BOUNDS_H
#define CONVERGEDFLOW_BOUNDS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace convergedflow {

struct bracket {
    double lower;       // sum Phi (b - a), Phi scaled to a slope of at most 1
    double upper;       // the norm sum of the flux made feasible
    double iterate;     // the norm sum of the iterate's flux
    double dual;        // sum Phi (b - a) before the scaling
    double steepest;    // the largest dual norm of the potential's slope
};

inline double ground_norm(int normType, double x, double y)
{
    return normType == 1 ? std::fabs(x) + std::fabs(y) : std::sqrt(x * x + y * y);
}

inline double dual_norm(int normType, double x, double y)
{
    return normType == 1 ? std::max(std::fabs(x), std::fabs(y)) : std::sqrt(x * x + y * y);
}

// The lower bound from the potential Phi: fills lower, dual and steepest.
inline void lower_bound(const float* Phi, const float* a, const float* b, int n, double h,
                        int normType, bracket& result)
{
    double dual = 0.0;
    double steepest = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j;
            const double here = Phi[p];
            dual += here * (static_cast<double>(b[p]) - static_cast<double>(a[p]));
            const double along_i = i < n - 1 ? (Phi[p + 1] - here) / h : 0.0;
            const double along_j = j < n - 1 ? (Phi[p + n] - here) / h : 0.0;
            steepest = std::max(steepest, dual_norm(normType, along_i, along_j));
        }
    }
    result.dual = dual;
    result.steepest = steepest;
    result.lower = steepest > 0.0 ? dual / steepest : 0.0;
}

// The upper bound from a flux q that nearly balances a - b: what it misses of the balance is
// sent along the first index to the last row, then along the second index in the last row,
// which makes U = q + that correction balance a - b to double rounding (and to what float
// rounding left of the difference of their totals, at the last point). U holds 2 N
// doubles, component 0 at p and 1 at N + p; residual N doubles of room.
inline double feasible_flux(const float* q, const float* a, const float* b, int n, double h,
                            int normType, double* U, double* residual)
{
    const std::size_t N = static_cast<std::size_t>(n) * n;
    for (std::size_t k = 0; k < 2 * N; ++k) U[k] = q[k];
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j;
            const double west = i > 0 ? U[p - 1] : 0.0;
            const double south = j > 0 ? U[N + p - n] : 0.0;
            const double divergence = ((U[p] - west) + (U[N + p] - south)) / h;
            residual[p] = divergence - (static_cast<double>(a[p]) - static_cast<double>(b[p]));
        }
    }
    // Each column's excess, carried along the first index; then the last row's along the second.
    std::vector<double> last_row(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) {
        double carried = 0.0;
        for (int i = 0; i < n; ++i) {
            const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j;
            carried += residual[p];
            if (i < n - 1) U[p] -= h * carried;
        }
        last_row[static_cast<std::size_t>(j)] = carried;
    }
    double carried = 0.0;
    for (int j = 0; j < n - 1; ++j) {
        carried += last_row[static_cast<std::size_t>(j)];
        U[N + static_cast<std::size_t>(n - 1) + static_cast<std::size_t>(n) * j] -= h * carried;
    }
    double cost = 0.0;
    for (std::size_t p = 0; p < N; ++p) cost += ground_norm(normType, U[p], U[N + p]);
    return cost;
}

// The norm sum of a flux of N points.
inline double flux_cost(const float* m, std::size_t N, int normType)
{
    double cost = 0.0;
    for (std::size_t p = 0; p < N; ++p) cost += ground_norm(normType, m[p], m[N + p]);
    return cost;
}

}  // namespace convergedflow

#endif
