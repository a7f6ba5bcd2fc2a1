// fracflow's mexFunction inside the in-process host: messages, the runtime calls of an
// iteration, outputs, refusals and failures.
#include <cpu_runtime/testing.h>
#include <mex_host/host.h>

#include "refusals.h"
#include "driver_fixture.h"
#include "fault_sweep.h"
#include "interrupts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

namespace rt = cpu_runtime::testing;
using mex_host::array;
using mex_host::call_result;
using rt::call_kind;

// The nine arguments of one call, each replaceable.
struct arguments {
    array rho0, rho1, mass, mu, nu, tau, maxIter, warmStart, normType;

    arguments(int n, double iterations, bool warm = false, double nu_value = 1)
    {
        std::vector<double> r0(static_cast<std::size_t>(n) * n), r1(r0.size());
        for (std::size_t p = 0; p < r0.size(); ++p) {
            r0[p] = 0.5 + 0.5 * std::sin(0.1 * static_cast<double>(p));
            r1[p] = 0.5 + 0.5 * std::cos(0.07 * static_cast<double>(p));
        }
        const std::vector<mwSize> dims = {static_cast<mwSize>(n), static_cast<mwSize>(n)};
        rho0 = mex_host::make_double(dims, r0);
        rho1 = mex_host::make_double(dims, r1);
        mass = mex_host::make_scalar(0.25 * static_cast<double>(r0.size()));
        mu = mex_host::make_scalar(1e-4);
        nu = mex_host::make_scalar(nu_value);
        tau = mex_host::make_scalar(0.5);
        maxIter = mex_host::make_scalar(iterations);
        warmStart = mex_host::make_logical_scalar(warm);
        normType = mex_host::make_scalar(1);
    }

    std::vector<const mxArray*> list() const
    {
        return {rho0.get(), rho1.get(), mass.get(), mu.get(), nu.get(),
                tau.get(), maxIter.get(), warmStart.get(), normType.get()};
    }
};

call_result fracflow(int nlhs, const std::vector<const mxArray*>& inputs)
{
    return mex_host::call(&mexFunction, nlhs, inputs, "fracflow");
}

class FracflowDriver : public driver_test {};

std::vector<std::string> launches(const std::vector<rt::call_record>& calls)
{
    std::vector<std::string> names;
    for (const rt::call_record& call : calls) {
        if (call.kind == call_kind::launch) names.push_back(call.kernel_name);
    }
    return names;
}

int count(const std::vector<std::string>& names, const std::string& name)
{
    int found = 0;
    for (const std::string& n : names) found += n == name;
    return found;
}

// The five outputs of a call, as values.
std::vector<std::vector<double>> outputs_of(const arguments& args)
{
    const call_result result = fracflow(5, args.list());
    EXPECT_FALSE(result.error);
    std::vector<std::vector<double>> values;
    for (const array& output : result.outputs) values.push_back(mex_host::real_values(output.get()));
    return values;
}

}  // namespace

TEST_F(FracflowDriver, ACallPrintsItsProgressAndReturnsItsFields)
{
    const arguments args(32, 5);
    const call_result result = fracflow(5, args.list());
    ASSERT_FALSE(result.error) << result.error->message;
    const std::vector<std::string> lines = result.lines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Allocating GPU memory");
    EXPECT_EQ(lines[1], "copying memory from host to GPU");
    EXPECT_EQ(lines[2], "starting iteration");
    EXPECT_EQ(lines[3].rfind("Total runtime is ", 0), 0u);
    EXPECT_EQ(lines[4].rfind("This is ", 0), 0u);
    EXPECT_EQ(lines[5], "copying m and Phi from GPU to host");
    EXPECT_EQ(lines[6], "freeing CUDA resources");
    EXPECT_EQ(lines[7], "freeing host resources");

    ASSERT_EQ(result.outputs.size(), 5u);
    EXPECT_EQ(mex_host::dimensions(result.outputs[1].get()), (std::vector<mwSize>{32, 32, 2}));
    for (int k = 2; k < 5; ++k) {
        EXPECT_EQ(mex_host::dimensions(result.outputs[k].get()), (std::vector<mwSize>{32, 32}));
    }
    // Each partial density between 0 and its density, with the mass asked for.
    const std::vector<double> rho0 = mex_host::real_values(args.rho0.get());
    const std::vector<double> t_rho0 = mex_host::real_values(result.outputs[3].get());
    double total = 0;
    for (std::size_t p = 0; p < t_rho0.size(); ++p) {
        EXPECT_GE(t_rho0[p], 0.0);
        EXPECT_LE(t_rho0[p], static_cast<float>(rho0[p]));
        total += t_rho0[p];
    }
    EXPECT_NEAR(total, 256.0, 0.01);
    float dist = 0.0f;
    for (double v : mex_host::real_values(result.outputs[1].get())) dist += std::fabs(static_cast<float>(v));
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get())[0], dist);
}

