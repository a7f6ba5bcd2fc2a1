// symflow's kernels on whole grids against their formulas, on hand-made points, and in the
// adjoint relations of their operators.
#include "symflow/kernels.cuh"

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

// Checks symflow's spatial, commutator and potential kernels on matrix-valued grid fields in three
// ways: bit for bit against a loop version, on small cases worked out by hand, and through adjoint
// identities that the operators must satisfy. launcher copies packed host fields to the device,
// launches one kernel and reads the result back. reference inherits its sizes, step and L, and
// hides its three field methods with loop versions of the same names. Fields are stored plane by
// plane, one n x n plane per matrix entry, and a step's result reaches the next only through the
// returned vectors.
enum class shrink { l1, l2, none };

// flux is the updated field; bar is twice the updated field minus the old one.
struct fields {
    std::vector<float> flux, bar;
};

// Launches of the three kernels on device copies of the fields.
struct launcher {
    // Tests initialise a launcher by position as n, ell, h, L, so the members must keep this
    // order. ell has to match L, which holds 9 * ell floats.
    int n, ell;
    float h;
    std::vector<float> L;

    frame::launch_geometry geometry() const { return frame::select_launch_geometry(n); }
    // A matrix field's planes, and how far apart they lie on the device.
    std::size_t plane() const { return static_cast<std::size_t>(n) * n; }
    // Host vectors are packed at n * n floats per plane, while the device planes lie this far
    // apart. Each matrix field is given both distances; where they differ, leaving them out would
    // misplace the planes from the second on.
    std::size_t stride() const { return matrix_common::plane_stride(n); }

    fields spatial(shrink norm, const std::vector<float>& Phi, const std::vector<float>& U, float mu) const
    {
        const device_field d_Phi(Phi, plane(), stride());
        const device_field d_U(U, plane(), stride());
        // The -3 fill makes an entry the kernel leaves unwritten show up as a mismatch.
        const device_field d_Ubar(std::vector<float>(U.size(), -3.0f), plane(), stride());
        switch (norm) {
        case shrink::l1: FRAME_LAUNCH(uUpdate_l1, geometry(), 0)(d_Phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu); break;
        case shrink::l2: FRAME_LAUNCH(uUpdate_l2, geometry(), 0)(d_Phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu); break;
        // mu still scales the gradient step here; only the shrinkage is left out.
        case shrink::none: FRAME_LAUNCH(uUpdate_nuc, geometry(), 0)(d_Phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu); break;
        }
        return {d_U.read(), d_Ubar.read()};
    }

    fields commutators(shrink norm, const std::vector<float>& Phi, const std::vector<float>& W,
                       float sigma, float lambda) const
    {
        // L goes over packed, without a stride, because it is a short list of 3 x 3 matrices and
        // not a grid field.
        const device_field d_L(L);
        const device_field d_Phi(Phi, plane(), stride());
        const device_field d_W(W, plane(), stride());
        const device_field d_Wbar(std::vector<float>(W.size(), -3.0f), plane(), stride());
        const int members_form = frame::form_of(ell, symflow::common_members());
        switch (norm) {
        case shrink::l1:
            FRAME_LAUNCH_FORM(wUpdate_l1, members_form, geometry(), 0)(d_L.get(), d_Phi.get(), d_W.get(), d_Wbar.get(), lambda, n, ell, h, sigma);
            break;
        case shrink::l2:
            FRAME_LAUNCH_FORM(wUpdate_l2, members_form, geometry(), 0)(d_L.get(), d_Phi.get(), d_W.get(), d_Wbar.get(), lambda, n, ell, h, sigma);
            break;
        case shrink::none:
            FRAME_LAUNCH_FORM(wUpdate_nuc, members_form, geometry(), 0)(d_L.get(), d_Phi.get(), d_W.get(), d_Wbar.get(), lambda, n, ell, h, sigma);
            break;
        }
        return {d_W.read(), d_Wbar.read()};
    }

    std::vector<float> potential(const std::vector<float>& Phi, const std::vector<float>& Ubar,
                                 const std::vector<float>& Wbar, const std::vector<float>& rho0,
                                 const std::vector<float>& rho1, float tau) const
    {
        const device_field d_L(L);
        const device_field d_Phi(Phi, plane(), stride());
        const device_field d_Ubar(Ubar, plane(), stride());
        const device_field d_Wbar(Wbar, plane(), stride());
        const device_field d_rho0(rho0, plane(), stride());
        const device_field d_rho1(rho1, plane(), stride());
        FRAME_LAUNCH(PhiUpdate, geometry(), 0)
        (d_L.get(), d_Phi.get(), d_Ubar.get(), d_Wbar.get(), d_rho0.get(), d_rho1.get(), n, 2, ell, h, tau);
        return d_Phi.read();
    }
};

