// symflow's mexFunction inside the in-process host: its runtime calls and streams, refusals
// and failures.
#include "matrix_common/planes.cuh"
#include "matrix_continuation.h"
#include "matrix_driver_arguments.h"
#include "refusals.h"
#include "driver_fixture.h"
#include "fault_sweep.h"
#include "interrupts.h"

#include <cpu_runtime/testing.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Calls symflow's entry point in process and checks it from outside, by the recorded runtime
// calls, the printed lines, the error, and the shapes and values of the outputs. The symflow
// wrapper gives the shared helpers for refusals, fault sweeps, interrupts and continuation one
// callable to drive. Argument sets come from matrix_arguments, whose first three numbers are the
// grid size, the count of matrices in L and the iteration count. Where launches are counted, the
// recorder is reset before each run so that the count covers one call.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

namespace rt = cpu_runtime::testing;
using mex_host::call_result;
using rt::call_kind;

call_result symflow(int nlhs, const std::vector<const mxArray*>& inputs)
{
    return mex_host::call(&mexFunction, nlhs, inputs, "symflow");
}

class SymflowDriver : public driver_test {};

}  // namespace

TEST_F(SymflowDriver, TheTwoFluxStepsRunOnStreamsOfTheCall)
{
    const matrix_arguments args(4, 3, 2, false);
    const call_result result = symflow(4, args.list());
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.lines().front(), "starting iteration");

    std::vector<std::string> sequence;
    std::vector<cudaStream_t> created;
    const std::size_t S = matrix_common::plane_stride(4);  // the fields' planes on the device
    std::vector<std::size_t> allocated;
    for (const rt::call_record& call : rt::calls()) {
        switch (call.kind) {
        case call_kind::malloc: allocated.push_back(call.bytes / sizeof(float)); break;
        case call_kind::stream_create: created.push_back(call.stream); break;
        case call_kind::launch:
            // A null stream is the default one, written @0; the first created stream is @1 and any
            // other is @2. With at(), a launch on a stream before one was created throws instead
            // of reading an empty vector.
            sequence.push_back(std::string(call.kernel_name) + (call.stream == nullptr ? "@0" : call.stream == created.at(0) ? "@1" : "@2"));
            break;
        case call_kind::stream_destroy: sequence.push_back("destroy"); break;
        default: break;
        }
    }
    // L, rho0, rho1, U, W, Ubar, Wbar, Phi.
    EXPECT_EQ(allocated, (std::vector<std::size_t>{27, 9 * S, 9 * S, 18 * S, 27 * S, 18 * S, 27 * S, 9 * S}));
    ASSERT_EQ(created.size(), 2u);
    // PhiUpdate takes what both flux steps write, so it must follow them; in CUDA the default
    // stream waits for earlier work on streams created with default flags. The streams are
    // destroyed only after the last launch.
    EXPECT_EQ(sequence, (std::vector<std::string>{"uUpdate_l1@1", "wUpdate_l1@2", "PhiUpdate@0",
                                                  "uUpdate_l1@1", "wUpdate_l1@2", "PhiUpdate@0",
                                                  "destroy", "destroy"}));
    EXPECT_EQ(mex_host::dimensions(result.outputs[1].get()), (std::vector<mwSize>{4, 4, 3, 3, 2}));
    EXPECT_EQ(mex_host::dimensions(result.outputs[2].get()), (std::vector<mwSize>{4, 4, 3, 3, 3}));
    EXPECT_EQ(mex_host::dimensions(result.outputs[3].get()), (std::vector<mwSize>{4, 4, 3, 3}));
}

