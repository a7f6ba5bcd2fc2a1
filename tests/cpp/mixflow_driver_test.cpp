// mixflow's mexFunction inside the in-process host: the runtime calls in their order, the
// exchange costs in constant memory, dist, refusals and failures.
#include <cpu_runtime/testing.h>
#include <mex_host/host.h>

#include "refusals.h"
#include "driver_fixture.h"
#include "fault_sweep.h"
#include "interrupts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// Calls the linked mexFunction through the host and checks its outputs, its errors and the
// runtime's record of what it did. An arguments object owns the inputs, mixflow() makes the call,
// and values() reads back one output, numbered 0 to 3 for dist, U, W and phi. Outputs 1 to 3 can
// be appended to the inputs of another call to continue from them. The record is shared by
// successive calls, so a test that counts launches call by call resets it in between.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// The driver's constant-memory symbols, plain host memory in the CPU flavour.
extern float c_c12, c_c23, c_c13;

namespace {

namespace rt = cpu_runtime::testing;
using mex_host::array;
using mex_host::call_result;
using rt::call_kind;

// The twelve arguments of one call, each replaceable.
struct arguments {
    std::vector<array> values;

    arguments(int n, double iterations, double normType = 1, double normTypeW = 1)
    {
        // Three planes of n x n points, one after another. The sine and cosine are shifted and
        // halved so that the densities stay between 0 and 1.
        std::vector<double> r0(3 * static_cast<std::size_t>(n) * n), r1(r0.size());
        for (std::size_t p = 0; p < r0.size(); ++p) {
            r0[p] = 0.5 + 0.5 * std::sin(0.3 * static_cast<double>(p));
            r1[p] = 0.5 + 0.5 * std::cos(0.2 * static_cast<double>(p));
        }
        const std::vector<mwSize> dims = {static_cast<mwSize>(n), static_cast<mwSize>(n), 3};
        values.push_back(mex_host::make_double(dims, r0));
        values.push_back(mex_host::make_double(dims, r1));
        // The list continues at index 2: the three exchange costs at 2 to 4, the weight of the
        // exchange term in dist (0.3) at 5, iterations at 9 and the two selectors at 10 and 11.
        // The refusal test replaces inputs by these positions.
        const double scalars[] = {1.0, 2.0, 0.5, 0.3, 1e-3, 0.05, 0.5, iterations, normType, normTypeW};
        for (double v : scalars) values.push_back(mex_host::make_scalar(v));
    }

    // The pointers are borrowed from this object, which has to live until the call made with them
    // has returned.
    std::vector<const mxArray*> list() const
    {
        std::vector<const mxArray*> inputs;
        for (const array& a : values) inputs.push_back(a.get());
        return inputs;
    }
};

call_result mixflow(int nlhs, const std::vector<const mxArray*>& inputs)
{
    return mex_host::call(&mexFunction, nlhs, inputs, "mixflow");
}

class MixflowDriver : public driver_test {};

std::vector<double> values(const call_result& result, int output)
{
    return mex_host::real_values(result.outputs[output].get());
}

}  // namespace