// The kernels' formulas, point by point and entry by entry.
struct reference : launcher {
    int N() const { return n * n; }
    // Column-major position in a 3 x 3 matrix: entry (0, 1) is plane 3 and entry (1, 0) is plane
    // 1.
    static int e(int a, int b) { return a + 3 * b; }
    float l(int member, int a, int b) const { return L[e(a, b) + 9 * member]; }

    // Equality gives 0, so a = 0 with t = 0 does not divide 0 by 0. a = 2 with t = 0.5 gives 1 -
    // 0.25 = 0.75.
    static float factor(float a, float t) { return a <= t ? 0.0f : 1.0f - t / a; }

    // Scales the entries at point i in place, with a factor per entry for l1 and one common factor
    // for l2. With shrink::none neither branch runs and X stays as it is.
    void shrink_point(shrink norm, std::vector<float>& X, int planes, float t, int i) const
    {
        if (norm == shrink::l1) {
            for (int p = 0; p < planes; ++p) X[p * N() + i] *= factor(std::fabs(X[p * N() + i]), t);
        } else if (norm == shrink::l2) {
            float s = 0.0f;
            // The squares are summed in plane order with one rounding per added term. Scaling
            // waits for the full sum because it overwrites the values being summed.
            for (int p = 0; p < planes; ++p) s = fused(X[p * N() + i], X[p * N() + i], s);
            const float f = factor(std::fabs(std::sqrt(s)), t);
            for (int p = 0; p < planes; ++p) X[p * N() + i] = f * X[p * N() + i];
        }
    }

    fields spatial(shrink norm, const std::vector<float>& Phi, std::vector<float> U, float mu) const
    {
        const std::vector<float> old = U;
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                const int i = r + n * c;
                for (int p = 0; p < 9; ++p) {
                    const float here = Phi[p * N() + i];
                    // Planes 0 to 8 take the difference along r, planes 9 to 17 the one along c,
                    // whose neighbour lies n entries further on. On the last row or column the
                    // entry takes no step but is still shrunk.
                    if (r + 1 < n) U[p * N() + i] = ((Phi[p * N() + i + 1] - here) * mu) / h + U[p * N() + i];
                    if (c + 1 < n) U[(9 + p) * N() + i] = ((Phi[p * N() + i + n] - here) * mu) / h + U[(9 + p) * N() + i];
                }
                // Comes after all 18 planes at this point have been stepped, since l2 derives its
                // factor from all of them.
                shrink_point(norm, U, 18, mu, i);
            }
        }
        fields out{U, U};
        for (std::size_t k = 0; k < U.size(); ++k) out.bar[k] = (U[k] + U[k]) - old[k];
        return out;
    }

    fields commutators(shrink norm, const std::vector<float>& Phi, std::vector<float> W, float sigma,
                       float lambda) const
    {
        const std::vector<float> old = W;
        for (int i = 0; i < N(); ++i) {
            for (int m = 0; m < ell; ++m) {
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b) {
                        float acc = W[(9 * m + e(a, b)) * N() + i];
                        for (int k = 0; k < 3; ++k) {
                            // Adds sigma * (L_m Phi - Phi L_m) to the entry. The first term joins
                            // the sum by a fused multiply-add, while the second is rounded before
                            // it is subtracted, so the two are not interchangeable bit for bit.
                            acc = fused(l(m, a, k) * sigma, Phi[e(k, b) * N() + i], acc);
                            acc = acc - ((Phi[e(a, k) * N() + i] * sigma) * l(m, k, b));
                        }
                        W[(9 * m + e(a, b)) * N() + i] = acc;
                    }
                }
            }
            // The threshold is the product: lambda 0.5 with sigma 0.2 shrinks by about 0.1. For l2
            // one factor covers all members of L at the point.
            shrink_point(norm, W, 9 * ell, lambda * sigma, i);
        }
        fields out{W, W};
        for (std::size_t k = 0; k < W.size(); ++k) out.bar[k] = (W[k] + W[k]) - old[k];
        return out;
    }

    std::vector<float> potential(std::vector<float> Phi, const std::vector<float>& Ubar,
                                 const std::vector<float>& Wbar, const std::vector<float>& rho0,
                                 const std::vector<float>& rho1, float tau) const
    {
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                const int i = r + n * c;
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b) {
                        float S = 0.0f;
                        for (int m = 0; m < ell; ++m) {
                            for (int k = 0; k < 3; ++k) {
                                // Builds the entry of Wbar_m L_m - L_m Wbar_m summed over the
                                // members, the opposite sign to the commutator in the flux step.
                                S = S - l(m, a, k) * Wbar[(9 * m + e(k, b)) * N() + i];
                                S = S + Wbar[(9 * m + e(a, k)) * N() + i] * l(m, k, b);
                            }
                        }
                        const int p = e(a, b);
                        // Outflow at the point minus inflow from the previous row and column; the
                        // first row and column have no inflow. The terms are summed before the
                        // single division by h.
                        float T = (0.0f + Ubar[p * N() + i]) + Ubar[(9 + p) * N() + i];
                        if (r > 0) T = T - Ubar[p * N() + i - 1];
                        if (c > 0) T = T - Ubar[(9 + p) * N() + i - n];
                        const float R = ((T / h + S) + rho1[p * N() + i]) - rho0[p * N() + i];
                        // Only this entry's own old value is read, so updating Phi in place cannot
                        // disturb later entries.
                        Phi[p * N() + i] = fused(R, tau, Phi[p * N() + i]);
                    }
                }
            }
        }
        return Phi;
    }
};

