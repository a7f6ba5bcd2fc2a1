#include "plain_loop.h"

#include <cmath>
#include <cstddef>

namespace {

float shrink_factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

}  // namespace

void plain_loop_iteration(int normType, float* Phi, float* m, float* mbar, const float* rho0,
                          const float* rho1, int n, float h, float mu, float tau)
{
    const std::size_t N = static_cast<std::size_t>(n) * n;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::size_t p = i + static_cast<std::size_t>(n) * j;
            const float m0 = m[p];
            const float m1 = m[N + p];
            float a0 = m0;
            float a1 = m1;
            if (i < n - 1) a0 = a0 + ((Phi[p + 1] - Phi[p]) * mu) / h;
            if (j < n - 1) a1 = a1 + ((Phi[p + n] - Phi[p]) * mu) / h;
            float s0, s1;
            if (normType == 1) {
                s0 = shrink_factor(std::fabs(a0), mu);
                s1 = shrink_factor(std::fabs(a1), mu);
            } else {
                s0 = s1 = shrink_factor(std::sqrt(std::fma(a0, a0, a1 * a1)), mu);
            }
            m[p] = a0 * s0;
            m[N + p] = a1 * s1;
            mbar[p] = (m[p] + m[p]) - m0;
            mbar[N + p] = (m[N + p] + m[N + p]) - m1;
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::size_t p = i + static_cast<std::size_t>(n) * j;
            const float west = i < 1 ? 0.0f : mbar[p - 1];
            const float south = j < 1 ? 0.0f : mbar[N + p - n];
            float d = ((mbar[p] - west) / h) + 0.0f;
            d = d + ((mbar[N + p] - south) / h);
            Phi[p] = std::fma((d + rho1[p]) - rho0[p], tau, Phi[p]);
        }
    }
}