TEST_F(SymflowDriver, RefusalsComeInTheirOrder)
{
    const matrix_arguments good(4, 3, 1, false);
    const std::string outputs = "output should be dist or [dist U W Phi]";
    const std::string shape = "L must be 3x3xell.";
    const matrix_arguments one_member(4, 1, 1, false);
    const matrix_arguments bad_n_one_member(3, 1, 1, false);
    const matrix_arguments bad_n(3, 2, 1, false);
    const mex_host::array wide = mex_host::make_double({3, 4, 2});
    const mex_host::array empty = mex_host::make_double({3, 3, 0});
    const mex_host::array complex = mex_host::make_complex({3, 3, 2}, std::vector<double>(18, 1), std::vector<double>(18, 1));
    const std::vector<const mxArray*> too_few = without_last(good.list());
    // One row is wrong in two ways to fix which check wins: n = 3 with a single matrix gives the
    // shape message, not the one about powers of 2. The rows hold plain pointers, so the arrays
    // above must stay alive until the calls are done.
    const std::vector<refusal> refusals = {
        {too_few, 1, "wrong number of inputs."},
        {good.list(), 2, outputs},
        {one_member.list(), 1, shape},
        {bad_n_one_member.list(), 1, shape},
        {replaced(good.list(), 2, wide.get()), 1, shape},
        {replaced(good.list(), 2, empty.get()), 1, shape},
        {replaced(good.list(), 2, complex.get()), 1, "L must be a real double array."},
        {bad_n.list(), 1, "n has to be a power of 2"},
    };
    expect_refusals(symflow, refusals);
    EXPECT_TRUE(rt::calls().empty());

    // A stack the kernels could not index.
    const matrix_arguments huge(256, 3641, 1, false);
    EXPECT_EQ(symflow(1, huge.list()).error->message, "L has too many matrices for a grid of this size.");
}

TEST_F(SymflowDriver, SelectorThreeIteratesButHasNoNormSum)
{
    for (int selector_at : {8, 9}) {
        rt::reset();
        matrix_arguments args(4, 2, 2, false);
        args.values[selector_at] = mex_host::make_scalar(3);
        const call_result result = symflow(1, args.list());
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->assertion);
        EXPECT_EQ(result.lines().size(), 3u) << "the timing lines come before the assertion";
        int launches = 0;
        for (const rt::call_record& call : rt::calls()) launches += call.kind == call_kind::launch;
        // Two iterations of three launches each: the iterations complete, and the failure comes
        // only after them.
        EXPECT_EQ(launches, 6);
    }
    // Outside 1 to 3: at the first iteration, the spatial selector before the step-1 launch,
    // the L selector after it.
    const std::pair<int, int> unknown[] = {{8, 0}, {9, 1}};
    for (const auto& u : unknown) {
        rt::reset();
        matrix_arguments args(4, 2, 2, false);
        args.values[u.first] = mex_host::make_scalar(4);
        const call_result result = symflow(1, args.list());
        ASSERT_TRUE(result.error);
        int launches = 0;
        for (const rt::call_record& call : rt::calls()) launches += call.kind == call_kind::launch;
        EXPECT_EQ(launches, u.second);
    }
}

TEST_F(SymflowDriver, EveryFailingRuntimeCallReportsAndReleasesEverything)
{
    const matrix_arguments args(4, 2, 2, false);
    // A stream that could not be created is the default stream: the steps then run in turn.
    EXPECT_GE(sweep_faults([&] { return symflow(4, args.list()); }, "symflow",
                           {call_kind::stream_create}), 25);
}

TEST_F(SymflowDriver, NoIterationsGiveZeros)
{
    const matrix_arguments args(2, 2, 0, false);
    const call_result result = symflow(4, args.list());
    ASSERT_FALSE(result.error);
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get())[0], 0.0);
    // Outputs 1 to 3 are U, W and Phi, which must come back as real arrays even though no step
    // ran.
    for (int k = 1; k < 4; ++k) {
        for (double v : mex_host::real_values(result.outputs[k].get())) ASSERT_EQ(v, 0.0);
    }
}

TEST_F(SymflowDriver, AnInterruptEndsTheCallBetweenIterations)
{
    const matrix_arguments args(4, 2, 5, false);
    expect_interrupts_between_iterations([&] { return symflow(1, args.list()); }, "symflow");
}

TEST_F(SymflowDriver, ContinuingFromAnEarlierCallIsOneLongerCall)
{
    expect_continuation(&symflow, false);
}
