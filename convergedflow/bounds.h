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
    double lower;       // sum Phi (b - a) of a potential of slope at most 1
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

// The largest dual norm of the slope of a potential, over the grid's forward differences.
template <class Value>
double steepest_slope(const Value* Phi, int n, double h, int normType)
{
    double steepest = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j;
            const double here = Phi[p];
            const double along_i = i < n - 1 ? (Phi[p + 1] - here) / h : 0.0;
            const double along_j = j < n - 1 ? (Phi[p + n] - here) / h : 0.0;
            steepest = std::max(steepest, dual_norm(normType, along_i, along_j));
        }
    }
    return steepest;
}

template <class Value>
double earned(const Value* Phi, const float* a, const float* b, std::size_t N)
{
    double sum = 0.0;
    for (std::size_t p = 0; p < N; ++p) {
        sum += static_cast<double>(Phi[p]) * (static_cast<double>(b[p]) - static_cast<double>(a[p]));
    }
    return sum;
}

// The envelope of Phi whose differences along each index are at most h in size: the largest
// potential below Phi (from_below) or the least above it, by a pass each way along each index.
inline void envelope(const float* Phi, int n, double h, bool from_below, double* out)
{
    const std::size_t N = static_cast<std::size_t>(n) * n;
    const double step = from_below ? h : -h;
    for (std::size_t p = 0; p < N; ++p) out[p] = Phi[p];
    const auto pull = [from_below](double& value, double bound) {
        value = from_below ? std::min(value, bound) : std::max(value, bound);
    };
    for (int j = 0; j < n; ++j) {
        double* const row = out + static_cast<std::size_t>(n) * j;
        for (int i = 1; i < n; ++i) pull(row[i], row[i - 1] + step);
        for (int i = n - 2; i >= 0; --i) pull(row[i], row[i + 1] + step);
    }
    // Along the second index row after row, so that the passes run through memory in order.
    for (int j = 1; j < n; ++j) {
        double* const row = out + static_cast<std::size_t>(n) * j;
        for (int i = 0; i < n; ++i) pull(row[i], row[i - n] + step);
    }
    for (int j = n - 2; j >= 0; --j) {
        double* const row = out + static_cast<std::size_t>(n) * j;
        for (int i = 0; i < n; ++i) pull(row[i], row[i + n] + step);
    }
}

// The lower bound from the potential Phi: Phi scaled to a slope of dual norm 1, and with the l1
// ground norm the best of that and of Phi's envelopes, which keep Phi where its slope is within
// bounds. Fills lower, dual and steepest, and certificate with the potential that earns lower;
// below and above hold N doubles of room.
inline void lower_bound(const float* Phi, const float* a, const float* b, int n, double h,
                        int normType, bracket& result, double* certificate, double* below, double* above)
{
    const std::size_t N = static_cast<std::size_t>(n) * n;
    result.dual = earned(Phi, a, b, N);
    result.steepest = steepest_slope(Phi, n, h, normType);
    const double scale = result.steepest > 0.0 ? 1.0 / result.steepest : 0.0;
    result.lower = result.dual * scale;
    for (std::size_t p = 0; p < N; ++p) certificate[p] = Phi[p] * scale;
    // With the l2 ground norm the envelopes gain little and mislead the steps ratio.
    if (normType != 1) return;
    envelope(Phi, n, h, true, below);
    envelope(Phi, n, h, false, above);
    for (int candidate = 0; candidate < 3; ++candidate) {
        double* const potential = candidate == 0 ? below : candidate == 1 ? above : below;
        if (candidate == 2) {
            // The mean of the two envelopes; the last, so below may take it.
            for (std::size_t p = 0; p < N; ++p) below[p] = 0.5 * (below[p] + above[p]);
        }
        const double slope = steepest_slope(potential, n, h, normType);
        if (!(slope > 0.0)) continue;
        const double factor = 1.0 / slope;
        const double bound = earned(potential, a, b, N) * factor;
        if (bound > result.lower) {
            result.lower = bound;
            for (std::size_t p = 0; p < N; ++p) certificate[p] = potential[p] * factor;
        }
    }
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