TEST_F(FracflowDriver, AnIterationLaunchesAndCopiesInItsOrder)
{
    const arguments args(64, 3);
    ASSERT_FALSE(fracflow(1, args.list()).error);
    const std::vector<rt::call_record> calls = rt::calls();

    std::vector<const rt::call_record*> mallocs;
    for (const rt::call_record& call : calls) {
        if (call.kind == call_kind::malloc) mallocs.push_back(&call);
    }
    // The fields, both densities one after the other and so both partial densities and their
    // bar fields, then the two searches' cells (the extremes and the masses of a pass) and
    // their warp summaries, three floats per warp.
    const std::size_t N = 4096;
    ASSERT_EQ(mallocs.size(), 8u);
    const std::size_t cells = mallocs[6]->bytes / sizeof(float) / 2;
    const std::size_t floats[] = {2 * N, 2 * N, 2 * N, N, 2 * N, 2 * N, 2 * cells, 2 * (3 * N / 32)};
    EXPECT_GT(cells, 2u);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(mallocs[b]->bytes, floats[b] * sizeof(float)) << b;

    // Before the first iteration its density step, and the warp summaries and extremes of both
    // partial densities, the cells set before. Each iteration: the flux step with the first
    // pass of both searches, their further passes, each reducing into cells of its own, set
    // again where they run out; then the commit and the potential step, with the next
    // iteration's density step and summary but in the last iteration.
    const std::map<std::string, char> letters = {
        {"rhoStep", 'D'}, {"reset_search_cells", 'R'}, {"summarise_warps", 'S'},
        {"mUpdate_l1_firstPass", 'F'}, {"parallel_sums", 'P'},
        {"rho_commit_PhiUpdate_rhoStep_summarise", 'C'}, {"rho_commit_PhiUpdate", 'L'}};
    std::string order;
    for (const std::string& name : launches(calls)) {
        ASSERT_EQ(letters.count(name), 1u) << name;
        order += letters.at(name);
    }
    EXPECT_TRUE(std::regex_match(order, std::regex("DRS(R?F(R?P)*C){2}R?F(R?P)*L"))) << order;

    // Geometry: the point kernels in 16 blocks of 256 threads, the launches with reductions in
    // 4 blocks of 1024 for each density they reduce, the cells set by a thread each. Between
    // the uploads and the downloads every copy reads the cells back, none goes to the device,
    // and an iteration has at most two more than its passes: the extremes, the first pass.
    bool in_loop = false;
    int both = 0, copies = 0;
    for (const rt::call_record& call : calls) {
        if (call.kind == call_kind::launch) {
            in_loop = true;
            const char kind = letters.at(call.kernel_name);
            if (kind == 'D' || kind == 'L') {
                EXPECT_EQ(call.grid.x, 16u) << call.kernel_name;
                EXPECT_EQ(call.block.x, 256u) << call.kernel_name;
            } else if (kind == 'R') {
                EXPECT_EQ(call.grid.x, 1u);
                EXPECT_EQ(call.block.x, 2 * cells);
            } else {
                const bool over_both = kind == 'S' || kind == 'P';
                EXPECT_TRUE(call.grid.x == (over_both ? 8u : 4u) || (kind == 'P' && call.grid.x == 4u))
                    << call.kernel_name << ": " << call.grid.x;
                EXPECT_EQ(call.block.x, 1024u) << call.kernel_name;
                both += kind == 'P' && call.grid.x == 8u;
            }
        }
        if (call.kind == call_kind::device_synchronize) break;
        if (in_loop && call.kind == call_kind::memcpy) {
            EXPECT_EQ(call.copy_kind, cudaMemcpyDeviceToHost);
            EXPECT_LE(call.bytes, 2 * cells * sizeof(float));
            ++copies;
        }
    }
    EXPECT_GT(both, 0) << "passes of both searches in one launch";
    EXPECT_EQ(copies, 3 * 2 + static_cast<int>(std::count(order.begin(), order.end(), 'P')));
}

