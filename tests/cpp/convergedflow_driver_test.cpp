// convergedflow's mexFunction inside the in-process host: the bracket it returns is what its
// flux and potential prove (a flux that balances the densities, a potential of slope at most 1),
// with either potential step, the distance scales with the mass, and what it refuses.
#include <mex_host/host.h>

#include "driver_fixture.h"
#include "refusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

// Drives mexFunction through the in-process host and recomputes from its outputs what the solver
// claims. A problem builds the two densities and the argument arrays, its list() lends them as raw
// pointers, and convergedflow() makes the call and returns either outputs or an error. Outputs are
// read by position, in the order dist, bounds, iterations, seconds, certified, U, Phi, so a test
// must check the error and request enough outputs before indexing them. The arrays have to outlive
// the call that borrows them.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using mex_host::array;
using mex_host::call_result;

call_result convergedflow(int nlhs, const std::vector<const mxArray*>& inputs)
{
    return mex_host::call(&mexFunction, nlhs, inputs, "convergedflow");
}

// Two bumps of unit mass, or two fields of independent noise.
std::vector<double> density(int n, bool noise, int which)
{
    std::vector<double> rho(static_cast<std::size_t>(n) * n);
    // Fixed seeds, 11 and 12, make the two noise fields differ from each other.
    std::mt19937 generator(11 + which);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    double total = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // Grid coordinates run from 0 to 1, so n must be at least 2. The bumps are centred at
            // (0.3, 0.3) and (0.7, 0.6).
            const double x = i / (n - 1.0) - (which == 0 ? 0.3 : 0.7);
            const double y = j / (n - 1.0) - (which == 0 ? 0.3 : 0.6);
            // Column-major, i running fastest, as in MATLAB: for n = 32, i = 1 and j = 2 give
            // index 65.
            double& value = rho[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j];
            value = noise ? uniform(generator) : std::exp(-(x * x + y * y) / 0.01);
            total += value;
        }
    }
    // Both fields must end with the same total, since the solver refuses densities whose totals
    // differ.
    for (double& value : rho) value /= total;
    return rho;
}

// Owns the input arrays and keeps the scaled densities beside them, so that a test can check the
// flux against the very values passed in.
struct problem {
    int n;
    std::vector<double> rho0, rho1;
    array a, b, tol, norm, cap;

    problem(int size, bool noise, int normType, double scale = 1.0, double tolerance = 1e-3, double most = 1e5)
        : n(size), rho0(density(size, noise, 0)), rho1(density(size, noise, 1))
    {
        // Scaling follows the division by the total in density(), so a scale of 0 gives all-zero
        // fields without dividing by zero.
        for (double& value : rho0) value *= scale;
        for (double& value : rho1) value *= scale;
        const std::vector<mwSize> dims = {static_cast<mwSize>(n), static_cast<mwSize>(n)};
        a = mex_host::make_double(dims, rho0);
        b = mex_host::make_double(dims, rho1);
        tol = mex_host::make_scalar(tolerance);
        norm = mex_host::make_scalar(normType);
        cap = mex_host::make_scalar(most);
    }

    // The order is the solver's argument order; the refusal test replaces entries by these
    // indices, 0 for rho0 up to 4 for maxIter.
    std::vector<const mxArray*> list() const { return {a.get(), b.get(), tol.get(), norm.get(), cap.get()}; }
    // With the potential step chosen.
    std::vector<const mxArray*> list(const array& step) const
    {
        std::vector<const mxArray*> inputs = list();
        inputs.push_back(step.get());
        return inputs;
    }
};

// The cost of moving along (x, y): for (3, 4) it is 7 with norm 1 and 5 with norm 2.
double ground(int normType, double x, double y)
{
    return normType == 1 ? std::fabs(x) + std::fabs(y) : std::hypot(x, y);
}

// The norm dual to ground(): for (3, 4) it is 4 with norm 1 and 5 with norm 2. A potential whose
// slope is at most 1 in this norm cannot earn more than a balancing flux costs, which is why the
// two bound the distance from either side.
double dual(int normType, double x, double y)
{
    return normType == 1 ? std::max(std::fabs(x), std::fabs(y)) : std::hypot(x, y);
}

class ConvergedflowDriver : public driver_test {};

}  // namespace

