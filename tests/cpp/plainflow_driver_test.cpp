// plainflow's mexFunction inside the in-process host: messages, runtime calls, outputs,
// refusals and failures.
#include <cpu_runtime/testing.h>
#include <mex_host/host.h>

#include "refusals.h"
#include "driver_fixture.h"
#include "fault_sweep.h"
#include "interrupts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <memory>
#include <string>
#include <vector>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

namespace rt = cpu_runtime::testing;
using mex_host::array;
using mex_host::call_result;
using rt::call_kind;

// The six arguments of one call, each replaceable.
struct arguments {
    array rho0, rho1, mu, tau, maxIter, normType;

    arguments(int n, double iterations, double norm, double mu_value = 0.05, double tau_value = 0.05)
    {
        std::vector<double> r0(static_cast<std::size_t>(n) * n), r1(r0.size());
        for (std::size_t p = 0; p < r0.size(); ++p) {
            r0[p] = p % 3 == 0 ? 1.0 : 0.0;
            r1[p] = p % 5 == 1 ? 0.6 : 0.0;
        }
        const std::vector<mwSize> dims = {static_cast<mwSize>(n), static_cast<mwSize>(n)};
        rho0 = mex_host::make_double(dims, r0);
        rho1 = mex_host::make_double(dims, r1);
        mu = mex_host::make_scalar(mu_value);
        tau = mex_host::make_scalar(tau_value);
        maxIter = mex_host::make_scalar(iterations);
        normType = mex_host::make_scalar(norm);
    }

    std::vector<const mxArray*> list() const
    {
        return {rho0.get(), rho1.get(), mu.get(), tau.get(), maxIter.get(), normType.get()};
    }
};

call_result plainflow(int nlhs, const std::vector<const mxArray*>& inputs)
{
    return mex_host::call(&mexFunction, nlhs, inputs, "plainflow");
}

const std::vector<std::string> normal_messages = {
    "Allocating GPU memory", "copying memory from host to GPU", "starting iteration",
    "Total runtime is *", "This is *", "freeing CUDA resources", "freeing host resources"};

void expect_messages(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    ASSERT_EQ(lines.size(), expected.size()) << "console: " << ::testing::PrintToString(lines);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& want = expected[k];
        if (!want.empty() && want.back() == '*') {
            EXPECT_EQ(lines[k].rfind(want.substr(0, want.size() - 1), 0), 0u) << lines[k];
        } else {
            EXPECT_EQ(lines[k], want);
        }
    }
}

class PlainflowDriver : public driver_test {};

double sum_of_magnitudes(const std::vector<double>& values)
{
    float sum = 0.0f;
    for (double v : values) sum = sum + std::fabs(static_cast<float>(v));
    return sum;
}

}  // namespace

TEST_F(PlainflowDriver, ACallPrintsItsProgressAndReturnsTheDistance)
{
    const arguments args(8, 30, 1);
    const call_result one = plainflow(1, args.list());
    ASSERT_FALSE(one.error) << one.error->message;
    expect_messages(one.lines(), normal_messages);
    EXPECT_TRUE(one.console_restored);
    ASSERT_EQ(one.outputs.size(), 1u);
    EXPECT_EQ(mex_host::dimensions(one.outputs[0].get()), (std::vector<mwSize>{1, 1}));

    const call_result three = plainflow(3, args.list());
    ASSERT_FALSE(three.error);
    const double dist = mex_host::real_values(three.outputs[0].get())[0];
    EXPECT_EQ(dist, mex_host::real_values(one.outputs[0].get())[0]);
    EXPECT_GT(dist, 0.0);
    EXPECT_EQ(mex_host::dimensions(three.outputs[1].get()), (std::vector<mwSize>{8, 8, 2}));
    EXPECT_EQ(mex_host::dimensions(three.outputs[2].get()), (std::vector<mwSize>{8, 8}));
    EXPECT_EQ(dist, sum_of_magnitudes(mex_host::real_values(three.outputs[1].get())));
}

