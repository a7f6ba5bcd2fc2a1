// hermflow's kernels on whole grids against their formulas, on hand-made points, and in the
// adjoint relation of the commutators with Hermitian members.
#include "hermflow/kernels.cuh"

#include "device_field.h"
#include "float_fields.h"
#include "frame/geometry.h"
#include "frame/launch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The two ways to shrink a point: l1 scales each complex entry by its own modulus, l2 scales the
// whole point by one factor from its joint norm.
enum class shrink { l1, l2 };

// What a flux update returns: flux is the field after step and shrinkage, bar the extrapolation 2
// flux - old that the potential update reads.
struct fields {
    std::vector<float> flux, bar;
};

// Runs the device kernels on host vectors: each method uploads its inputs, launches one kernel and
// reads the results back, so calls share nothing but n, ell, h and L. Callers set these four
// before the first call.
struct launcher {
    int n, ell;
    float h;
    std::vector<float> L;  // 18 ell: real half, imaginary half

    frame::launch_geometry geometry() const { return frame::select_launch_geometry(n); }
    // A matrix field's planes, and how far apart they lie on the device.
    std::size_t plane() const { return static_cast<std::size_t>(n) * n; }
    // Host vectors are packed with n * n floats per plane, while the kernels expect planes this
    // far apart. Fields are therefore built with both distances; L has no planes and is uploaded
    // as it is.
    std::size_t stride() const { return matrix_common::plane_stride(n); }

    fields spatial(shrink norm, const std::vector<float>& Phi, const std::vector<float>& U, float mu) const
    {
        const device_field d_Phi(Phi, plane(), stride());
        const device_field d_U(U, plane(), stride());
        // Ubar is purely an output. The fill of -3 makes an entry that the kernel fails to write
        // show up in the comparison with the reference.
        const device_field d_Ubar(std::vector<float>(U.size(), -3.0f), plane(), stride());
        if (norm == shrink::l1) {
            FRAME_LAUNCH(uUpdate_l1, geometry(), 0)(d_Phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu);
        } else {
            FRAME_LAUNCH(uUpdate_l2, geometry(), 0)(d_Phi.get(), d_U.get(), d_Ubar.get(), n, 2, h, mu);
        }
        return {d_U.read(), d_Ubar.read()};
    }

    fields commutators(shrink norm, const std::vector<float>& Phi, const std::vector<float>& W,
                       float sigma, float lambda) const
    {
        const device_field d_L(L);
        const device_field d_Phi(Phi, plane(), stride());
        const device_field d_W(W, plane(), stride());
        const device_field d_Wbar(std::vector<float>(W.size(), -3.0f), plane(), stride());
        // The W kernels come in forms picked by the number of members, unlike the U and Phi
        // kernels, so a change to the forms needs tests with matching values of ell.
        const int members_form = frame::form_of(ell, hermflow::common_members());
        if (norm == shrink::l1) {
            FRAME_LAUNCH_FORM(wUpdate_l1, members_form, geometry(), 0)(d_L.get(), d_Phi.get(), d_W.get(), d_Wbar.get(), lambda, n, ell, h, sigma);
        } else {
            FRAME_LAUNCH_FORM(wUpdate_l2, members_form, geometry(), 0)(d_L.get(), d_Phi.get(), d_W.get(), d_Wbar.get(), lambda, n, ell, h, sigma);
        }
        return {d_W.read(), d_Wbar.read()};
    }

    // Phi is updated in place on the device copy; the caller's vector stays unchanged and the new
    // potential is returned.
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

// The kernels' formulas, point by point, with real and imaginary parts apart.
struct reference : launcher {
    int N() const { return n * n; }
    // Column-major position in a 3 x 3 matrix: row 2, column 1 is 2 + 3 = 5.
    static int e(int a, int b) { return a + 3 * b; }
    float Lre(int m, int a, int b) const { return L[e(a, b) + 9 * m]; }
    // The imaginary half starts after the 9 ell real entries. With ell = 2, entry (2, 1) of member
    // 1 is at 18 + 5 + 9 = 32.
    float Lim(int m, int a, int b) const { return L[9 * ell + e(a, b) + 9 * m]; }