TEST_F(ConvergedflowDriver, TheBracketIsWhatTheFluxAndPotentialProve)
{
    const array plain_step = mex_host::make_scalar(1.0);
    for (const bool noise : {false, true}) {
        for (const int normType : {1, 2}) {
            std::vector<double> preconditioned_levels;
            // The preconditioned run goes first, because the plain run compares its iteration
            // counts with the stored ones.
            for (const bool preconditioned : {true, false}) {
                const problem p(32, noise, normType);
                const call_result result = convergedflow(7, preconditioned ? p.list() : p.list(plain_step));
                ASSERT_FALSE(result.error) << result.error->message;
                const double dist = mex_host::real_values(result.outputs[0].get())[0];
                const std::vector<double> bounds = mex_host::real_values(result.outputs[1].get());
                const std::vector<double> levels = mex_host::real_values(result.outputs[2].get());
                const std::vector<double> U = mex_host::real_values(result.outputs[5].get());
                const std::vector<double> Phi = mex_host::real_values(result.outputs[6].get());
                SCOPED_TRACE(std::string(noise ? "noise" : "bumps") + ", norm " + std::to_string(normType) +
                             (preconditioned ? ", preconditioned step" : ", plain step"));
                EXPECT_EQ(mex_host::real_values(result.outputs[4].get())[0], 1.0);
                EXPECT_EQ(levels.size(), 2u);  // 16 x 16, then 32 x 32
                // The steps take their own paths.
                if (preconditioned) preconditioned_levels = levels;
                if (!preconditioned) EXPECT_NE(levels, preconditioned_levels);
                ASSERT_EQ(bounds.size(), 2u);
                EXPECT_GT(bounds[0], 0.0);
                // The factor repeats the default tolerance of problem: a lower bound of 0.5 allows
                // an upper bound of at most 0.5005.
                EXPECT_LE(bounds[1] - bounds[0], 1e-3 * bounds[0]);
                EXPECT_EQ(dist, 0.5 * (bounds[0] + bounds[1]));

                // The flux balances rho0 - rho1 (with the solver's float h) and costs the upper bound;
                // the potential's slope is at most 1 and it earns the lower bound.
                const int n = p.n;
                const std::size_t N = static_cast<std::size_t>(n) * n;
                // Rounded to float and widened again: with 1/31 in double, every divergence would
                // be off by a relative error that counts against the tight imbalance limit below.
                const double h = static_cast<float>(1.0 / (n - 1));
                double cost = 0.0, earned = 0.0, steepest = 0.0, imbalance = 0.0;
                for (int j = 0; j < n; ++j) {
                    for (int i = 0; i < n; ++i) {
                        const std::size_t q = static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * j;
                        // U holds two n by n planes, along i and then along j. The entry at q is
                        // the flow leaving q towards its next neighbour, so the inflow is the
                        // previous neighbour's entry, and nothing enters at the first row or
                        // column.
                        const double west = i > 0 ? U[q - 1] : 0.0;
                        const double south = j > 0 ? U[N + q - n] : 0.0;
                        const double divergence = ((U[q] - west) + (U[N + q] - south)) / h;
                        imbalance += std::fabs(divergence - (p.rho0[q] - p.rho1[q]));
                        cost += ground(normType, U[q], U[N + q]);
                        // The sign is opposite to that of the divergence, so Phi rises along the
                        // flow and a good potential earns a positive amount.
                        earned += Phi[q] * (p.rho1[q] - p.rho0[q]);
                        // Forward differences here match the backward ones in the divergence, so
                        // summing by parts turns earned into the sum of flux times slope.
                        const double along_i = i < n - 1 ? (Phi[q + 1] - Phi[q]) / h : 0.0;
                        const double along_j = j < n - 1 ? (Phi[q + n] - Phi[q]) / h : 0.0;
                        steepest = std::max(steepest, dual(normType, along_i, along_j));
                    }
                    // No flow may leave the grid through its last i or last j. The second check
                    // uses j as the index along i.
                    EXPECT_EQ(U[static_cast<std::size_t>(n - 1) + static_cast<std::size_t>(n) * j], 0.0);
                    EXPECT_EQ(U[N + static_cast<std::size_t>(j) + static_cast<std::size_t>(n) * (n - 1)], 0.0);
                }
                // What the densities' rounding to float leaves, of a unit mass.
                EXPECT_LT(imbalance, 2e-7);
                EXPECT_NEAR(cost, bounds[1], 1e-9 * cost);
                EXPECT_LE(steepest, 1.0 + 1e-6);
                EXPECT_NEAR(earned, bounds[0], 1e-6 * bounds[0]);
            }
        }
    }
}