TEST_F(PlainflowDriver, TheL2DistanceSumsTheLengthsOfTheFlux)
{
    const arguments args(4, 20, 2);
    const call_result result = plainflow(3, args.list());
    ASSERT_FALSE(result.error);
    const std::vector<double> U = mex_host::real_values(result.outputs[1].get());
    float expected = 0.0f;
    for (std::size_t p = 0; p < 16; ++p) {
        const float a = static_cast<float>(U[p]);
        const float b = static_cast<float>(U[16 + p]);
        expected = expected + std::sqrt((0.0f + a * a) + b * b);
    }
    EXPECT_GT(expected, 0.0f);
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get())[0], expected);

    // A selector is truncated: 2.9 is 2.
    const arguments truncated(4, 20, 2.9);
    EXPECT_EQ(mex_host::real_values(plainflow(1, truncated.list()).outputs[0].get())[0], expected);
}

TEST_F(PlainflowDriver, RuntimeCallsComeInTheDriversOrder)
{
    const int n = 16;
    const std::size_t N = 256;
    const arguments args(n, 3, 1);
    ASSERT_FALSE(plainflow(1, args.list()).error);
    const std::vector<rt::call_record> calls = rt::calls();

    std::vector<const rt::call_record*> mallocs, copies, launches, frees, synchronisations;
    for (const rt::call_record& call : calls) {
        if (call.kind == call_kind::device_synchronize) synchronisations.push_back(&call);
        if (call.kind == call_kind::malloc) mallocs.push_back(&call);
        if (call.kind == call_kind::memcpy) copies.push_back(&call);
        if (call.kind == call_kind::launch) launches.push_back(&call);
        if (call.kind == call_kind::free) frees.push_back(&call);
    }
    // rho0, rho1, m, mbar, Phi.
    const std::size_t floats[] = {N, N, 2 * N, 2 * N, N};
    ASSERT_EQ(mallocs.size(), 5u);
    for (int b = 0; b < 5; ++b) EXPECT_EQ(mallocs[b]->bytes, floats[b] * sizeof(float));
    const void* const rho0 = mallocs[0]->address;
    const void* const rho1 = mallocs[1]->address;
    const void* const m = mallocs[2]->address;
    const void* const Phi = mallocs[4]->address;

    struct copy {
        const void* device;
        std::size_t floats;
        cudaMemcpyKind kind;
    };
    const copy expected_copies[] = {{m, 2 * N, cudaMemcpyHostToDevice},
                                    {Phi, N, cudaMemcpyHostToDevice},
                                    {rho0, N, cudaMemcpyHostToDevice},
                                    {rho1, N, cudaMemcpyHostToDevice},
                                    {m, 2 * N, cudaMemcpyDeviceToHost},
                                    {Phi, N, cudaMemcpyDeviceToHost}};
    ASSERT_EQ(copies.size(), 6u);
    for (int c = 0; c < 6; ++c) {
        const copy& want = expected_copies[c];
        EXPECT_EQ(copies[c]->copy_kind, want.kind);
        EXPECT_EQ(copies[c]->bytes, want.floats * sizeof(float)) << "copy " << c;
        const void* device = want.kind == cudaMemcpyHostToDevice ? copies[c]->address : copies[c]->source;
        EXPECT_EQ(device, want.device) << "copy " << c;
    }

    ASSERT_EQ(launches.size(), 6u);
    for (std::size_t k = 0; k < launches.size(); ++k) {
        EXPECT_STREQ(launches[k]->kernel_name, k % 2 == 0 ? "mUpdate_l1" : "PhiUpdate");
        EXPECT_EQ(launches[k]->grid.x, 2u);
        EXPECT_EQ(launches[k]->block.x, 128u);
        EXPECT_EQ(launches[k]->stream, nullptr);
    }
    EXPECT_LT(copies[3], launches[0]);
    // The timing report waits for the device's work, not only for the launches to be queued.
    ASSERT_EQ(synchronisations.size(), 1u);
    EXPECT_LT(launches[5], synchronisations[0]);
    EXPECT_LT(synchronisations[0], copies[4]);

    ASSERT_EQ(frees.size(), 5u);
    for (int b = 0; b < 5; ++b) EXPECT_EQ(frees[b]->address, mallocs[b]->address);
    EXPECT_LT(copies[5], frees[0]);
}