    // The comparison comes before the division, so a zero norm with t = 0 gives factor 0 instead
    // of 0 / 0. For a = 5 and t = 2.5 the factor is 0.5.
    static float factor(float a, float t) { return a <= t ? 0.0f : 1.0f - t / a; }

    // count complex entries, real parts in planes 0 .. count-1, imaginary in count .. 2count-1.
    void shrink_point(shrink norm, std::vector<float>& X, int count, float t, int i) const
    {
        if (norm == shrink::l1) {
            for (int p = 0; p < count; ++p) {
                float& re = X[p * N() + i];
                float& im = X[(count + p) * N() + i];
                const float a = std::sqrt(fused(re, re, im * im));
                if (a <= t) {
                    // Assigning zero gives +0 for either sign, whereas multiplying a negative
                    // entry by a zero factor, as the l2 branch does, gives -0. The two differ when
                    // bits are compared.
                    re = im = 0.0f;
                } else {
                    const float f = 1.0f - t / a;
                    re = re * f;
                    im = f * im;
                }
            }
        } else {
            float s = 0.0f;
            for (int p = 0; p < count; ++p) {
                const float re = X[p * N() + i], im = X[(count + p) * N() + i];
                // The squares are added in plane order, one fused pair at a time. Float addition
                // is not associative, so another order could change the last bits of the norm.
                s = s + fused(re, re, im * im);
            }
            const float f = factor(std::fabs(std::sqrt(s)), t);
            for (int p = 0; p < 2 * count; ++p) X[p * N() + i] = X[p * N() + i] * f;
        }
    }

