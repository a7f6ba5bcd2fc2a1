// symbolprobe's mexFunction inside the in-process host: its checkpoints, and how far a failing
// device lets it get.
#include <cpu_runtime/testing.h>
#include <mex_host/host.h>

#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Runs the symbolprobe entry point in process and checks its printed lines against the runtime
// calls that were recorded. The lines serve as progress marks: when one kind of runtime call is
// made to fail, they tell how far the function got. The recorder is shared state, so the first two
// tests reset it before calling and stop recording afterwards.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

namespace rt = cpu_runtime::testing;
using rt::call_kind;

const std::vector<std::string> checkpoints = {"point 1", "point 2", "got here?", "point 3",
                                              "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

}  // namespace

TEST(Symbolprobe, PrintsItsFourteenLinesCallAfterCallWhateverItIsGiven)
{
    const mex_host::array ignored = mex_host::make_scalar(7);
    rt::reset();
    for (int nlhs : {0, 1}) {
        const mex_host::call_result result = mex_host::call(&mexFunction, nlhs, {ignored.get()}, "symbolprobe");
        ASSERT_FALSE(result.error);
        EXPECT_EQ(result.lines(), checkpoints);
        EXPECT_EQ(result.outputs[0], nullptr);
    }
    // Each call writes the symbol before its launch.
    std::vector<call_kind> kinds;
    for (const rt::call_record& call : rt::calls()) {
        if (call.kind == call_kind::memcpy_to_symbol || call.kind == call_kind::launch) kinds.push_back(call.kind);
    }
    EXPECT_EQ(kinds, (std::vector<call_kind>{call_kind::memcpy_to_symbol, call_kind::launch,
                                             call_kind::memcpy_to_symbol, call_kind::launch}));
    // Two recorded calls come before the first launch, one of them the symbol copy; another
    // runtime call ahead of the launch would shift this index.
    const rt::call_record launch = rt::calls()[2];
    EXPECT_EQ(launch.grid.x, 1u);
    EXPECT_EQ(launch.block.x, 10u);
    rt::stop_recording();
}

TEST(Symbolprobe, AFailureShowsTheStageReached)
{
    struct stage {
        call_kind kind;
        std::size_t checkpoints_before;
    };
    // The count is how many checkpoints are already out when the call fails: a failing malloc
    // leaves only "point 1", a failing memcpy also "point 2" and "got here?".
    const stage stages[] = {{call_kind::memcpy_to_symbol, 0}, {call_kind::malloc, 1}, {call_kind::memcpy, 3}};
    for (const stage& s : stages) {
        rt::reset();
        rt::fail(s.kind, 1, cudaErrorNoDevice);
        const mex_host::call_result result = mex_host::call(&mexFunction, 0, {}, "symbolprobe");
        ASSERT_TRUE(result.error);
        EXPECT_TRUE(result.error->assertion);
        std::vector<std::string> expected(checkpoints.begin(), checkpoints.begin() + s.checkpoints_before);
        expected.push_back("no NVIDIA driver or GPU found; the CPU flavour is gridflow_flavour('cpu')");
        EXPECT_EQ(result.lines(), expected);
        // In the memcpy case an allocation has already succeeded, so this holds only if the error
        // path frees it.
        EXPECT_EQ(rt::live_allocations(), 0u);
        rt::stop_recording();
    }
}

TEST(Symbolprobe, EveryFailingRuntimeCallReportsAndReleasesEverything)
{
    EXPECT_GE(sweep_faults([] { return mex_host::call(&mexFunction, 0, {}, "symbolprobe"); },
                           "symbolprobe"), 4);
}