TEST_F(PlainflowDriver, RefusalsNameTheirCause)
{
    const arguments good(4, 1, 1);
    const array single = mex_host::make_of_class(mxSINGLE_CLASS, {4, 4});
    const array wide = mex_host::make_double({4, 5});
    const array small = mex_host::make_double({2, 2});
    const array complex = mex_host::make_complex({1, 1}, {1}, {1});
    const array empty = mex_host::make_double({0, 0});
    const array logical = mex_host::make_logical_scalar(true);
    const array infinite = mex_host::make_scalar(INFINITY);
    const array not_a_number = mex_host::make_scalar(NAN);

    const std::vector<const mxArray*> too_few = without_last(good.list());
    std::vector<const mxArray*> too_many = good.list();
    too_many.push_back(good.mu.get());
    const std::string outputs = "output should be dist or [dist U Phi]";
    const std::vector<refusal> refusals = {
        {{}, 1, "wrong number of inputs."},
        {too_few, 1, "wrong number of inputs."},
        {too_many, 3, "wrong number of inputs."},
        {too_few, 2, "wrong number of inputs."},
        {good.list(), 0, outputs},
        {good.list(), 2, outputs},
        {good.list(), 4, outputs},
        {replaced(good.list(), 0, single.get()), 1, "rho0 must be a real n x n double matrix."},
        {replaced(good.list(), 0, wide.get()), 1, "rho0 must be a real n x n double matrix."},
        {replaced(good.list(), 1, small.get()), 1, "rho1 must be a real double array of the size of rho0."},
        {replaced(good.list(), 2, complex.get()), 1, "mu must be a real double scalar."},
        {replaced(good.list(), 3, empty.get()), 1, "tau must be a real double scalar."},
        {replaced(good.list(), 4, logical.get()), 1, "maxIter must be a real double scalar."},
        {replaced(good.list(), 5, single.get()), 1, "normType must be a real double scalar."},
        {replaced(good.list(), 4, infinite.get()), 1,
         "maxIter must be finite and within the int range (-2147483648 to 2147483647 after truncation)."},
        {replaced(good.list(), 5, not_a_number.get()), 3,
         "normType must be finite and within the int range (-2147483648 to 2147483647 after truncation)."},
    };
    expect_refusals(plainflow, refusals);
    EXPECT_TRUE(rt::calls().empty()) << "refused calls touched the runtime";
}

TEST_F(PlainflowDriver, GridSizesOtherThanPowersOfTwoAreRefused)
{
    for (int n : {3, 0}) {
        const arguments args(n, 1, 1);
        const call_result result = plainflow(1, args.list());
        ASSERT_TRUE(result.error) << n;
        EXPECT_EQ(result.error->message, "n has to be a power of 2");
    }
    EXPECT_TRUE(rt::calls().empty());
}

TEST_F(PlainflowDriver, AnUnknownNormFailsTheAssertionWhereItIsFirstUsed)
{
    const arguments iterating(4, 2, 3);
    const call_result first_iteration = plainflow(1, iterating.list());
    expect_messages(first_iteration.lines(),
                    {"Allocating GPU memory", "copying memory from host to GPU", "starting iteration"});
    ASSERT_TRUE(first_iteration.error);
    EXPECT_TRUE(first_iteration.error->assertion);
    EXPECT_EQ(first_iteration.error->condition, "false");

    const arguments idle(4, 0, 3);
    const call_result at_distance = plainflow(3, idle.list());
    expect_messages(at_distance.lines(), {"Allocating GPU memory", "copying memory from host to GPU",
                                          "starting iteration", "Total runtime is *", "This is *"});
    ASSERT_TRUE(at_distance.error);
    EXPECT_TRUE(at_distance.error->assertion);
    EXPECT_EQ(at_distance.outputs[0], nullptr);
}

TEST_F(PlainflowDriver, EveryFailingRuntimeCallReportsAndReleasesEverything)
{
    const arguments args(8, 2, 2);
    EXPECT_GE(sweep_faults([&] { return plainflow(3, args.list()); }, "plainflow"), 15);
}

TEST_F(PlainflowDriver, NoIterationsGiveZeroFieldsAndDistance)
{
    const arguments args(4, 0, 1);
    const call_result result = plainflow(3, args.list());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get())[0], 0.0);
    EXPECT_EQ(mex_host::real_values(result.outputs[1].get()), std::vector<double>(32, 0.0));
    EXPECT_EQ(mex_host::real_values(result.outputs[2].get()), std::vector<double>(16, 0.0));
    EXPECT_TRUE(std::regex_match(result.lines()[4], std::regex("This is (-?nan|inf)ms per iteration")));
}

