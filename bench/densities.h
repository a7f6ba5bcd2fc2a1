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

#endif