// The history bracket serves from the eleventh iteration on, once it holds ten shifts: it
// changes the shifts found, and so the fields, from then on, and only where warmStart is a
// logical true.
TEST_F(FracflowDriver, WarmStartTakesTheHistoryFromIterationTenAndOnlyAsALogical)
{
    for (double iterations : {10.0, 11.0}) {
        const arguments cold(32, iterations, false);
        arguments warm(32, iterations, true);
        const std::vector<std::vector<double>> from_cold = outputs_of(cold);
        if (iterations == 10.0) EXPECT_EQ(outputs_of(warm), from_cold) << "ten shifts to go on first";
        else EXPECT_NE(outputs_of(warm), from_cold) << "the history bracket's shifts";
        warm.warmStart = mex_host::make_scalar(1);
        EXPECT_EQ(outputs_of(warm), from_cold) << "a numeric 1 is not a logical true";
    }
}

TEST_F(FracflowDriver, TheDensityStepIsAWholeNumber)
{
    auto dist_with_nu = [](double nu) {
        const arguments args(32, 8, false, nu);
        return mex_host::real_values(fracflow(1, args.list()).outputs[0].get())[0];
    };
    EXPECT_EQ(dist_with_nu(0.5), dist_with_nu(0.0));
    EXPECT_EQ(dist_with_nu(2.7), dist_with_nu(2.0));
    EXPECT_NE(dist_with_nu(1.0), dist_with_nu(0.0));
}

TEST_F(FracflowDriver, RefusalsAndAssertions)
{
    const arguments good(32, 1);
    const std::vector<const mxArray*> too_few = without_last(good.list());
    const std::string outputs = "output should be dist or [dist m Phi t_rho0 t_rho1]";
    const array single = mex_host::make_of_class(mxSINGLE_CLASS, {1, 1});
    const std::vector<refusal> refusals = {
        {too_few, 1, "wrong number of inputs."},
        {good.list(), 0, outputs},
        {good.list(), 3, outputs},
        {replaced(good.list(), 2, single.get()), 1, "mass must be a real double scalar."},
        {replaced(good.list(), 4, single.get()), 1, "nu must be a real double scalar."},
        {replaced(good.list(), 8, single.get()), 1, "normType must be a real double scalar."},
    };
    expect_refusals(fracflow, refusals);

    const arguments three(3, 1);
    EXPECT_EQ(fracflow(1, three.list()).error->message, "n has to be a power of 2");
    const arguments sixteen(16, 1);
    const call_result small = fracflow(1, sixteen.list());
    ASSERT_TRUE(small.error);
    EXPECT_TRUE(small.error->assertion);
    EXPECT_EQ(small.error->condition, "(n*n)%1024==0");
    EXPECT_EQ(small.console, "");
    EXPECT_TRUE(rt::calls().empty()) << "refused before any device memory";

    arguments unknown_norm(32, 2);
    unknown_norm.normType = mex_host::make_scalar(3);
    const call_result norm3 = fracflow(1, unknown_norm.list());
    ASSERT_TRUE(norm3.error);
    EXPECT_EQ(norm3.error->condition, "false");
    EXPECT_EQ(norm3.lines().back(), "starting iteration");
}

TEST_F(FracflowDriver, NoIterationsLeaveThePartialDensitiesWhole)
{
    const arguments args(32, 0);
    const call_result result = fracflow(5, args.list());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get())[0], 0.0);
    EXPECT_EQ(mex_host::real_values(result.outputs[1].get()), std::vector<double>(2048, 0.0));
    const std::vector<double> rho0 = mex_host::real_values(args.rho0.get());
    const std::vector<double> t_rho0 = mex_host::real_values(result.outputs[3].get());
    for (std::size_t p = 0; p < rho0.size(); ++p) {
        ASSERT_EQ(t_rho0[p], static_cast<double>(static_cast<float>(rho0[p])));
    }
}

TEST_F(FracflowDriver, EveryFailingRuntimeCallReportsAndReleasesEverything)
{
    const arguments args(32, 2, true);
    EXPECT_GE(sweep_faults([&] { return fracflow(5, args.list()); }, "fracflow"), 50);
}