TEST_F(PlainflowDriver, ASinglePointAccumulatesTheDensityDifference)
{
    arguments args(1, 4, 2, 0.1, 0.5);
    args.rho0 = mex_host::make_scalar(0.75);
    args.rho1 = mex_host::make_scalar(0.25);
    const call_result result = plainflow(3, args.list());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get())[0], 0.0);
    EXPECT_EQ(mex_host::real_values(result.outputs[2].get())[0], 4 * (0.5 * (0.25 - 0.75)));
}

TEST_F(PlainflowDriver, EqualDensitiesStayAtRest)
{
    arguments args(8, 10, 1);
    args.rho1 = mex_host::make_double({8, 8}, mex_host::real_values(args.rho0.get()));
    const call_result result = plainflow(3, args.list());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get())[0], 0.0);
    EXPECT_EQ(mex_host::real_values(result.outputs[1].get()), std::vector<double>(128, 0.0));
    EXPECT_EQ(mex_host::real_values(result.outputs[2].get()), std::vector<double>(64, 0.0));
}

TEST_F(PlainflowDriver, CallsWorkAgainAfterTheModuleIsUnloaded)
{
    const arguments args(64, 3, 1);
    const double before = mex_host::real_values(plainflow(1, args.list()).outputs[0].get())[0];
    mex_host::unload();
    const call_result again = plainflow(1, args.list());
    ASSERT_FALSE(again.error);
    EXPECT_EQ(mex_host::real_values(again.outputs[0].get())[0], before);
}

TEST_F(PlainflowDriver, AnInterruptEndsTheCallBetweenIterations)
{
    const arguments args(8, 5, 1);
    expect_interrupts_between_iterations([&] { return plainflow(1, args.list()); }, "plainflow");
}

// A call that continues from the fields of an earlier one runs on as one call of both their
// iterations would.
TEST_F(PlainflowDriver, ContinuingFromAnEarlierCallIsOneLongerCall)
{
    for (double norm : {1.0, 2.0}) {
        const arguments longer(16, 50, norm, 0.005, 0.05);
        const arguments first(16, 30, norm, 0.005, 0.05);
        const arguments rest(16, 20, norm, 0.005, 0.05);
        const call_result whole = plainflow(3, longer.list());
        const call_result begun = plainflow(3, first.list());
        ASSERT_FALSE(whole.error);
        ASSERT_FALSE(begun.error);
        std::vector<const mxArray*> continued = rest.list();
        continued.push_back(begun.outputs[1].get());
        continued.push_back(begun.outputs[2].get());
        const call_result ended = plainflow(3, continued);
        ASSERT_FALSE(ended.error) << ended.error->message;
        EXPECT_GT(mex_host::real_values(whole.outputs[0].get())[0], 0.0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(mex_host::real_values(ended.outputs[k].get()), mex_host::real_values(whole.outputs[k].get()))
                << "output " << k << ", norm " << norm;
        }
    }
}

