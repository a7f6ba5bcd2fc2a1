// mixflow's kernels on hand-made points and whole grids, with the exchange costs written to
// constant memory as the driver writes them.
#include "mixflow/kernels.cuh"

#include "device_field.h"
#include "float_fields.h"
#include "frame/geometry.h"
#include "frame/launch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

void set_costs(float c12, float c23, float c13)
{
    ASSERT_EQ(cudaMemcpyToSymbol(c_c12, &c12, sizeof c12), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(c_c23, &c23, sizeof c23), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToSymbol(c_c13, &c13, sizeof c13), cudaSuccess);
}

struct flux_result {
    std::vector<float> flux, bar;
};

enum class spatial { l1, l2, l12 };
enum class exchange { l1, l2 };

flux_result spatial_step(spatial norm, int n, const std::vector<float>& phi,
                         const std::vector<float>& U, float h, float mu)
{
    const device_field d_phi(phi), d_U(U), d_Ubar(std::vector<float>(U.size(), -5.0f));
    const frame::launch_geometry g = frame::select_launch_geometry(n);
    switch (norm) {
    case spatial::l1: FRAME_LAUNCH(uUpdate_l1, g, 0)(d_phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu); break;
    case spatial::l2: FRAME_LAUNCH(uUpdate_l2, g, 0)(d_phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu); break;
    case spatial::l12: FRAME_LAUNCH(uUpdate_l12, g, 0)(d_phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu); break;
    }
    return {d_U.read(), d_Ubar.read()};
}

flux_result exchange_step(exchange norm, int n, const std::vector<float>& phi,
                          const std::vector<float>& W, float sigma, float lambda)
{
    const device_field d_phi(phi), d_W(W), d_Wbar(std::vector<float>(W.size(), -5.0f));
    const frame::launch_geometry g = frame::select_launch_geometry(n);
    const float h = 1.0f;
    if (norm == exchange::l1) {
        FRAME_LAUNCH(wUpdate_l1, g, 0)(d_phi.get(), d_W.get(), d_Wbar.get(), n, h, sigma, lambda);
    } else {
        FRAME_LAUNCH(wUpdate_l2, g, 0)(d_phi.get(), d_W.get(), d_Wbar.get(), n, h, sigma, lambda);
    }
    return {d_W.read(), d_Wbar.read()};
}

std::vector<float> potential_step(int n, const std::vector<float>& phi, const std::vector<float>& Ubar,
                                  const std::vector<float>& Wbar, const std::vector<float>& rho0,
                                  const std::vector<float>& rho1, float h, float tau)
{
    const device_field d_phi(phi), d_Ubar(Ubar), d_Wbar(Wbar), d_rho0(rho0), d_rho1(rho1);
    FRAME_LAUNCH(phiUpdate, frame::select_launch_geometry(n), 0)
    (d_phi.get(), d_Ubar.get(), d_Wbar.get(), d_rho0.get(), d_rho1.get(), n, 2, h, tau);
    return d_phi.read();
}

// The iteration over (species, direction, point) from its formulas.
struct grid_reference {
    int n;
    float h, c12, c23, c13;

    int S() const { return n * n; }

