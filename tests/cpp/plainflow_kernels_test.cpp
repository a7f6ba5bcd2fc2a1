// The scalar solver's kernels on hand-made grids, run through the same launch as the driver's.
#include "plainflow/kernels.cuh"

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

// Launches the scalar flux and potential kernels on small host arrays and compares what comes back
// with the same arithmetic done in plain loops or worked out by hand. flux_step and potential_step
// copy their inputs to the device, launch one kernel and read the result back, so values pass from
// one step to the next only through the returned vectors. grid_reference takes the same arrays in
// the same layout, and its results are compared bit for bit, which makes the order of its float
// operations part of the test.
struct flux_result {
    std::vector<float> m, mbar;
};

enum class norm { l1, l2 };

flux_result flux_step(norm which, int n, const std::vector<float>& Phi, const std::vector<float>& m,
                      float h, float mu)
{
    const device_field d_Phi(Phi);
    const device_field d_m(m);
    // Filled with -7 rather than 0, so that an entry the kernel leaves unwritten stands out in the
    // comparison.
    const device_field d_mbar(std::vector<float>(m.size(), -7.0f));
    const frame::launch_geometry geometry = frame::select_launch_geometry(n);
    if (which == norm::l1) {
        FRAME_LAUNCH(mUpdate_l1, geometry, 0)(d_Phi.get(), d_m.get(), d_mbar.get(), n, h, mu);
    } else {
        FRAME_LAUNCH(mUpdate_l2, geometry, 0)(d_Phi.get(), d_m.get(), d_mbar.get(), n, h, mu);
    }
    return {d_m.read(), d_mbar.read()};
}

std::vector<float> potential_step(int n, const std::vector<float>& Phi,
                                  const std::vector<float>& mbar, const std::vector<float>& rho0,
                                  const std::vector<float>& rho1, float h, float tau)
{
    const device_field d_Phi(Phi);
    const device_field d_mbar(mbar);
    const device_field d_rho0(rho0);
    const device_field d_rho1(rho1);
    FRAME_LAUNCH(PhiUpdate, frame::select_launch_geometry(n), 0)
    (d_Phi.get(), d_mbar.get(), d_rho0.get(), d_rho1.get(), n, h, tau);
    return d_Phi.read();
}

// The iteration written over (i, j) from its formulas, to hold the kernels' indexing against.
struct grid_reference {
    int n;
    float h;
    float at(const std::vector<float>& f, int component, int i, int j) const
    {
        // Component planes follow one another and i runs fastest: with n = 4, component 1 at (2,
        // 1) is entry 16 + 2 + 4 = 22.
        return f[component * n * n + i + n * j];
    }

    flux_result flux(norm which, const std::vector<float>& Phi, const std::vector<float>& m,
                     float mu) const
    {
        flux_result out{m, m};
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                float a[2] = {at(m, 0, i, j), at(m, 1, i, j)};
                // The forward difference needs the neighbour at i + 1, so at i = n - 1 the
                // component keeps its old value and goes straight to the shrinkage. The product
                // with mu is taken before the division by h; the other order can round
                // differently.
                if (i + 1 < n) a[0] = a[0] + ((at(Phi, 0, i + 1, j) - at(Phi, 0, i, j)) * mu) / h;
                if (j + 1 < n) a[1] = a[1] + ((at(Phi, 0, i, j + 1) - at(Phi, 0, i, j)) * mu) / h;
                float s[2];
                if (which == norm::l1) {
                    for (int c = 0; c < 2; ++c) {
                        // Equality counts as small, so a zero component with mu = 0 gets the
                        // factor 0 instead of dividing 0 by 0. A component of 4 with mu = 1 gets 1
                        // - 1/4 = 0.75 and becomes 3.
                        s[c] = std::fabs(a[c]) <= mu ? 0.0f : 1.0f - mu / std::fabs(a[c]);
                    }
                } else {
                    // One square is rounded before the fused add and the other is not, so swapping
                    // the components could change the last bit.
                    const float r = std::sqrt(fused(a[0], a[0], a[1] * a[1]));
                    s[0] = s[1] = r <= mu ? 0.0f : 1.0f - mu / r;
                }
                for (int c = 0; c < 2; ++c) {
                    const int k = c * n * n + i + n * j;
                    out.m[k] = a[c] * s[c];
                    // Twice the new flux minus the old one; m still holds the old values because
                    // the results go to out.
                    out.mbar[k] = (out.m[k] + out.m[k]) - m[k];
                }
            }
        }
        return out;
    }

    std::vector<float> potential(const std::vector<float>& Phi, const std::vector<float>& mbar,
                                 const std::vector<float>& rho0, const std::vector<float>& rho1,
                                 float tau) const
    {
        std::vector<float> out(Phi);
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // Backward differences: what would enter from outside the grid counts as 0, so the
                // first point along an index keeps its whole outgoing flux.
                const float west = i > 0 ? at(mbar, 0, i - 1, j) : 0.0f;
                const float south = j > 0 ? at(mbar, 1, i, j - 1) : 0.0f;
                float d = ((at(mbar, 0, i, j) - west) / h) + 0.0f;
                d = d + ((at(mbar, 1, i, j) - south) / h);
                const int p = i + n * j;
                out[p] = fused((d + rho1[p]) - rho0[p], tau, Phi[p]);
            }
        }
        return out;
    }
};

}  // namespace