// Fields of the grid of half the side come prolonged: the potential bilinear between the
// coarse cells' values (3/4 of the covering cell, 1/4 of the nearest other, the border cell
// beyond the border) times 2h/H, the flux per edge times h/H, half of a coarse edge on the two
// fine edges that lie on it, a quarter of the two coarse edges around a fine edge inside a
// coarse cell.
TEST_F(PlainflowDriver, FieldsOfTheGridOfHalfTheSideAreProlonged)
{
    const int n = 8, nc = 4;
    std::vector<double> coarse_flux(2 * nc * nc, 0.0), coarse_potential(nc * nc);
    for (int q = 0; q < nc * nc; ++q) {
        coarse_potential[q] = 0.1 * q - 0.05 * (q % 3);
        if (q % nc < nc - 1) coarse_flux[q] = 0.01 * (q + 1);
        if (q / nc < nc - 1) coarse_flux[nc * nc + q] = -0.02 * (q % 5);
    }
    const array U0 = mex_host::make_double({nc, nc, 2}, coarse_flux);
    const array Phi0 = mex_host::make_double({nc, nc}, coarse_potential);
    const arguments none(n, 0, 1);
    std::vector<const mxArray*> inputs = none.list();
    inputs.push_back(U0.get());
    inputs.push_back(Phi0.get());
    const call_result result = plainflow(3, inputs);
    ASSERT_FALSE(result.error) << result.error->message;
    const std::vector<double> U = mex_host::real_values(result.outputs[1].get());
    const std::vector<double> Phi = mex_host::real_values(result.outputs[2].get());

    const float h = static_cast<float>(1.0 / (n - 1)), H = static_cast<float>(1.0 / (nc - 1));
    auto coarse = [&](int I, int J) { return static_cast<float>(coarse_potential[I + nc * J]); };
    auto other = [&](int k) { return std::clamp(k % 2 == 0 ? k / 2 - 1 : k / 2 + 1, 0, nc - 1); };
    auto edge = [&](int component, int along, int across_cell) {
        // The coarse edge `along` of direction `component` at the coarse row or column across_cell.
        if (along < 0 || along > nc - 2) return 0.0f;
        const int cell = component == 0 ? along + nc * across_cell : across_cell + nc * along;
        return static_cast<float>(coarse_flux[component * nc * nc + cell]);
    };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int p = i + n * j;
            const float near_row = 0.75f * coarse(i / 2, j / 2) + 0.25f * coarse(other(i), j / 2);
            const float far_row = 0.75f * coarse(i / 2, other(j)) + 0.25f * coarse(other(i), other(j));
            EXPECT_FLOAT_EQ(Phi[p], (2.0f * h / H) * (0.75f * near_row + 0.25f * far_row)) << i << ", " << j;
            for (int component = 0; component < 2; ++component) {
                const int along = component == 0 ? i : j;
                const int across = component == 0 ? j / 2 : i / 2;
                float expected = 0.0f;
                if (along < n - 1) {
                    expected = along % 2 == 1 ? 0.5f * edge(component, along / 2, across)
                                              : 0.25f * (edge(component, along / 2 - 1, across) + edge(component, along / 2, across));
                }
                EXPECT_FLOAT_EQ(U[component * n * n + p], (h / H) * expected) << i << ", " << j << ", " << component;
            }
        }
    }

    // Fields of any other grid are refused.
    const array wrong = mex_host::make_double({2, 2, 2}, std::vector<double>(8, 0.0));
    inputs[6] = wrong.get();
    const call_result refused = plainflow(3, inputs);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->message, "the fields to continue from must be of the grid of rho0 or of the grid of half its side");
    inputs.pop_back();
    EXPECT_EQ(plainflow(3, inputs).error->message, "wrong number of inputs.");
}

// Where the host takes progress (Python's, on a terminal), a call draws its line in place while
// it iterates, every 16 iterations at most, and wipes it before it prints its results, and
// when an interrupt ends it; none of it enters the console's text.
TEST_F(PlainflowDriver, ProgressIsDrawnInPlaceAndWipedOutsideTheConsole)
{
    std::vector<std::string> drawn;
    struct sink_for_this_test {
        explicit sink_for_this_test(std::vector<std::string>& lines)
        {
            mex_host::set_progress_sink([&lines](const std::string& text) { lines.push_back(text); }, 0);
        }
        ~sink_for_this_test() { mex_host::set_progress_sink(nullptr, 0); }
    };
    std::unique_ptr<sink_for_this_test> sink(new sink_for_this_test(drawn));
    const arguments args(8, 40, 1);
    const call_result finished = plainflow(1, args.list());
    ASSERT_FALSE(finished.error);
    expect_messages(finished.lines(), normal_messages);
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn.front(), "\rplainflow: 0 of 40 iterations (0 %)");
    EXPECT_EQ(drawn.back(), "\r" + std::string(160, ' ') + "\r") << "the line wiped at the end";
    for (std::size_t k = 1; k + 1 < drawn.size(); ++k) {
        EXPECT_TRUE(drawn[k] == "\rplainflow: 16 of 40 iterations (40 %)" ||
                    drawn[k] == "\rplainflow: 32 of 40 iterations (80 %)") << drawn[k];
    }

    drawn.clear();
    mex_host::interrupt_at_poll(20);
    const call_result interrupted = plainflow(1, arguments(8, 1000, 1).list());
    ASSERT_TRUE(interrupted.error);
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn.back(), "\r" + std::string(160, ' ') + "\r") << "wiped as the interrupt ends the call";
    sink.reset();

    drawn.clear();
    ASSERT_FALSE(plainflow(1, args.list()).error);
    EXPECT_TRUE(drawn.empty()) << "no sink, no progress";
}