double inner(const std::vector<float>& x, const std::vector<float>& y)
{
    double sum = 0;
    // The product of two floats is exact in double, so the rounding of this sum stays far below
    // the tolerance of the adjoint checks.
    for (std::size_t k = 0; k < x.size(); ++k) sum += static_cast<double>(x[k]) * y[k];
    return sum;
}

// Symmetric members: L_l(a, b) = L_l(b, a).
std::vector<float> symmetric_stack(int ell, std::mt19937& generator)
{
    std::vector<float> L = random_field(9 * ell, generator, 1.0f);
    for (int m = 0; m < ell; ++m) {
        for (int a = 0; a < 3; ++a) {
            // Copies each entry below the diagonal onto its mirror above it: for a = 1, b = 0,
            // entry 3 of the member takes the value of entry 1.
            for (int b = 0; b < a; ++b) L[9 * m + b + 3 * a] = L[9 * m + a + 3 * b];
        }
    }
    return L;
}

}  // namespace

TEST(SymflowKernels, WholeGridsMatchTheFormulas)
{
    std::mt19937 generator(21);
    for (int n : {2, 8, 16}) {
        for (int ell : {2, 3}) {
            reference ref;
            ref.n = n;
            ref.ell = ell;
            ref.h = 1.0f / static_cast<float>(n - 1);
            ref.L = random_field(9 * ell, generator, 1.0f);
            // The methods are not virtual, so calls through this base reference launch the
            // kernels, while calls through ref run the loops on the same sizes and L.
            const launcher& kernels = ref;
            const std::size_t N = static_cast<std::size_t>(n) * n;
            const std::vector<float> Phi = random_field(9 * N, generator, 1.0f);
            const std::vector<float> U = random_field(18 * N, generator, 0.05f);
            const std::vector<float> W = random_field(9 * N * ell, generator, 0.5f);
            for (shrink norm : {shrink::l1, shrink::l2, shrink::none}) {
                const fields got_U = kernels.spatial(norm, Phi, U, 0.01f);
                const fields want_U = ref.spatial(norm, Phi, U, 0.01f);
                expect_bitwise_equal(got_U.flux, want_U.flux);
                expect_bitwise_equal(got_U.bar, want_U.bar);
                const fields got_W = kernels.commutators(norm, Phi, W, 0.2f, 0.5f);
                const fields want_W = ref.commutators(norm, Phi, W, 0.2f, 0.5f);
                expect_bitwise_equal(got_W.flux, want_W.flux);
                expect_bitwise_equal(got_W.bar, want_W.bar);
            }
            const std::vector<float> Ubar = random_field(18 * N, generator, 0.05f);
            const std::vector<float> Wbar = random_field(9 * N * ell, generator, 0.5f);
            const std::vector<float> rho0 = random_field(9 * N, generator, 1.0f);
            const std::vector<float> rho1 = random_field(9 * N, generator, 1.0f);
            expect_bitwise_equal(kernels.potential(Phi, Ubar, Wbar, rho0, rho1, 0.3f),
                                 ref.potential(Phi, Ubar, Wbar, rho0, rho1, 0.3f));
        }
    }
}

