// hermflow's mexFunction inside the in-process host: complex fields, real inputs read as
// complex ones, the default stream only, refusals.
#include "matrix_common/planes.cuh"
#include "matrix_continuation.h"
#include "matrix_driver_arguments.h"
#include "refusals.h"
#include "driver_fixture.h"
#include "fault_sweep.h"
#include "interrupts.h"

#include <cpu_runtime/testing.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

namespace rt = cpu_runtime::testing;
using mex_host::call_result;
using rt::call_kind;

// Runs the driver through the host under the name hermflow, with nlhs requested outputs, and hands
// back errors, printed lines and outputs for the tests to inspect.
call_result hermflow(int nlhs, const std::vector<const mxArray*>& inputs)
{
    return mex_host::call(&mexFunction, nlhs, inputs, "hermflow");
}

class HermflowDriver : public driver_test {};

}  // namespace

TEST_F(HermflowDriver, ComplexFieldsOnTheDefaultStream)
{
    // The two trailing arguments are the norm selectors; 2 and 2 lead to the l2 kernels expected
    // in the launch list below. The size is n = 4 with ell = 2 and two iterations.
    const matrix_arguments args(4, 2, 2, true, 2, 2);
    const call_result result = hermflow(4, args.list());
    ASSERT_FALSE(result.error) << result.error->message;
    std::vector<std::size_t> allocated;
    std::vector<std::string> launches;
    for (const rt::call_record& call : rt::calls()) {
        EXPECT_NE(call.kind, call_kind::stream_create);
        if (call.kind == call_kind::malloc) allocated.push_back(call.bytes / sizeof(float));
        if (call.kind == call_kind::launch) {
            launches.push_back(call.kernel_name);
            // A null stream is the runtime's default stream, so this and the check against
            // stream_create together keep the driver off streams of its own.
            EXPECT_EQ(call.stream, nullptr);
        }
    }
    // The fields' planes on the device, 4 x 4 points apart by their stride.
    const std::size_t S = matrix_common::plane_stride(4);
    // The first entry is 18 ell = 36 floats for the members, which have no stride. A field of nine
    // complex entries takes 18 planes; U and its bar take 36 for two directions, W and its bar 18
    // ell = 36. The total, 198 S + 36, agrees with 126 S + 18 ell + 36 S ell at ell = 2.
    EXPECT_EQ(allocated, (std::vector<std::size_t>{36, 18 * S, 18 * S, 36 * S, 36 * S, 36 * S, 36 * S, 18 * S}));
    EXPECT_EQ(launches, (std::vector<std::string>{"uUpdate_l2", "wUpdate_l2", "PhiUpdate",
                                                  "uUpdate_l2", "wUpdate_l2", "PhiUpdate"}));
    // Output 0 is the distance, so the complex fields start at 1.
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(mxIsComplex(result.outputs[k].get()));
    EXPECT_EQ(mex_host::dimensions(result.outputs[2].get()), (std::vector<mwSize>{4, 4, 3, 3, 2}));
}

TEST_F(HermflowDriver, RealInputsHaveZeroImaginaryParts)
{
    const matrix_arguments real(4, 2, 5, false);
    const call_result result = hermflow(4, real.list());
    ASSERT_FALSE(result.error) << result.error->message;
    for (int k = 1; k < 4; ++k) {
        const mxArray* output = result.outputs[k].get();
        const double* imaginary = mxGetPi(output);
        // The comparison is exact: zero imaginary inputs must leave no rounding residue in five
        // iterations.
        for (std::size_t e = 0; e < mxGetNumberOfElements(output); ++e) ASSERT_EQ(imaginary[e], 0.0);
    }
}