TEST_F(MixflowDriver, RuntimeCallsComeInTheDriversOrder)
{
    const arguments args(16, 2);
    const call_result result = mixflow(4, args.list());
    ASSERT_FALSE(result.error) << result.error->message;
    const std::vector<std::string> lines = result.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "starting iteration");

    // Both vectors gain one entry per recorded call, with 0 bytes where size has no meaning, so
    // equal positions describe the same call.
    std::vector<std::string> sequence;
    std::vector<std::size_t> bytes;
    for (const rt::call_record& call : rt::calls()) {
        switch (call.kind) {
        case call_kind::malloc: sequence.push_back("malloc"); bytes.push_back(call.bytes); break;
        case call_kind::memcpy:
            sequence.push_back(call.copy_kind == cudaMemcpyHostToDevice ? "up" : "down");
            bytes.push_back(call.bytes);
            break;
        case call_kind::memcpy_to_symbol:
            sequence.push_back(call.address == &c_c12 ? "c_c12" : call.address == &c_c23 ? "c_c23" : "c_c13");
            bytes.push_back(call.bytes);
            break;
        case call_kind::launch: sequence.push_back(call.kernel_name); bytes.push_back(0); break;
        case call_kind::device_synchronize: sequence.push_back("synchronize"); bytes.push_back(0); break;
        case call_kind::free: sequence.push_back("free"); bytes.push_back(0); break;
        // An unexpected kind of call is kept under this name, so that it breaks the comparison
        // instead of passing unseen.
        default: sequence.push_back("other"); bytes.push_back(0); break;
        }
    }
    // One plane of 16 x 16 floats, 1024 bytes.
    const std::size_t S = 256 * sizeof(float);
    // Two iterations show as two rounds of three kernels, in the l1 variants because both
    // selectors default to 1. The device is synchronized before the results are copied down, and
    // each of the seven buffers is freed.
    const std::vector<std::string> expected = {
        "malloc", "malloc", "malloc", "malloc", "malloc", "malloc", "malloc",
        "up", "up", "up", "up", "up", "c_c12", "c_c23", "c_c13",
        "uUpdate_l1", "wUpdate_l1", "phiUpdate", "uUpdate_l1", "wUpdate_l1", "phiUpdate",
        "synchronize", "down", "down", "down",
        "free", "free", "free", "free", "free", "free", "free"};
    EXPECT_EQ(sequence, expected);
    // 3 * S is one value per density and point, 6 * S a flux with two components. Seven buffers
    // but five uploads: one buffer of each size is allocated without being filled from the host.
    // The 4s are the single floats of the costs.
    const std::vector<std::size_t> expected_bytes = {
        3 * S, 3 * S, 6 * S, 3 * S, 6 * S, 3 * S, 3 * S, 3 * S, 3 * S, 6 * S, 3 * S, 3 * S, 4, 4, 4,
        0, 0, 0, 0, 0, 0, 0, 6 * S, 3 * S, 3 * S, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected_bytes);
    // The three costs are exact in binary, so they can be compared without a tolerance after the
    // conversion from double.
    EXPECT_EQ(c_c12, 1.0f);
    EXPECT_EQ(c_c23, 2.0f);
    EXPECT_EQ(c_c13, 0.5f);

    EXPECT_EQ(mex_host::dimensions(result.outputs[1].get()), (std::vector<mwSize>{16, 16, 3, 2}));
    EXPECT_EQ(mex_host::dimensions(result.outputs[2].get()), (std::vector<mwSize>{16, 16, 3}));
    EXPECT_EQ(mex_host::dimensions(result.outputs[3].get()), (std::vector<mwSize>{16, 16, 3}));
}

TEST_F(MixflowDriver, DistAddsTheSpatialAndTheWeightedExchangeTerm)
{
    // Between them the pairs cover selector values 1 to 3 for the flux and 1 and 2 for the
    // exchange.
    for (const auto& norms : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 1}}) {
        const arguments args(8, 40, norms.first, norms.second);
        const call_result result = mixflow(4, args.list());
        ASSERT_FALSE(result.error);
        const std::vector<double> U = values(result, 1), W = values(result, 2);
        const std::size_t N = 64;
        // Summed in float and in a fixed order because the final comparison is exact: adding in
        // double, or in another order, could change the last bits.
        float DU = 0.0f, DW = 0.0f;
        for (std::size_t i = 0; i < N; ++i) {
            if (norms.first == 2) {
                float squares = 0.0f;
                // One root per point over all six flux values. The product of two floats is exact
                // in double, so the cast rounds it once, just as a float product would be.
                for (int k = 0; k < 6; ++k) squares = squares + static_cast<float>(U[k * N + i] * U[k * N + i]);
                DU = DU + std::sqrt(squares);
            }
            if (norms.second == 2) {
                const float a = static_cast<float>(W[i]), b = static_cast<float>(W[N + i]), c = static_cast<float>(W[2 * N + i]);
                DW = DW + std::sqrt((a * a + b * b) + c * c);
            }
        }
        if (norms.first == 1) {
            for (double u : U) DU = DU + std::fabs(static_cast<float>(u));
        }
        if (norms.first == 3) {
            for (std::size_t j = 0; j < 3 * N; ++j) {
                // Pairs the two flux components of one density at one point, which lie 3 * N = 192
                // entries apart: U[0] goes with U[192].
                const float a = static_cast<float>(U[j]), b = static_cast<float>(U[j + 3 * N]);
                DU = DU + std::sqrt(a * a + b * b);
            }
        }
        if (norms.second == 1) {
            for (double w : W) DW = DW + std::fabs(static_cast<float>(w));
        }
        // With a zero exchange sum the next check would hold for whatever weight was applied.
        EXPECT_GT(DW, 0.0f);
        EXPECT_EQ(values(result, 0)[0], DU + 0.3f * DW) << norms.first << "," << norms.second;
    }
}