// fracflow also asks within its searches: the second time is in the first iteration's first
// search, after the density step, the summary and extremes, and the flux step with the first
// pass.
TEST_F(FracflowDriver, AnInterruptEndsTheCallBetweenIterationsAndWithinASearch)
{
    const arguments args(32, 3);
    const auto call = [&] { return fracflow(1, args.list()); };
    EXPECT_TRUE(launches_before_interrupt(call, "fracflow", 1).empty());
    const std::vector<std::string> in_search = launches_before_interrupt(call, "fracflow", 2);
    ASSERT_FALSE(in_search.empty());
    EXPECT_EQ(in_search.back(), "mUpdate_l1_firstPass");
    EXPECT_EQ(count(in_search, "rho_commit_PhiUpdate"), 0);
}

// A call that continues from the fields of an earlier one runs on as one call of both their
// iterations would, where the searches start afresh; from the grid of half the side the fields
// come prolonged so that every coarse cell keeps its balance: the divergences of its four fine
// cells add up to its own, and so do their partial densities.
TEST_F(FracflowDriver, ContinuingFromAnEarlierCallIsOneLongerCall)
{
    const auto continued = [](const arguments& args, const call_result& earlier) {
        std::vector<const mxArray*> inputs = args.list();
        for (int k = 1; k <= 4; ++k) inputs.push_back(earlier.outputs[k].get());
        return inputs;
    };
    const arguments longer(32, 30), first(32, 18), rest(32, 12);
    const call_result whole = fracflow(5, longer.list());
    const call_result begun = fracflow(5, first.list());
    ASSERT_FALSE(whole.error);
    ASSERT_FALSE(begun.error);
    const call_result ended = fracflow(5, continued(rest, begun));
    ASSERT_FALSE(ended.error) << ended.error->message;
    EXPECT_GT(mex_host::real_values(whole.outputs[0].get())[0], 0.0);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(mex_host::real_values(ended.outputs[k].get()), mex_host::real_values(whole.outputs[k].get()))
            << "output " << k;
    }

    const arguments none(64, 0);
    const call_result fine = fracflow(5, continued(none, begun));
    ASSERT_FALSE(fine.error) << fine.error->message;
    const int n = 64, nc = 32;
    const double h = static_cast<float>(1.0 / (n - 1)), H = static_cast<float>(1.0 / (nc - 1));
    const std::vector<double> mc = mex_host::real_values(begun.outputs[1].get());
    const std::vector<double> m = mex_host::real_values(fine.outputs[1].get());
    const auto divergence = [](const std::vector<double>& flux, int side, int i, int j, double spacing) {
        const int M = side * side, p = i + side * j;
        const double west = i > 0 ? flux[p - 1] : 0.0;
        const double south = j > 0 ? flux[M + p - side] : 0.0;
        return ((flux[p] - west) + (flux[M + p] - south)) / spacing;
    };
    double potential = 0.0, coarse_potential = 0.0;
    const std::vector<double> Phic = mex_host::real_values(begun.outputs[2].get());
    const std::vector<double> Phi = mex_host::real_values(fine.outputs[2].get());
    const std::vector<double> partial_coarse[2] = {mex_host::real_values(begun.outputs[3].get()),
                                                   mex_host::real_values(begun.outputs[4].get())};
    const std::vector<double> partial_fine[2] = {mex_host::real_values(fine.outputs[3].get()),
                                                 mex_host::real_values(fine.outputs[4].get())};
    for (int J = 0; J < nc; ++J) {
        for (int I = 0; I < nc; ++I) {
            double spread = 0.0, partial[2] = {0.0, 0.0};
            for (int j = 2 * J; j < 2 * J + 2; ++j) {
                for (int i = 2 * I; i < 2 * I + 2; ++i) {
                    spread += divergence(m, n, i, j, h);
                    potential += Phi[i + n * j];
                    for (int t = 0; t < 2; ++t) partial[t] += partial_fine[t][i + n * j];
                }
            }
            const double own = divergence(mc, nc, I, J, H);
            EXPECT_NEAR(spread, own, 1e-5 * (1.0 + std::fabs(own))) << I << ", " << J;
            for (int t = 0; t < 2; ++t) {
                EXPECT_NEAR(partial[t], partial_coarse[t][I + nc * J], 1e-6)
                    << t << ": " << I << ", " << J;
            }
            coarse_potential += Phic[I + nc * J];
        }
    }
    EXPECT_NEAR(potential, 4 * (2 * h / H) * coarse_potential, 1e-5 * (1.0 + std::fabs(potential)));
    const std::vector<const mxArray*> prolonging = continued(none, begun);
    EXPECT_EQ(fracflow(5, std::vector<const mxArray*>(prolonging.begin(), prolonging.end() - 1)).error->message,
              "wrong number of inputs.");
}