TEST(SymflowKernels, ShrinkageCases)
{
    // A 1 x 1 grid: no gradient step, only the shrinkage of the 18 entries.
    launcher kernels{1, 2, INFINITY, std::vector<float>(18, 0.0f)};
    std::vector<float> U(18, 0.0f);
    U[0] = 0.5f;
    // Its factor is 1 - 0.5 / 2 = 0.75, so it becomes -1.5.
    U[4] = -2.0f;
    const std::vector<float> l1 = kernels.spatial(shrink::l1, std::vector<float>(9, 0.0f), U, 0.5f).flux;
    EXPECT_EQ(l1[0], 0.0f) << "magnitude equal to the threshold";
    EXPECT_EQ(l1[4], -2.0f * (1.0f - 0.5f / 2.0f)) << "a large entry does not shrink the others";
    std::vector<float> ones(18, 1.0f);
    const std::vector<float> l2 = kernels.spatial(shrink::l2, std::vector<float>(9, 0.0f), ones, 0.5f).flux;
    // Eighteen ones have the length sqrt(18), about 4.243, so the factor is about 0.882.
    const float factor = 1.0f - 0.5f / std::sqrt(18.0f);
    for (float v : l2) EXPECT_EQ(v, factor) << "one factor over all 18 entries";

    // A negative threshold turns a zero entry into NaN.
    const std::vector<float> negative = kernels.spatial(shrink::l1, std::vector<float>(9, 0.0f), std::vector<float>(18, 0.0f), -1.0f).flux;
    // 0 is not <= -1, so the factor is 1 + 1/0, which is infinite, and 0 times infinity is NaN.
    EXPECT_TRUE(std::isnan(negative[3]));
}

TEST(SymflowKernels, WithoutShrinkageTheStepsAddUp)
{
    // Phi rising along the first index; three steps of uUpdate_nuc from zero.
    launcher kernels{2, 2, 1.0f, std::vector<float>(18, 0.0f)};
    std::vector<float> Phi(36, 0.0f);
    // Only point (1, 0) is raised, so at point (0, 0) entry p of the first direction steps by 0.25
    // * (p + 1) * 0.3 each time, about 0.075 for p = 0.
    for (int p = 0; p < 9; ++p) Phi[p * 4 + 1] = 0.25f * static_cast<float>(p + 1);
    std::vector<float> U(72, 0.0f);
    for (int k = 0; k < 3; ++k) U = kernels.spatial(shrink::none, Phi, U, 0.3f).flux;
    for (int p = 0; p < 9; ++p) {
        const float step = (Phi[p * 4 + 1] * 0.3f) / 1.0f;
        EXPECT_EQ(U[p * 4], (step + step) + step) << "entry " << p;
    }
}

TEST(SymflowKernels, CommutatorsVanishWithAScalarPotential)
{
    std::mt19937 generator(3);
    launcher kernels{4, 3, 1.0f / 3.0f, random_field(27, generator, 1.0f)};
    const std::vector<float> W = random_field(9 * 16 * 3, generator, 0.5f);
    // Phi zero: W unchanged.
    EXPECT_EQ(kernels.commutators(shrink::none, std::vector<float>(144, 0.0f), W, 0.7f, 1.0f).flux, W);
    // Phi a multiple of the identity at every point: W changes only by rounding.
    std::vector<float> identity(144, 0.0f);
    // The multiple may change from point to point because the commutator reads no neighbours.
    // Planes 0, 4 and 8 are the diagonal.
    for (int i = 0; i < 16; ++i) {
        for (int a = 0; a < 3; ++a) identity[(a + 3 * a) * 16 + i] = 1.5f + 0.1f * static_cast<float>(i);
    }
    const std::vector<float> after = kernels.commutators(shrink::none, identity, W, 0.7f, 1.0f).flux;
    // L Phi and Phi L are equal here in exact arithmetic, but the two products are rounded
    // differently, hence a tolerance instead of equality.
    for (std::size_t k = 0; k < W.size(); ++k) EXPECT_NEAR(after[k], W[k], 1e-6f) << k;
}