    flux_result spatial_step(spatial norm, const std::vector<float>& phi, std::vector<float> U, float mu) const
    {
        const std::vector<float> old = U;
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                const int i = r + n * c;
                for (int s = 0; s < 3; ++s) {
                    float& along = U[s * S() + i];
                    float& across = U[(3 + s) * S() + i];
                    if (r + 1 < n) along = ((phi[s * S() + i + 1] - phi[s * S() + i]) * mu) / h + along;
                    if (c + 1 < n) across = ((phi[s * S() + i + n] - phi[s * S() + i]) * mu) / h + across;
                }
                float factor[6];
                if (norm == spatial::l1) {
                    for (int k = 0; k < 6; ++k) {
                        const float a = std::fabs(U[k * S() + i]);
                        factor[k] = a <= mu ? 0.0f : 1.0f - mu / a;
                    }
                } else if (norm == spatial::l2) {
                    float squares = 0.0f;
                    for (int k = 0; k < 6; ++k) squares = fused(U[k * S() + i], U[k * S() + i], squares);
                    const float a = std::fabs(std::sqrt(squares));
                    for (float& f : factor) f = a <= mu ? 0.0f : 1.0f - mu / a;
                } else {
                    for (int s = 0; s < 3; ++s) {
                        const float u = U[s * S() + i], v = U[(3 + s) * S() + i];
                        const float a = std::fabs(std::sqrt(fused(u, u, v * v)));
                        factor[s] = factor[3 + s] = a <= mu ? 0.0f : 1.0f - mu / a;
                    }
                }
                for (int k = 0; k < 6; ++k) U[k * S() + i] = U[k * S() + i] * factor[k];
            }
        }
        flux_result out{U, U};
        for (std::size_t k = 0; k < U.size(); ++k) out.bar[k] = (U[k] + U[k]) - old[k];
        return out;
    }

    flux_result exchange_step(exchange norm, const std::vector<float>& phi, std::vector<float> W,
                              float sigma, float lambda) const
    {
        const std::vector<float> old = W;
        const float threshold = sigma * lambda;
        for (int i = 0; i < S(); ++i) {
            const float p0 = phi[i], p1 = phi[S() + i], p2 = phi[2 * S() + i];
            W[i] = fused(sigma / c12, p0 - p1, W[i]);
            W[S() + i] = fused(sigma / c23, p1 - p2, W[S() + i]);
            W[2 * S() + i] = fused(sigma / c13, p0 - p2, W[2 * S() + i]);
            if (norm == exchange::l1) {
                for (int p = 0; p < 3; ++p) {
                    const float a = std::fabs(W[p * S() + i]);
                    W[p * S() + i] = W[p * S() + i] * (a <= threshold ? 0.0f : 1.0f - threshold / a);
                }
            } else {
                float squares = 0.0f;
                for (int p = 0; p < 3; ++p) squares = fused(W[p * S() + i], W[p * S() + i], squares);
                const float a = std::fabs(std::sqrt(squares));
                for (int p = 0; p < 3; ++p) W[p * S() + i] = W[p * S() + i] * (a <= threshold ? 0.0f : 1.0f - threshold / a);
            }
        }
        flux_result out{W, W};
        for (std::size_t k = 0; k < W.size(); ++k) out.bar[k] = (W[k] + W[k]) - old[k];
        return out;
    }

    std::vector<float> potential_step(std::vector<float> phi, const std::vector<float>& Ubar,
                                      const std::vector<float>& Wbar, const std::vector<float>& rho0,
                                      const std::vector<float>& rho1, float tau) const
    {
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                const int i = r + n * c;
                const float a = c12 * Wbar[i], b = c23 * Wbar[S() + i], e = c13 * Wbar[2 * S() + i];
                const float net[3] = {-a - e, a - b, b + e};
                for (int s = 0; s < 3; ++s) {
                    float D = (0.0f + Ubar[s * S() + i]) + Ubar[(3 + s) * S() + i];
                    if (r > 0) D = D - Ubar[s * S() + i - 1];
                    if (c > 0) D = D - Ubar[(3 + s) * S() + i - n];
                    const float R = ((D / h + net[s]) + rho1[s * S() + i]) - rho0[s * S() + i];
                    phi[s * S() + i] = fused(R, tau, phi[s * S() + i]);
                }
            }
        }
        return phi;
    }
};

}  // namespace

TEST(MixflowKernels, WholeGridsMatchTheFormulas)
{
    std::mt19937 generator(11);
    set_costs(1.5f, 0.75f, 2.0f);
    for (int n : {2, 8, 16}) {
        const grid_reference reference{n, 1.0f / static_cast<float>(n - 1), 1.5f, 0.75f, 2.0f};
        const std::size_t S = static_cast<std::size_t>(n) * n;
        const std::vector<float> phi = random_field(3 * S, generator, 1.0f);
        const std::vector<float> U = random_field(6 * S, generator, 0.05f);
        for (spatial norm : {spatial::l1, spatial::l2, spatial::l12}) {
            const flux_result got = spatial_step(norm, n, phi, U, reference.h, 0.01f);
            const flux_result want = reference.spatial_step(norm, phi, U, 0.01f);
            expect_bitwise_equal(got.flux, want.flux);
            expect_bitwise_equal(got.bar, want.bar);
        }
        const std::vector<float> W = random_field(3 * S, generator, 0.5f);
        for (exchange norm : {exchange::l1, exchange::l2}) {
            const flux_result got = exchange_step(norm, n, phi, W, 0.2f, 0.5f);
            const flux_result want = reference.exchange_step(norm, phi, W, 0.2f, 0.5f);
            expect_bitwise_equal(got.flux, want.flux);
            expect_bitwise_equal(got.bar, want.bar);
        }
        const std::vector<float> Ubar = random_field(6 * S, generator, 0.05f);
        const std::vector<float> Wbar = random_field(3 * S, generator, 0.5f);
        const std::vector<float> rho0 = random_field(3 * S, generator, 1.0f);
        const std::vector<float> rho1 = random_field(3 * S, generator, 1.0f);
        expect_bitwise_equal(potential_step(n, phi, Ubar, Wbar, rho0, rho1, reference.h, 0.3f),
                             reference.potential_step(phi, Ubar, Wbar, rho0, rho1, 0.3f));
    }
}

