// Densities the benchmarks start from, on the n x n grid over the unit square.
#ifndef BENCH_DENSITIES_H
#define BENCH_DENSITIES_H

#include <cmath>
#include <vector>

// exp(-|x - centre|^2 / width) at every grid point, times height, in column-major order.
inline std::vector<float> bump(int n, double cx, double cy, double width, double height = 1.0)
{
    std::vector<float> values(static_cast<std::size_t>(n) * n);
    const double h = 1.0 / (n - 1);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const double x = i * h - cx, y = j * h - cy;
            values[i + static_cast<std::size_t>(n) * j] = static_cast<float>(height * std::exp(-(x * x + y * y) / width));
        }
    }
    return values;
}

inline double total(const std::vector<float>& values)
{
    double sum = 0;
    for (float v : values) sum += v;
    return sum;
}

inline void scale(std::vector<float>& values, double factor)
{
    for (float& v : values) v = static_cast<float>(v * factor);
}

// A bump of unit mass, as plainflow's benchmarks start from.
inline std::vector<float> unit_mass_bump(int n, double cx, double cy)
{
    std::vector<float> values = bump(n, cx, cy, 0.02);
    scale(values, 1 / total(values));
    return values;
}

// Three species of bumps, one moving, one changing its height, one at rest: the densities
// mixflow's benchmarks start from, species after species.
template <class Floats>
void three_species(int n, Floats& rho0, Floats& rho1)
{
    const double centres[3][4] = {{0.3, 0.3, 0.3, 0.7}, {0.7, 0.3, 0.7, 0.7}, {0.5, 0.5, 0.5, 0.5}};
    const double heights[3][2] = {{1.0, 0.5}, {0.5, 1.0}, {0.2, 0.2}};
    for (int s = 0; s < 3; ++s) {
        const std::vector<float> from = bump(n, centres[s][0], centres[s][1], 0.02, heights[s][0]);
        const std::vector<float> to = bump(n, centres[s][2], centres[s][3], 0.02, heights[s][1]);
        rho0.insert(rho0.end(), from.begin(), from.end());
        rho1.insert(rho1.end(), to.begin(), to.end());
    }
}

#endif