TEST(SymflowKernels, TheBoundaryAndTheSinglePoint)
{
    // The first point has no inflow; on a 1 x 1 grid only the coupling and densities act.
    launcher grid{4, 2, 1.0f, std::vector<float>(18, 0.0f)};
    const std::vector<float> Phi = grid.potential(std::vector<float>(144, 0.0f), std::vector<float>(288, 1.0f),
                                                  std::vector<float>(288, 0.0f), std::vector<float>(144, 0.0f),
                                                  std::vector<float>(144, 0.0f), 1.0f);
    // Two outgoing components of 1 and no inflow give 2 at point 0. Point 5 is (1, 1), where two
    // inflows of 1 cancel them.
    EXPECT_EQ(Phi[0], 2.0f);
    EXPECT_EQ(Phi[5], 0.0f);

    std::vector<float> L(18, 0.0f);
    L[0] = 1.0f;  // L_0 = diag(1, 0, 0)
    launcher single{1, 2, INFINITY, L};
    std::vector<float> Wbar(18, 0.0f);
    Wbar[3] = 2.0f;  // Wbar_0(0, 1)
    std::vector<float> rho0(9, 0.0f), rho1(9, 0.0f);
    rho1[8] = 0.5f;
    const std::vector<float> lone = single.potential(std::vector<float>(9, 0.0f), std::vector<float>(18, 5.0f),
                                                     Wbar, rho0, rho1, 1.0f);
    // S = Wbar L - L Wbar: entry (0, 1) of -L Wbar is -2; the divergence over h = inf is 0.
    std::vector<float> expected(9, 0.0f);
    expected[3] = -2.0f;
    expected[8] = 0.5f;
    EXPECT_EQ(lone, expected);
}

TEST(SymflowKernels, TheOperatorsAreAdjoint)
{
    std::mt19937 generator(5);
    const int n = 8;
    const int N = n * n;
    // <G Phi, V> = -<Phi, D V> for V without flux across the border; G by the spatial step
    // with mu = h, D by the potential step with tau = 1, h = 1.
    launcher gradient{n, 2, 0.5f, std::vector<float>(18, 0.0f)};
    launcher divergence{n, 2, 1.0f, std::vector<float>(18, 0.0f)};
    const std::vector<float> Phi = random_field(9 * N, generator, 1.0f);
    std::vector<float> V = random_field(18 * N, generator, 1.0f);
    for (int p = 0; p < 9; ++p) {
        for (int j = 0; j < n; ++j) {
            // The gradient takes no step on the last row and column, but the divergence would
            // still count V there as outflow, so a nonzero value would leave a border term on one
            // side only.
            V[p * N + (n - 1) + n * j] = 0.0f;
            V[(9 + p) * N + j + n * (n - 1)] = 0.0f;
        }
    }
    const std::vector<float> GPhi = gradient.spatial(shrink::none, Phi, std::vector<float>(18 * N, 0.0f), 0.5f).flux;
    const std::vector<float> zero(9 * N, 0.0f);
    // A zero start, zero densities and tau = 1 make the returned potential the divergence itself.
    const std::vector<float> DV = divergence.potential(zero, V, std::vector<float>(18 * N, 0.0f), zero, zero, 1.0f);
    EXPECT_NEAR(inner(GPhi, V), -inner(Phi, DV), 1e-4 * std::fabs(inner(GPhi, V)));

    // <C(Phi), V> = -<Phi, S(V)> with symmetric members: C by the L step with sigma = 1,
    // S by the potential step without flux.
    const int ell = 3;
    // Moving L across the inner product transposes it, so the potential step, which uses L
    // untransposed, is the matching operator only when the members are symmetric.
    launcher commutator{n, ell, 1.0f, symmetric_stack(ell, generator)};
    const std::vector<float> Vw = random_field(9 * N * ell, generator, 1.0f);
    const std::vector<float> CPhi = commutator.commutators(shrink::none, Phi, std::vector<float>(9 * N * ell, 0.0f), 1.0f, 0.0f).flux;
    const std::vector<float> SV = commutator.potential(zero, std::vector<float>(18 * N, 0.0f), Vw, zero, zero, 1.0f);
    EXPECT_NEAR(inner(CPhi, Vw), -inner(Phi, SV), 1e-4 * std::fabs(inner(CPhi, Vw)));
}