TEST_F(MixflowDriver, RefusalsAndAssertions)
{
    const arguments good(8, 1);
    const std::string outputs = "output should be dist or [dist U W phi]";
    const array flat = mex_host::make_double({8, 8});
    const array other = mex_host::make_double({8, 8, 2});
    // The right shape but the wrong class, so only the class can be the reason for a refusal.
    const array single = mex_host::make_of_class(mxSINGLE_CLASS, {1, 1});
    const std::vector<const mxArray*> too_few = without_last(good.list());
    // Each row spoils one thing in an otherwise good call, so its message can come from that
    // alone.
    const std::vector<refusal> refusals = {
        {too_few, 1, "wrong number of inputs."},
        {good.list(), 0, outputs},
        {good.list(), 3, outputs},
        {replaced(good.list(), 0, flat.get()), 1, "rho0 must be a real n x n x 3 double array."},
        {replaced(good.list(), 1, other.get()), 1, "rho1 must be a real double array of the size of rho0."},
        {replaced(good.list(), 4, single.get()), 1, "c_c13 must be a real double scalar."},
        {replaced(good.list(), 11, single.get()), 1, "normTypeW must be a real double scalar."},
    };
    expect_refusals(mixflow, refusals);
    const arguments three(3, 1);
    EXPECT_EQ(mixflow(1, three.list()).error->message, "n has to be a power of 2");
    // The refusal has to come before the driver touches the runtime.
    EXPECT_TRUE(rt::calls().empty());

    // The selectors are checked where they are first used.
    struct assertion {
        double iterations, normType, normTypeW;
        int launches;
    };
    // With iterations, a bad normType stops the call before any launch, while a bad normTypeW is
    // met only after the first flux update, hence one launch. Without iterations neither is met
    // until dist is computed, so nothing is launched.
    const assertion assertions[] = {{2, 4, 1, 0}, {2, 1, 3, 1}, {0, 4, 1, 0}, {0, 1, 3, 0}};
    for (const assertion& a : assertions) {
        // Launches are counted per case, so the record must not carry over.
        rt::reset();
        const arguments args(8, a.iterations, a.normType, a.normTypeW);
        const call_result result = mixflow(1, args.list());
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->assertion);
        EXPECT_EQ(result.error->condition, "false");
        int launches = 0;
        for (const rt::call_record& call : rt::calls()) launches += call.kind == call_kind::launch;
        EXPECT_EQ(launches, a.launches);
        EXPECT_EQ(result.lines().size(), a.iterations > 0 ? 1u : 3u) << "timing lines only after the loop";
    }
}

TEST_F(MixflowDriver, EveryFailingRuntimeCallReportsAndReleasesEverything)
{
    const arguments args(8, 2);
    // The lower bound keeps the test from passing on a sweep that stopped early; a call with two
    // iterations and four outputs makes 32 runtime calls in the order test.
    EXPECT_GE(sweep_faults([&] { return mixflow(4, args.list()); }, "mixflow"), 20);
}

TEST_F(MixflowDriver, NoIterationsGiveZeros)
{
    const arguments args(4, 0);
    const call_result result = mixflow(4, args.list());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(values(result, 0)[0], 0.0);
    // 4 x 4 points times three densities times two components are 96 values; W and phi have 48
    // each.
    EXPECT_EQ(values(result, 1), std::vector<double>(96, 0.0));
    EXPECT_EQ(values(result, 2), std::vector<double>(48, 0.0));
    EXPECT_EQ(values(result, 3), std::vector<double>(48, 0.0));
}

TEST_F(MixflowDriver, AnInterruptEndsTheCallBetweenIterations)
{
    // Five iterations leave room for the latest interrupt the helper tries, at the 4th poll, after
    // three whole iterations.
    const arguments args(8, 5);
    expect_interrupts_between_iterations([&] { return mixflow(1, args.list()); }, "mixflow");
}