    // Adds mu times the forward differences of Phi to U, then shrinks each point with threshold
    // mu. Phi is not modified and each point changes only its own U entries, so updating U in
    // place is sound.
    fields spatial(shrink norm, const std::vector<float>& Phi, std::vector<float> U, float mu) const
    {
        const std::vector<float> old = U;
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                const int i = r + n * c;
                for (int half = 0; half < 2; ++half) {
                    for (int p = 0; p < 9; ++p) {
                        const int from = 9 * half + p;
                        // Phi has 9 planes per half and U has 18, nine for each direction. For the
                        // imaginary half and p = 2, from is 11, to is 20, and the second direction
                        // lies in plane 29.
                        const int to = 18 * half + p;
                        const float here = Phi[from * N() + i];
                        // The last row and column have no forward neighbour: i + 1 would be the
                        // first row of the next column. Their flux takes no step there but is
                        // still shrunk below.
                        if (r + 1 < n) U[to * N() + i] = ((Phi[from * N() + i + 1] - here) * mu) / h + U[to * N() + i];
                        if (c + 1 < n) U[(to + 9) * N() + i] = ((Phi[from * N() + i + n] - here) * mu) / h + U[(to + 9) * N() + i];
                    }
                }
                shrink_point(norm, U, 18, mu, i);
            }
        }
        fields out{U, U};
        // old was copied before the step, so this is twice the new flux minus the flux on entry,
        // not minus the stepped but unshrunk value.
        for (std::size_t k = 0; k < U.size(); ++k) out.bar[k] = (U[k] + U[k]) - old[k];
        return out;
    }

    // Adds sigma (L Phi - Phi L) to W for each member, then shrinks. The work is pointwise: no
    // entry of W depends on a neighbouring grid point.
    fields commutators(shrink norm, const std::vector<float>& Phi, std::vector<float> W, float sigma,
                       float lambda) const
    {
        const std::vector<float> old = W;
        const int imaginary = 9 * ell;
        for (int i = 0; i < N(); ++i) {
            auto Pre = [&](int a, int b) { return Phi[e(a, b) * N() + i]; };
            auto Pim = [&](int a, int b) { return Phi[(9 + e(a, b)) * N() + i]; };
            for (int m = 0; m < ell; ++m) {
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b) {
                        float& Wr = W[(9 * m + e(a, b)) * N() + i];
                        float& Wi = W[(imaginary + 9 * m + e(a, b)) * N() + i];
                        for (int k = 0; k < 3; ++k) {
                            // These eight updates are the real and imaginary parts of L Phi and
                            // then of -Phi L. Which products are fused and which are rounded first
                            // affects the last bits, so neither the grouping nor the order can be
                            // simplified freely.
                            Wr = fused(Lre(m, a, k) * sigma, Pre(k, b), Wr);
                            Wr = Wr - (Lim(m, a, k) * sigma) * Pim(k, b);
                            Wi = fused(Lre(m, a, k) * sigma, Pim(k, b), Wi);
                            Wi = fused(Lim(m, a, k) * sigma, Pre(k, b), Wi);
                            Wr = Wr - (Pre(a, k) * sigma) * Lre(m, k, b);
                            Wr = fused(Pim(a, k) * sigma, Lim(m, k, b), Wr);
                            Wi = Wi - (Pre(a, k) * sigma) * Lim(m, k, b);
                            Wi = Wi - (Pim(a, k) * sigma) * Lre(m, k, b);
                        }
                    }
                }
            }
            // The shrinkage waits until all members are updated, since under l2 the 9 ell complex
            // entries of a point share one factor. The threshold is the product, 0.5 * 0.2 = 0.1
            // in the whole-grid test.
            shrink_point(norm, W, 9 * ell, lambda * sigma, i);
        }
        fields out{W, W};
        for (std::size_t k = 0; k < W.size(); ++k) out.bar[k] = (W[k] + W[k]) - old[k];
        return out;
    }

    // Adds tau (div Ubar + S + rho1 - rho0) to Phi, where S sums Wbar L - L Wbar over the members.
    // Each entry of Phi reads only its own old value, so the in-place update doesn't depend on the
    // order of points.
    std::vector<float> potential(std::vector<float> Phi, const std::vector<float>& Ubar,
                                 const std::vector<float>& Wbar, const std::vector<float>& rho0,
                                 const std::vector<float>& rho1, float tau) const
    {
        const int imaginary = 9 * ell;
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                const int i = r + n * c;
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b) {
                        float Sr = 0.0f, Si = 0.0f;
                        for (int m = 0; m < ell; ++m) {
                            auto Wre = [&](int x, int y) { return Wbar[(9 * m + e(x, y)) * N() + i]; };
                            auto Wim = [&](int x, int y) { return Wbar[(imaginary + 9 * m + e(x, y)) * N() + i]; };
                            for (int k = 0; k < 3; ++k) {
                                Sr = (Sr - Lre(m, a, k) * Wre(k, b)) + Lim(m, a, k) * Wim(k, b);
                                Si = (Si - Lre(m, a, k) * Wim(k, b)) - Lim(m, a, k) * Wre(k, b);
                                Sr = (Sr + Wre(a, k) * Lre(m, k, b)) - Wim(a, k) * Lim(m, k, b);
                                Si = (Si + Wre(a, k) * Lim(m, k, b)) + Wim(a, k) * Lre(m, k, b);
                            }
                        }
                        for (int half = 0; half < 2; ++half) {
                            const int q = 9 * half + e(a, b);
                            const int u = 18 * half + e(a, b);
                            // The divergence takes backward differences, matching the forward ones
                            // in spatial. Starting from 0.0f turns a sum of negative zeros into
                            // +0, which a comparison of bits would notice.
                            float T = (0.0f + Ubar[u * N() + i]) + Ubar[(u + 9) * N() + i];
                            // In the first row, i - 1 would be the last row of the previous
                            // column, or lie before the plane for the first point. The missing
                            // neighbour counts as zero flux.
                            if (r > 0) T = T - Ubar[u * N() + i - 1];
                            if (c > 0) T = T - Ubar[(u + 9) * N() + i - n];
                            const float R = ((T / h + (half ? Si : Sr)) + rho1[q * N() + i]) - rho0[q * N() + i];
                            Phi[q * N() + i] = fused(R, tau, Phi[q * N() + i]);
                        }
                    }
                }
            }
        }
        return Phi;
    }
};

}  // namespace

