#include "mixflow_loop.h"

#include <cmath>
#include <cstddef>

namespace {

float shrink_factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

}  // namespace

void mixflow_loop_iteration(int normType, int normTypeW, float* phi, float* U, float* Ubar,
                            float* W, float* Wbar, const float* rho0, const float* rho1, int n,
                            float h, float mu, float sigma, float lambda, float tau,
                            mixflow_costs costs)
{
    const std::size_t S = static_cast<std::size_t>(n) * n;
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) {
            const std::size_t i = r + static_cast<std::size_t>(n) * c;
            for (int k = 0; k < 6; ++k) Ubar[k * S + i] = U[k * S + i];
            for (int s = 0; s < 3; ++s) {
                if (r < n - 1) U[s * S + i] = ((phi[s * S + i + 1] - phi[s * S + i]) * mu) / h + U[s * S + i];
                if (c < n - 1) U[(3 + s) * S + i] = ((phi[s * S + i + n] - phi[s * S + i]) * mu) / h + U[(3 + s) * S + i];
            }
            if (normType == 1) {
                for (int k = 0; k < 6; ++k) U[k * S + i] *= shrink_factor(std::fabs(U[k * S + i]), mu);
            } else if (normType == 2) {
                float squares = 0.0f;
                for (int k = 0; k < 6; ++k) squares = std::fma(U[k * S + i], U[k * S + i], squares);
                const float factor = shrink_factor(std::sqrt(squares), mu);
                for (int k = 0; k < 6; ++k) U[k * S + i] *= factor;
            } else {
                for (int s = 0; s < 3; ++s) {
                    const float a = U[s * S + i], b = U[(3 + s) * S + i];
                    const float factor = shrink_factor(std::sqrt(std::fma(a, a, b * b)), mu);
                    U[s * S + i] = a * factor;
                    U[(3 + s) * S + i] = b * factor;
                }
            }
            for (int k = 0; k < 6; ++k) Ubar[k * S + i] = (U[k * S + i] + U[k * S + i]) - Ubar[k * S + i];
        }
    }
    const float threshold = sigma * lambda;
    for (std::size_t i = 0; i < S; ++i) {
        for (int p = 0; p < 3; ++p) Wbar[p * S + i] = W[p * S + i];
        W[i] = std::fma(sigma / costs.c12, phi[i] - phi[S + i], W[i]);
        W[S + i] = std::fma(sigma / costs.c23, phi[S + i] - phi[2 * S + i], W[S + i]);
        W[2 * S + i] = std::fma(sigma / costs.c13, phi[i] - phi[2 * S + i], W[2 * S + i]);
        if (normTypeW == 1) {
            for (int p = 0; p < 3; ++p) W[p * S + i] *= shrink_factor(std::fabs(W[p * S + i]), threshold);
        } else {
            float squares = 0.0f;
            for (int p = 0; p < 3; ++p) squares = std::fma(W[p * S + i], W[p * S + i], squares);
            const float factor = shrink_factor(std::sqrt(squares), threshold);
            for (int p = 0; p < 3; ++p) W[p * S + i] *= factor;
        }
        for (int p = 0; p < 3; ++p) Wbar[p * S + i] = (W[p * S + i] + W[p * S + i]) - Wbar[p * S + i];
    }
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) {
            const std::size_t i = r + static_cast<std::size_t>(n) * c;
            const float a = costs.c12 * Wbar[i], b = costs.c23 * Wbar[S + i], e = costs.c13 * Wbar[2 * S + i];
            const float net[3] = {-a - e, a - b, b + e};
            for (int s = 0; s < 3; ++s) {
                float D = (0.0f + Ubar[s * S + i]) + Ubar[(3 + s) * S + i];
                if (r > 0) D = D - Ubar[s * S + i - 1];
                if (c > 0) D = D - Ubar[(3 + s) * S + i - n];
                const float R = ((D / h + net[s]) + rho1[s * S + i]) - rho0[s * S + i];
                phi[s * S + i] = std::fma(R, tau, phi[s * S + i]);
            }
        }
    }
}