TEST(MixflowKernels, ShrinkageCases)
{
    // One point of a 2 x 2 grid whose potentials are uniform: only the shrinkage acts.
    const std::vector<float> phi(12, 0.5f);
    auto point_flux = [](std::vector<float> values) {
        std::vector<float> U(24, 0.0f);
        for (int k = 0; k < 6; ++k) U[4 * k] = values[k];
        return U;
    };
    auto at_point = [](const std::vector<float>& field, int components) {
        std::vector<float> values;
        for (int k = 0; k < components; ++k) values.push_back(field[4 * k]);
        return values;
    };
    // A magnitude equal to the threshold gives 0.
    EXPECT_EQ(at_point(spatial_step(spatial::l1, 2, phi, point_flux({0.5f, -0.5f, 2.0f, 0, 0, 0}), 1, 0.5f).flux, 6),
              (std::vector<float>{0.0f, -0.0f, 1.5f, 0, 0, 0}));
    // l12: a large flux of one species leaves another's alone; each pair by its own length.
    EXPECT_EQ(at_point(spatial_step(spatial::l12, 2, phi, point_flux({30, 0.25f, 0, 40, 0, 0.5f}), 1, 0.5f).flux, 6),
              (std::vector<float>{30 * (1 - 0.5f / 50), 0, 0, 40 * (1 - 0.5f / 50), 0, 0}));
    // l2: one factor over all six components.
    const std::vector<float> l2 = at_point(spatial_step(spatial::l2, 2, phi, point_flux({1, 1, 1, 1, 1, 1.5f}), 1, 0.5f).flux, 6);
    const float length = std::sqrt(5.0f + 2.25f);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(l2[k], 1.0f * (1.0f - 0.5f / length)) << k;

    // Exchange with equal potentials: W unchanged before the shrinkage (threshold 0 here) ...
    set_costs(1.0f, 2.0f, 4.0f);
    std::vector<float> W(12, 0.0f);
    W[0] = 0.3f, W[4] = -0.2f, W[8] = 0.7f;
    EXPECT_EQ(at_point(exchange_step(exchange::l1, 2, phi, W, 0.25f, 0.0f).flux, 3),
              (std::vector<float>{0.3f, -0.2f, 0.7f}));
    // ... and a magnitude equal to sigma*lambda gives 0.
    EXPECT_EQ(at_point(exchange_step(exchange::l1, 2, phi, W, 0.25f, 0.8f).flux, 3),
              (std::vector<float>{0.3f * (1 - 0.2f / 0.3f), -0.0f, 0.7f * (1 - 0.2f / 0.7f)}));
}

TEST(MixflowKernels, ExchangeMovesMassBetweenSpeciesOnly)
{
    // With no spatial flux and no densities, one potential step with tau = 1 shows the net
    // exchanges; they add up to zero.
    set_costs(2.0f, 0.5f, 4.0f);
    const std::vector<float> Wbar = {0.25f, 0.75f, -0.5f};
    const std::vector<float> phi = potential_step(1, std::vector<float>(3, 0.0f), std::vector<float>(6, 0.0f),
                                                  Wbar, std::vector<float>(3, 0.0f),
                                                  std::vector<float>(3, 0.0f), INFINITY, 1.0f);
    EXPECT_EQ(phi, (std::vector<float>{-0.5f + 2.0f, 0.5f - 0.375f, 0.375f - 2.0f}));
    EXPECT_EQ(phi[0] + phi[1] + phi[2], 0.0f);
}

TEST(MixflowKernels, BoundariesAndTheSinglePoint)
{
    // Potentials rising along both indices on 4 x 4: the last row gets no first-direction
    // step, the last column no second-direction one.
    const int n = 4;
    std::vector<float> phi(48);
    for (int s = 0; s < 3; ++s) {
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) phi[s * 16 + r + n * c] = static_cast<float>(10 * r + 100 * c);
        }
    }
    const std::vector<float> U = spatial_step(spatial::l1, n, phi, std::vector<float>(96, 0.0f), 1.0f, 0.5f).flux;
    for (int s = 0; s < 3; ++s) {
        for (int c = 0; c < n; ++c) {
            EXPECT_EQ(U[s * 16 + (n - 1) + n * c], 0.0f);
            EXPECT_EQ(U[(3 + s) * 16 + c + n * (n - 1)], 0.0f);
            EXPECT_EQ(U[s * 16 + n * c], 5.0f * (1.0f - 0.5f / 5.0f));
        }
    }
    // The first point has no inflow: its divergence is its outflow.
    std::vector<float> Ubar(96, 1.0f);
    const std::vector<float> at_first = potential_step(n, std::vector<float>(48, 0.0f), Ubar, std::vector<float>(48, 0.0f),
                                                       std::vector<float>(48, 0.0f), std::vector<float>(48, 0.0f), 1.0f, 1.0f);
    EXPECT_EQ(at_first[0], 2.0f);
    EXPECT_EQ(at_first[5], 0.0f);

    // n = 1: no spatial flux, the potential gathers exchange and densities.
    set_costs(1.0f, 1.0f, 1.0f);
    const std::vector<float> single = spatial_step(spatial::l2, 1, {1, 2, 3}, std::vector<float>(6, 0.0f), INFINITY, 0.1f).flux;
    EXPECT_EQ(single, std::vector<float>(6, 0.0f));
    const std::vector<float> lone = potential_step(1, {0, 0, 0}, std::vector<float>(6, 0.0f), {0.5f, 0, 0},
                                                   {1, 0, 0}, {0, 0, 1}, INFINITY, 1.0f);
    EXPECT_EQ(lone, (std::vector<float>{-1.5f, 0.5f, 1.0f}));
}