// A call that continues from the fields of an earlier one runs on as one call of both their
// iterations would; from the grid of half the side the fields come prolonged so that every
// coarse cell keeps its balance: the divergences of its four fine cells add up to its own, and
// so do their exchanges.
TEST_F(MixflowDriver, ContinuingFromAnEarlierCallIsOneLongerCall)
{
    const arguments longer(16, 40), first(16, 25), rest(16, 15);
    const call_result whole = mixflow(4, longer.list());
    const call_result begun = mixflow(4, first.list());
    ASSERT_FALSE(whole.error);
    ASSERT_FALSE(begun.error);
    std::vector<const mxArray*> continued = rest.list();
    // U, W and phi follow the twelve usual inputs, making fifteen; dist is not passed on. The
    // pointers belong to begun, which must stay alive.
    for (int k = 1; k <= 3; ++k) continued.push_back(begun.outputs[k].get());
    const call_result ended = mixflow(4, continued);
    ASSERT_FALSE(ended.error) << ended.error->message;
    EXPECT_GT(values(whole, 0)[0], 0.0);
    // No tolerance: the fields pass through double arrays, which hold each float exactly, so 25 +
    // 15 iterations must match 40 to the last bit.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(values(ended, k), values(whole, k)) << "output " << k;

    // The 8 x 8 fields of the same densities, onto the 16 x 16 grid, with no iteration.
    const arguments coarse_args(8, 25), none(16, 0);
    const call_result coarse = mixflow(4, coarse_args.list());
    ASSERT_FALSE(coarse.error);
    std::vector<const mxArray*> prolonging = none.list();
    for (int k = 1; k <= 3; ++k) prolonging.push_back(coarse.outputs[k].get());
    const call_result fine = mixflow(4, prolonging);
    ASSERT_FALSE(fine.error) << fine.error->message;
    const int n = 16, nc = 8, N = n * n, Nc = nc * nc;
    // The spacings are 1/15 and 1/7, so h is not H / 2, and each divergence has to be divided by
    // the spacing of its own grid.
    const double h = static_cast<float>(1.0 / (n - 1)), H = static_cast<float>(1.0 / (nc - 1));
    const std::vector<double> Uc = values(coarse, 1), Wc = values(coarse, 2), U = values(fine, 1), W = values(fine, 2);
    // Backward differences, with a neighbour outside the grid counting as zero. Planes 0 to 2 hold
    // the first flux component and 3 to 5 the second. For side 8, s = 1, i = 2, j = 3, p is 26,
    // and the differences are flux[90] - flux[89] and flux[282] - flux[274].
    const auto divergence = [](const std::vector<double>& flux, int side, int s, int i, int j, double spacing) {
        const int M = side * side, p = i + side * j;
        const double west = i > 0 ? flux[s * M + p - 1] : 0.0;
        const double south = j > 0 ? flux[(3 + s) * M + p - side] : 0.0;
        return ((flux[s * M + p] - west) + (flux[(3 + s) * M + p] - south)) / spacing;
    };
    for (int s = 0; s < 3; ++s) {
        for (int J = 0; J < nc; ++J) {
            for (int I = 0; I < nc; ++I) {
                double spread = 0.0, exchanged = 0.0;
                for (int j = 2 * J; j < 2 * J + 2; ++j) {
                    for (int i = 2 * I; i < 2 * I + 2; ++i) {
                        // Fluxes between the four fine cells enter once with each sign and cancel,
                        // so the sum depends only on what crosses the coarse cell's border.
                        spread += divergence(U, n, s, i, j, h);
                        exchanged += W[s * N + i + n * j];
                    }
                }
                const double own = divergence(Uc, nc, s, I, J, H);
                // The tolerance grows with the divergence, and the added 1 keeps it from vanishing
                // where the coarse value is near zero.
                EXPECT_NEAR(spread, own, 1e-5 * (1.0 + std::fabs(own))) << s << ": " << I << ", " << J;
                EXPECT_NEAR(exchanged, Wc[s * Nc + I + nc * J], 1e-6) << s << ": " << I << ", " << J;
            }
        }
    }
    // Fourteen inputs: the three earlier fields are taken together or not at all.
    EXPECT_EQ(mixflow(4, std::vector<const mxArray*>(prolonging.begin(), prolonging.end() - 1)).error->message,
              "wrong number of inputs.");
}