TEST(HermflowKernels, WholeGridsMatchTheFormulas)
{
    std::mt19937 generator(31);
    // With n = 2 each point lies on an edge in both directions; n = 8 adds interior points.
    for (int n : {2, 8}) {
        for (int ell : {2, 3}) {
            reference ref;
            ref.n = n;
            ref.ell = ell;
            ref.h = 1.0f / static_cast<float>(n - 1);
            ref.L = random_field(18 * ell, generator, 1.0f);
            // The reference hides the launcher's methods of the same names, and none is virtual.
            // Calling through the base type therefore runs the device kernels, while ref runs the
            // formulas on the same n, ell, h and L.
            const launcher& kernels = ref;
            const std::size_t N = static_cast<std::size_t>(n) * n;
            const std::vector<float> Phi = random_field(18 * N, generator, 1.0f);
            const std::vector<float> U = random_field(36 * N, generator, 0.05f);
            const std::vector<float> W = random_field(18 * N * ell, generator, 0.5f);
            for (shrink norm : {shrink::l1, shrink::l2}) {
                const fields got_U = kernels.spatial(norm, Phi, U, 0.01f);
                const fields want_U = ref.spatial(norm, Phi, U, 0.01f);
                // Bitwise equality demands the same operations in the same order, so a change in
                // how a kernel rounds has to be mirrored in the reference.
                expect_bitwise_equal(got_U.flux, want_U.flux);
                expect_bitwise_equal(got_U.bar, want_U.bar);
                const fields got_W = kernels.commutators(norm, Phi, W, 0.2f, 0.5f);
                const fields want_W = ref.commutators(norm, Phi, W, 0.2f, 0.5f);
                expect_bitwise_equal(got_W.flux, want_W.flux);
                expect_bitwise_equal(got_W.bar, want_W.bar);
            }
            // The bars are drawn afresh instead of taken from the results above, so a wrong flux
            // kernel can't also upset the check of the potential.
            const std::vector<float> Ubar = random_field(36 * N, generator, 0.05f);
            const std::vector<float> Wbar = random_field(18 * N * ell, generator, 0.5f);
            const std::vector<float> rho0 = random_field(18 * N, generator, 1.0f);
            const std::vector<float> rho1 = random_field(18 * N, generator, 1.0f);
            expect_bitwise_equal(kernels.potential(Phi, Ubar, Wbar, rho0, rho1, 0.3f),
                                 ref.potential(Phi, Ubar, Wbar, rho0, rho1, 0.3f));
        }
    }
}

TEST(HermflowKernels, ComplexEntriesShrinkByTheirModulus)
{
    // One grid point, so a plane number is also an index into U. There are no neighbours, and h
    // follows 1 / (n - 1) at n = 1.
    launcher single{1, 2, INFINITY, std::vector<float>(36, 0.0f)};
    std::vector<float> U(36, 0.0f);
    U[2] = 3.0f;
    U[18 + 2] = 4.0f;  // entry 3 + 4i, direction 0
    U[5] = 1.0f;       // a real entry beside it
    const std::vector<float> none(18, 0.0f);
    // The modulus sqrt(9 + 16) equals the threshold 5 exactly, and a tie goes to zero.
    const std::vector<float> at_5 = single.spatial(shrink::l1, none, U, 5.0f).flux;
    EXPECT_EQ(at_5[2], 0.0f);
    EXPECT_EQ(at_5[20], 0.0f);
    const std::vector<float> at_2_5 = single.spatial(shrink::l1, none, U, 2.5f).flux;
    // The factor is 1 - 2.5 / 5 = 0.5, giving 1.5 + 2i. Shrinking the parts separately would give
    // 0.5 + 1.5i instead.
    EXPECT_EQ(at_2_5[2], 1.5f);
    EXPECT_EQ(at_2_5[20], 2.0f);
    EXPECT_EQ(at_2_5[5], 0.0f) << "each entry by its own modulus";
    // l2: one factor over all 36 real and imaginary parts.
    const std::vector<float> l2 = single.spatial(shrink::l2, none, std::vector<float>(36, 1.0f), 0.5f).flux;
    // The norm of 36 ones is 6, hence the division by 6.
    for (float v : l2) EXPECT_EQ(v, 1.0f * (1.0f - 0.5f / 6.0f));
}