TEST_F(ConvergedflowDriver, TheDistanceScalesWithTheMassAndZeroMassCostsNothing)
{
    const problem unit(32, false, 1);
    const problem heavier(32, false, 1, 3.0);
    const call_result one = convergedflow(2, unit.list());
    const call_result three = convergedflow(2, heavier.list());
    ASSERT_FALSE(one.error);
    ASSERT_FALSE(three.error);
    const std::vector<double> b1 = mex_host::real_values(one.outputs[1].get());
    const std::vector<double> b3 = mex_host::real_values(three.outputs[1].get());
    EXPECT_NEAR(b3[0], 3 * b1[0], 1e-6 * b3[0]);
    EXPECT_NEAR(b3[1], 3 * b1[1], 1e-6 * b3[1]);

    // With no mass the distance must be exactly zero, and still certified.
    const problem nothing(8, false, 2, 0.0);
    const call_result zero = convergedflow(5, nothing.list());
    ASSERT_FALSE(zero.error) << zero.error->message;
    EXPECT_EQ(mex_host::real_values(zero.outputs[0].get())[0], 0.0);
    EXPECT_EQ(mex_host::real_values(zero.outputs[4].get())[0], 1.0);
}

TEST_F(ConvergedflowDriver, ALevelEndsAtItsIterationCapUncertified)
{
    // Ten iterations per level are meant to be too few for a relative gap of 1e-6 on noise.
    const problem p(64, true, 1, 1.0, 1e-6, 10);
    const call_result result = convergedflow(5, p.list());
    ASSERT_FALSE(result.error) << result.error->message;
    const std::vector<double> bounds = mex_host::real_values(result.outputs[1].get());
    // Even without a certificate the bounds must stay in order.
    EXPECT_LE(bounds[0], bounds[1]);
    EXPECT_EQ(mex_host::real_values(result.outputs[4].get())[0], 0.0);
    // The cap holds for each level by itself, not for their sum.
    for (double iterations : mex_host::real_values(result.outputs[2].get())) EXPECT_LE(iterations, 10.0);
}

TEST_F(ConvergedflowDriver, RefusalsNameTheirCause)
{
    const problem good(8, false, 1);
    const std::vector<mwSize> dims = {8, 8};
    std::vector<double> with_nan = good.rho0, negative = good.rho0, heavier = good.rho1;
    with_nan[5] = std::numeric_limits<double>::quiet_NaN();
    negative[5] = -negative[5];
    // Negating entry 5 lowers the total by twice its value; adding that to entry 6 restores it, so
    // the sign is the only thing wrong and the check on totals cannot answer instead.
    negative[6] += 2 * good.rho0[5];
    for (double& value : heavier) value *= 1.01;
    const array nan_density = mex_host::make_double(dims, with_nan);
    const array negative_density = mex_host::make_double(dims, negative);
    const array heavier_density = mex_host::make_double(dims, heavier);
    const array zero = mex_host::make_scalar(0.0);
    const array three = mex_host::make_scalar(3.0);
    // The stepType of 3 is invalid too, so the expected message also shows that the number of
    // inputs is checked first.
    std::vector<const mxArray*> with_seven_inputs = good.list(three);
    with_seven_inputs.push_back(three.get());
    // Each row holds the inputs, the number of outputs requested and the expected message. The
    // inputs are borrowed pointers, so the arrays above must live until the calls are made.
    const std::vector<refusal> refusals = {
        {replaced(good.list(), 0, nan_density.get()), 1, "rho0 and rho1 must be finite"},
        {replaced(good.list(), 0, negative_density.get()), 1, "rho0 and rho1 must be non-negative"},
        {replaced(good.list(), 1, heavier_density.get()), 1,
         "the totals of rho0 and rho1 differ: 1 against 1.01"},
        {replaced(good.list(), 2, zero.get()), 1, "tol must be a positive number"},
        {replaced(good.list(), 3, three.get()), 1, "normType must be 1 or 2"},
        {replaced(good.list(), 4, zero.get()), 1, "maxIter must be at least 1"},
        {good.list(three), 1, "stepType must be 1 or 2"},
        {without_last(good.list()), 1, "wrong number of inputs."},
        {with_seven_inputs, 1, "wrong number of inputs."},
        {good.list(), 8, "output should be up to [dist bounds iterations seconds certified U Phi]"},
    };
    expect_refusals(convergedflow, refusals);
}