// Every point of grids of one and of several blocks, with a boundary flux that the driver's zero
// start would never produce, so that the last row and column show their missing step.
TEST(PlainflowKernels, WholeGridsMatchTheFormulas)
{
    std::mt19937 generator(7);
    for (int n : {2, 8, 16, 64, 1024}) {
        const grid_reference reference{n, 1.0f / static_cast<float>(n - 1)};
        const std::size_t N = static_cast<std::size_t>(n) * n;
        const std::vector<float> Phi = random_field(N, generator, 1.0f);
        const std::vector<float> m = random_field(2 * N, generator, 0.05f);
        const float mu = 0.01f;
        for (norm which : {norm::l1, norm::l2}) {
            const flux_result got = flux_step(which, n, Phi, m, reference.h, mu);
            const flux_result want = reference.flux(which, Phi, m, mu);
            expect_bitwise_equal(got.m, want.m);
            expect_bitwise_equal(got.mbar, want.mbar);
        }
        const std::vector<float> mbar = random_field(2 * N, generator, 0.05f);
        const std::vector<float> rho0 = random_field(N, generator, 1.0f);
        const std::vector<float> rho1 = random_field(N, generator, 1.0f);
        expect_bitwise_equal(potential_step(n, Phi, mbar, rho0, rho1, reference.h, 0.3f),
                             reference.potential(Phi, mbar, rho0, rho1, 0.3f));
    }
}

TEST(PlainflowKernels, ShrinkageCases)
{
    // One point of a 2 x 2 grid, (i, j) = (0, 0); uniform Phi, so only the shrinkage acts.
    struct shrink_case {
        const char* what;
        norm which;
        float mu, m0, m1, new0, new1;
    };
    const float nan = NAN;
    // A value shrunk to nothing keeps its sign: -0.5 times the factor 0 is -0, hence the -0.0f
    // entries. With mu = -1 a zero is not <= mu, the factor 1 + 1/0 is infinite, and 0 times
    // infinity is NaN.
    const shrink_case cases[] = {
        {"l1 magnitude equal to mu becomes 0", norm::l1, 0.5f, 0.5f, -0.5f, 0.0f, -0.0f},
        {"l1 shrinks each component alone", norm::l1, 1.0f, 4.0f, -0.5f, 3.0f, -0.0f},
        {"l1 with mu 0 keeps values and zeros", norm::l1, 0.0f, 3.0f, 0.0f, 3.0f, 0.0f},
        {"l1 with negative mu makes NaN of a zero", norm::l1, -1.0f, 2.0f, 0.0f, 3.0f, nan},
        {"l2 length equal to mu becomes 0", norm::l2, 5.0f, 3.0f, 4.0f, 0.0f, 0.0f},
        {"l2 scales the pair by one factor", norm::l2, 2.5f, 3.0f, 4.0f, 1.5f, 2.0f},
        {"l2 with mu 0 keeps values", norm::l2, 0.0f, 3.0f, -4.0f, 3.0f, -4.0f},
    };
    for (const shrink_case& c : cases) {
        // Two components of four points each, so entries 0 and 4 are the two components at (0, 0).
        std::vector<float> m(8, 0.0f);
        m[0] = c.m0;
        m[4] = c.m1;
        const flux_result got = flux_step(c.which, 2, std::vector<float>(4, 0.25f), m, 1.0f, c.mu);
        // Bits are compared so that -0 and 0 count as different. NaN has many bit patterns, so
        // there only the kind of value is checked.
        EXPECT_TRUE(same_bits(got.m[0], c.new0) || (std::isnan(c.new0) && std::isnan(got.m[0])))
            << c.what << ": " << got.m[0];
        EXPECT_TRUE(same_bits(got.m[4], c.new1) || (std::isnan(c.new1) && std::isnan(got.m[4])))
            << c.what << ": " << got.m[4];
        if (!std::isnan(c.new0)) EXPECT_EQ(got.mbar[0], 2.0f * c.new0 - c.m0) << c.what;
    }
}