TEST(HermflowKernels, RealAndImaginaryPartsMoveAsTheProductsSay)
{
    std::mt19937 generator(8);
    const int ell = 2;
    std::vector<float> L = random_field(18 * ell, generator, 1.0f);
    for (int k = 9 * ell; k < 18 * ell; ++k) L[k] = 0.0f;  // a real stack
    launcher kernels{2, ell, 1.0f, L};
    const std::vector<float> W = random_field(18 * 4 * ell, generator, 0.5f);
    const int half = 9 * 4 * ell;

    // Real Phi: the imaginary parts of W stay as they were (threshold 0: no shrinkage).
    std::vector<float> Phi = random_field(72, generator, 1.0f);
    for (int k = 36; k < 72; ++k) Phi[k] = 0.0f;
    const std::vector<float> real_step = kernels.commutators(shrink::l1, Phi, W, 0.3f, 0.0f).flux;
    // Each term added to an imaginary part contains the imaginary part of L or Phi, here zero, so
    // equality is exact. With threshold 0 the shrink factor is 1.
    for (int k = half; k < 2 * half; ++k) EXPECT_EQ(real_step[k], W[k]) << k;

    // Purely imaginary Phi: only the imaginary parts change.
    for (int k = 0; k < 36; ++k) {
        // The real value is copied before it is cleared; the other order would leave Phi zero and
        // the step without effect.
        Phi[36 + k] = Phi[k];
        Phi[k] = 0.0f;
    }
    const std::vector<float> imaginary_step = kernels.commutators(shrink::l1, Phi, W, 0.3f, 0.0f).flux;
    int changed = 0;
    for (int k = 0; k < half; ++k) EXPECT_EQ(imaginary_step[k], W[k]) << k;
    for (int k = half; k < 2 * half; ++k) changed += imaginary_step[k] != W[k];
    // Without this count the test would also pass if the kernel did nothing.
    EXPECT_GT(changed, 0);
}

TEST(HermflowKernels, CommutatorsAreAdjointToTheCoupling)
{
    // With Hermitian members, Re <C(Phi), V> = -Re <Phi, S(V)>, <x, y> = sum of conj(x) y.
    std::mt19937 generator(13);
    const int n = 4, N = 16, ell = 2;
    std::vector<float> L = random_field(18 * ell, generator, 1.0f);
    for (int m = 0; m < ell; ++m) {
        for (int a = 0; a < 3; ++a) {
            // A Hermitian matrix has a real diagonal. The loop below then overwrites one entry of
            // each off-diagonal pair with the conjugate of the other, for example index 7 from
            // index 5 at a = 2, b = 1.
            L[9 * ell + 9 * m + a + 3 * a] = 0.0f;
            for (int b = 0; b < a; ++b) {
                L[9 * m + b + 3 * a] = L[9 * m + a + 3 * b];
                L[9 * ell + 9 * m + b + 3 * a] = -L[9 * ell + 9 * m + a + 3 * b];
            }
        }
    }
    launcher kernels{n, ell, 1.0f, L};
    const std::vector<float> Phi = random_field(18 * N, generator, 1.0f);
    const std::vector<float> V = random_field(18 * N * ell, generator, 1.0f);
    // Starting from W = 0 with sigma = 1 and threshold 0, flux is the commutator itself; bar would
    // be twice that.
    const std::vector<float> C = kernels.commutators(shrink::l1, Phi, std::vector<float>(18 * N * ell, 0.0f), 1.0f, 0.0f).flux;
    const std::vector<float> zero(18 * N, 0.0f);
    // With Phi, Ubar and both densities zero and tau = 1, the update leaves S(V) alone.
    const std::vector<float> S = kernels.potential(zero, std::vector<float>(36 * N, 0.0f), V, zero, zero, 1.0f);
    auto real_inner = [](const std::vector<float>& x, const std::vector<float>& y) {
        const std::size_t half = x.size() / 2;
        double sum = 0;
        for (std::size_t k = 0; k < half; ++k) {
            // The sum runs in double precision, so the rounding left to tolerate comes mainly from
            // the float kernels.
            sum += std::real(std::conj(std::complex<double>(x[k], x[half + k])) * std::complex<double>(y[k], y[half + k]));
        }
        return sum;
    };
    // The identity relies on L equalling its conjugate transpose, since potential uses L without
    // conjugating it. The tolerance is relative to the size of the inner product.
    EXPECT_NEAR(real_inner(C, V), -real_inner(Phi, S), 1e-4 * std::fabs(real_inner(C, V)));
}