TEST_F(HermflowDriver, RefusalsAndSelectors)
{
    const matrix_arguments good(4, 2, 1, true);
    const mex_host::array single = mex_host::make_of_class(mxSINGLE_CLASS, {4, 4, 3, 3});
    // MATLAB drops trailing dimensions of 1, so a stack with a single member is a plain 3 x 3
    // matrix and fails the check for three dimensions.
    const matrix_arguments one_member(3, 1, 1, true);
    EXPECT_EQ(hermflow(1, replaced(good.list(), 0, single.get())).error->message,
              "rho0 must be an n x n x 3 x 3 double array.");
    EXPECT_EQ(hermflow(1, one_member.list()).error->message, "L must be 3x3xell.");
    EXPECT_EQ(hermflow(3, good.list()).error->message, "output should be dist or [dist U W Phi]");

    // There is no selector 3: at the first iteration, or at the distance without iterations.
    for (double iterations : {2.0, 0.0}) {
        matrix_arguments args(4, 2, iterations, true, 3, 1);
        const call_result result = hermflow(1, args.list());
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->assertion);
        // The number of printed lines tells how far the call got: one when the selector fails at
        // the first iteration, three when zero iterations take it on to the distance.
        EXPECT_EQ(result.lines().size(), iterations > 0 ? 1u : 3u);
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// 256 x 256 points and 1820 members need 25.8 GB: refused before anything is allocated, under an
// address-space limit of 2 GB beyond what the process has mapped (the sanitizer's shadow memory
// takes no such limit).
TEST_F(HermflowDriver, ACallThatCannotFitIsRefusedBeforeAnythingIsAllocated)
{
    // N = 65536 and S = 65600 give 2152890360 host floats and 4306410360 device floats; at 4 bytes
    // each, plus 8 for dist, that is the 25837202888 bytes expected below.
    const matrix_arguments args(256, 1820, 1, true);
    // The limit is set in a child process, because it would otherwise stay in force for the tests
    // that follow.
    const pid_t child = fork();
    if (child == 0) {
        unsigned long long pages = 0;
        // The first number in statm is the total mapped size in pages, hence the multiplication by
        // the page size.
        std::ifstream("/proc/self/statm") >> pages;
        const rlimit limit = {pages * sysconf(_SC_PAGESIZE) + (2ull << 30), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        const call_result result = hermflow(1, args.list());
        bool allocated = false;
        for (const rt::call_record& call : rt::calls()) allocated = allocated || call.kind == call_kind::malloc;
        // Host: 90N + 18 ell + 18 N ell floats and dist; device: 126S + 18 ell + 36 S ell floats,
        // the planes S = N + 64 apart.
        const std::regex refusal("not enough memory for this call: it needs 25\\.8 GB \\(25837202888 "
                                 "bytes\\), [0-2]\\.[0-9] GB \\([0-9]+ bytes\\) are available\\.");
        const bool refused = result.error && result.error->identifier == "gridflow:outOfMemory" &&
                             std::regex_match(result.error->message, refusal);
        if (!refused || allocated) std::cerr << (result.error ? result.error->message : "no error") << "\n";
        // The exit status carries the verdict to the parent, which can't see expectations failing
        // in the child. _exit also skips the exit handlers inherited from the test program.
        _exit(refused && !allocated ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

TEST_F(HermflowDriver, EveryFailingRuntimeCallReportsAndReleasesEverything)
{
    const matrix_arguments args(4, 2, 2, true);
    // The lower bound keeps the sweep from passing after reaching just a few runtime calls.
    EXPECT_GE(sweep_faults([&] { return hermflow(4, args.list()); }, "hermflow"), 20);
}

TEST_F(HermflowDriver, AnInterruptEndsTheCallBetweenIterations)
{
    const matrix_arguments args(4, 2, 5, true);
    expect_interrupts_between_iterations([&] { return hermflow(1, args.list()); }, "hermflow");
}

TEST_F(HermflowDriver, ContinuingFromAnEarlierCallIsOneLongerCall)
{
    // The wrapper is passed unbound, so the helper can choose the outputs and inputs of the
    // separate calls it compares.
    expect_continuation(&hermflow, true);
}