TEST(PlainflowKernels, NoFluxLeavesTheGrid)
{
    // Phi rises along both indices; the last row gets no first component, the last column no
    // second one.
    const int n = 4;
    std::vector<float> Phi(16);
    for (int j = 0; j < n; ++j) {
        // Neighbours differ by 10 along i and by 100 along j, so with mu = 0.5 and h = 1 the steps
        // are 5 and 50, which shrink to 4.5 and 49.5.
        for (int i = 0; i < n; ++i) Phi[i + n * j] = static_cast<float>(10 * i + 100 * j);
    }
    const flux_result got = flux_step(norm::l1, n, Phi, std::vector<float>(32, 0.0f), 1.0f, 0.5f);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int p = i + n * j;
            EXPECT_EQ(got.m[p], i < n - 1 ? 5.0f * (1.0f - 0.5f / 5.0f) : 0.0f) << i << "," << j;
            EXPECT_EQ(got.m[16 + p], j < n - 1 ? 50.0f * (1.0f - 0.5f / 50.0f) : 0.0f) << i << "," << j;
        }
    }
}

TEST(PlainflowKernels, SinglePointGridOnlyAccumulatesTheDensities)
{
    const float h = INFINITY;
    const flux_result flux = flux_step(norm::l2, 1, {3.0f}, {0.0f, 0.0f}, h, 0.1f);
    EXPECT_EQ(flux.m, (std::vector<float>{0.0f, 0.0f}));
    std::vector<float> Phi = {0.0f};
    // Each step starts from the last result and adds 0.5 * (0.25 - 0.75) = -0.25, which is exact
    // in binary, so three steps give exactly -0.75.
    for (int k = 0; k < 3; ++k) Phi = potential_step(1, Phi, {0.0f, 0.0f}, {0.75f}, {0.25f}, h, 0.5f);
    EXPECT_EQ(Phi[0], 3.0f * (0.5f * (0.25f - 0.75f)));
}

TEST(PlainflowKernels, PotentialTakesNoFluxFromOutsideTheGrid)
{
    // 2 x 2 grid with mbar components 1 (first) and 10 (second) everywhere, h = 1.
    const std::vector<float> mbar = {1, 1, 1, 1, 10, 10, 10, 10};
    const std::vector<float> zero(4, 0.0f);
    const std::vector<float> Phi = potential_step(2, zero, mbar, zero, zero, 1.0f, 1.0f);
    // At (0, 0) nothing enters, which leaves 1 + 10 = 11. At (1, 0) the first component cancels
    // and 10 remains, at (0, 1) the second cancels and 1 remains, and at (1, 1) both cancel.
    EXPECT_EQ(Phi, (std::vector<float>{11.0f, 10.0f, 1.0f, 0.0f}));
}

TEST(PlainflowKernels, NamedMultiplyAddsRoundOnce)
{
    // r*tau + Phi, on values where one rounding and two differ.
    const float r = 1.0f + 0x1p-13f;
    const float tau = 1.0f + 0x1p-13f;
    const float Phi0 = -1.0f;
    // The exact product is 1 + 2^-12 + 2^-26. Rounding it to float drops the last term, so two
    // roundings give 2^-12 and one gives 2^-12 + 2^-26. The assertion also stops the test if the
    // host compiler fuses the plain expression itself.
    ASSERT_NE(fused(r, tau, Phi0), r * tau + Phi0);
    const std::vector<float> Phi = potential_step(1, {Phi0}, {0.0f, 0.0f}, {0.0f}, {r}, INFINITY, tau);
    EXPECT_TRUE(same_bits(Phi[0], fused(r, tau, Phi0)));

    // a0*a0 + a1*a1 in the l2 length: find a pair whose shrunk flux tells the two apart.
    const float a0 = 1.0f + 0x1p-13f;
    const float mu = 0.5f;
    float a1 = 0x1p-12f;
    auto shrunk = [&](float length) { return a0 * (1.0f - mu / length); };
    // The shrunk values are compared, not the lengths, because the square root, division and
    // subtraction can round the difference away. The walk goes up one float at a time, and the
    // bound 2^-10 keeps it finite.
    while (shrunk(std::sqrt(fused(a0, a0, a1 * a1))) == shrunk(std::sqrt(a0 * a0 + a1 * a1))) {
        a1 = std::nextafter(a1, 1.0f);
        ASSERT_LT(a1, 0x1p-10f);
    }
    const flux_result got =
        flux_step(norm::l2, 2, std::vector<float>(4, 0.0f), {a0, 0, 0, 0, a1, 0, 0, 0}, 1.0f, mu);
    EXPECT_TRUE(same_bits(got.m[0], shrunk(std::sqrt(fused(a0, a0, a1 * a1)))));
}
