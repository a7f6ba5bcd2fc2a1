// The in-process MEX host on its own: what MATLAB does around a module's call, which the Python
// package and the driver tests rely on.
#include <mex_host/host.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/wait.h>
#include <unistd.h>
#endif

// Runs small modules through mex_host::call, each written to end its call in a particular way, and
// checks what the host hands back: outputs, console text, error record and poll count. Leaks show
// by comparing live_arrays() with a count taken before the call. The print sink, a pending
// interrupt and registered exit functions are host state that outlasts a call, so the tests that
// set them also clear them or use them up.
extern "C" bool utIsInterruptPending(void);
// MATLAB exports this pair but declares neither in its public headers, hence the declarations by
// hand; C linkage makes the names match.
extern "C" bool utSetInterruptPending(bool pending);

namespace {

using mex_host::call;
using mex_host::call_result;

// A module that makes a scratch array, prints, and returns its first input doubled.
void doubling_module(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    mxArray* const scratch = mxCreateDoubleScalar(7.0);
    (void)scratch;  // left for the host to destroy, as MATLAB does
    mexPrintf("n = %d\n", nrhs);
    // The missing newline is deliberate: with one input the console holds "n = 1\ndone", which
    // must still count as two prints and two lines.
    mexPrintf("done");
    // A call without inputs or outputs stops here, after printing, which is all the print sink
    // test needs.
    if (nlhs < 1 || nrhs < 1) return;
    const mwSize count = mxGetNumberOfElements(prhs[0]);
    plhs[0] = mxCreateNumericArray(mxGetNumberOfDimensions(prhs[0]), mxGetDimensions(prhs[0]),
                                   mxDOUBLE_CLASS, mxREAL);
    for (mwSize i = 0; i < count; ++i) mxGetPr(plhs[0])[i] = 2 * mxGetPr(prhs[0])[i];
}

// A module that sets an output, then fails.
void refusing_module(int nlhs, mxArray* plhs[], int, const mxArray*[])
{
    // Set before the failure so that the test can see the host drop an output that already exists.
    if (nlhs > 0) plhs[0] = mxCreateDoubleScalar(1.0);
    mexErrMsgIdAndTxt("module:refused", "refused %d of %s", 3, mexFunctionName());
}

void asserting_module(int, mxArray*[], int, const mxArray*[])
{
    mexPrintf("before\n");
    mexPrintAssertion("x > 0", "driver.cu", 12, "error");
}

// Counts the polls that found no interrupt. It is a global because a module is a plain function
// and can hand back nothing else here. Interrupted at the 4th poll it stays at 3, since the error
// leaves the loop before the increment; undisturbed it reaches 10.
int polls_seen = 0;
void polling_module(int, mxArray*[], int, const mxArray*[])
{
    for (polls_seen = 0; polls_seen < 10; ++polls_seen) {
        if (utIsInterruptPending()) {
            // Cleared before the error is raised, because the raise does not return and the
            // request would otherwise stay pending after the call.
            utSetInterruptPending(false);
            mexErrMsgIdAndTxt("module:interrupted", "stopped");
        }
    }
}

// Modules that make arrays, then ask for one that memory cannot hold (its element count
// wrapping around, or not), or throw.
template <mwSize... Dims>
void overreaching_module(int, mxArray*[], int, const mxArray*[])
{
    // Gives the host something to release when the next request fails; without it the live count
    // would prove nothing.
    mxCreateDoubleScalar(1.0);
    const mwSize dims[] = {Dims...};
    mxCreateNumericArray(sizeof...(Dims), dims, mxDOUBLE_CLASS, mxCOMPLEX);
}

void throwing_module(int, mxArray*[], int, const mxArray*[])
{
    mxCreateDoubleScalar(1.0);
    throw std::runtime_error("a fault of the module");
}

// mexAtExit takes a bare function pointer without arguments, so the count has to live in a global.
int exits = 0;
void count_exit() { ++exits; }
void registering_module(int, mxArray*[], int, const mxArray*[])
{
    mexAtExit(count_exit);
}

}  // namespace

TEST(MexHost, ReturnsOutputsAndDestroysWhatTheModuleLeft)
{
    const std::size_t before = mex_host::live_arrays();
    const mex_host::array input = mex_host::make_double({2, 3}, {1, 2, 3, 4, 5, 6});
    call_result result = call(doubling_module, 1, {input.get()}, "doubling");
    ASSERT_FALSE(result.error);
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(mex_host::dimensions(result.outputs[0].get()), (std::vector<mwSize>{2, 3}));
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get()), (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(result.console, "n = 1\ndone");
    EXPECT_EQ(result.prints, (std::vector<std::string>{"n = 1\n", "done"}));
    EXPECT_EQ(result.lines(), (std::vector<std::string>{"n = 1", "done"}));
    // The input and the output remain; the scratch array is gone.
    EXPECT_EQ(mex_host::live_arrays(), before + 2);

    // Taking the values consumes the array, which is why the result is not const and why only the
    // input is still counted afterwards.
    const mex_host::taken_values taken = mex_host::take_values(std::move(result.outputs[0]));
    EXPECT_EQ(taken.dims, (std::vector<mwSize>{2, 3}));
    EXPECT_EQ(taken.real, (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_FALSE(taken.complex);
    EXPECT_EQ(mex_host::live_arrays(), before + 1);
}

TEST(MexHost, AViewShowsTheCallersValuesInPlace)
{
    const std::vector<double> values = {1, 2, 3, 4};
    mex_host::array view = mex_host::make_double_view({2, 2}, values.data());
    // Equal pointers show that nothing was copied; the vector must therefore outlive the view.
    EXPECT_EQ(mxGetPr(view.get()), values.data());
    EXPECT_EQ(mxGetNumberOfElements(view.get()), 4u);
    const call_result result = call(doubling_module, 1, {view.get()});
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get()), (std::vector<double>{2, 4, 6, 8}));
    const mex_host::taken_values taken = mex_host::take_values(std::move(view));
    EXPECT_EQ(taken.real, values);
    EXPECT_EQ(taken.dims, (std::vector<mwSize>{2, 2}));
}

TEST(MexHost, AFailedCallReturnsNothingAndKeepsNothing)
{
    const std::size_t before = mex_host::live_arrays();
    const call_result refused = call(refusing_module, 1, {}, "refuser");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->identifier, "module:refused");
    EXPECT_EQ(refused.error->message, "refused 3 of refuser");
    EXPECT_FALSE(refused.error->assertion);
    // The slot asked for is still there, but empty, even though the module had filled it.
    EXPECT_EQ(refused.outputs[0], nullptr);
    EXPECT_EQ(mex_host::live_arrays(), before);

    const call_result asserted = call(asserting_module, 0, {});
    ASSERT_TRUE(asserted.error);
    EXPECT_TRUE(asserted.error->assertion);
    EXPECT_EQ(asserted.error->condition, "x > 0");
    EXPECT_EQ(asserted.error->file, "driver.cu");
    EXPECT_EQ(asserted.error->line, 12);
    EXPECT_EQ(asserted.error->message, "Assertion failed: x > 0, at line 12 of file \"driver.cu\".\nerror");
    EXPECT_EQ(asserted.console, "before\n");
}

TEST(MexHost, ACallThatRunsOutOfMemoryOrThrowsEndsAsMatlabEndsItAndKeepsNothing)
{
    const std::size_t before = mex_host::live_arrays();
    struct ending {
        mex_host::mex_function module;
        const char* identifier;
        const char* message;
    };
    // 2^40 x 2^40 is 2^80 elements, which wraps to 0 in 64 bits, so an unchecked product would
    // pass for an empty array. 2^20 x 2^20 x 2^10 is 2^50, a count that fits in 64 bits but needs
    // 2^54 bytes as complex doubles.
    const ending endings[] = {
        {overreaching_module<mwSize(1) << 40, mwSize(1) << 40>, "MATLAB:nomem", "Out of memory."},
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer ends the process at an allocation too large
        {overreaching_module<mwSize(1) << 20, mwSize(1) << 20, mwSize(1) << 10>, "MATLAB:nomem",
         "Out of memory."},
#endif
        {throwing_module, "MATLAB:unexpectedCPPexception",
         "Unexpected Standard exception from MEX file.\nWhat() is:a fault of the module"},
    };
    for (const ending& e : endings) {
        const call_result result = call(e.module, 1, {});
        ASSERT_TRUE(result.error) << e.message;
        EXPECT_EQ(result.error->identifier, e.identifier);
        EXPECT_EQ(result.error->message, e.message);
        EXPECT_FALSE(result.error->assertion);
        EXPECT_EQ(result.outputs[0], nullptr);
        EXPECT_EQ(mex_host::live_arrays(), before) << e.message;
    }
}

#if defined(__linux__)
// A module that holds its call until it is let go.
std::atomic<bool> holding{false};
std::atomic<bool> let_go{false};
void holding_module(int, mxArray*[], int, const mxArray*[])
{
    mxCreateDoubleScalar(1.0);
    mexPrintf("held");
    // Raised last, so whoever sees it true knows that the array exists and the text is printed.
    holding = true;
    while (!let_go) std::this_thread::yield();
}

// A child forked while another thread is inside a call calls as if that call had never been.
TEST(MexHost, AChildForkedDuringAnotherThreadsCallCallsAfresh)
{
    std::thread caller([] { call(holding_module, 0, {}); });
    while (!holding) std::this_thread::yield();
    // Includes the held module's array, which goes when that call ends; hence held - 1 at the end.
    const std::size_t held = mex_host::live_arrays();
    // Only the forking thread exists in the child, so there the held call can never finish and its
    // state has to be given up.
    const pid_t child = fork();
    if (child == 0) {
        const mex_host::array input = mex_host::make_double({1, 2}, {1, 2});
        const call_result result = call(doubling_module, 1, {input.get()});
        // The count must be exactly 2, the child's own input and output, and the console must lack
        // "held": nothing of the other thread's call may show.
        const bool works = !result.error && result.console == "n = 1\ndone" &&
                           mex_host::real_values(result.outputs[0].get()) == std::vector<double>{2, 4} &&
                           mex_host::live_arrays() == 2;
        // _exit skips exit handlers and the flushing of buffers copied from the parent; the status
        // is the child's only report.
        _exit(works ? 0 : 1);
    }
    // Let go and joined before the first ASSERT, since leaving the test with a joinable thread
    // would terminate the process.
    let_go = true;
    caller.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(mex_host::live_arrays(), held - 1);
}
#endif

TEST(MexHost, PrintsReachTheSinkAsTheModuleMakesThem)
{
    std::vector<std::string> seen;
    // The sink holds seen by reference, so it has to be removed before the test returns.
    mex_host::set_print_sink([&seen](const std::string& text) { seen.push_back(text); });
    call(doubling_module, 0, {});
    mex_host::set_print_sink(nullptr);
    call(doubling_module, 0, {});
    EXPECT_EQ(seen, (std::vector<std::string>{"n = 0\n", "done"}));
}

TEST(MexHost, InterruptIsPendingUntilTheModuleOrTheCallerClearsIt)
{
    mex_host::request_interrupt();
    EXPECT_TRUE(mex_host::interrupt_pending());
    mex_host::clear_interrupt();
    EXPECT_FALSE(mex_host::interrupt_pending());

    // Requested outside a call, the interrupt waits for the next one, whose first poll finds it.
    mex_host::request_interrupt();
    call_result result = call(polling_module, 0, {});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(polls_seen, 0);
    EXPECT_EQ(result.interrupt_polls, 1u);
    EXPECT_FALSE(mex_host::interrupt_pending());

    mex_host::interrupt_at_poll(4);
    result = call(polling_module, 0, {});
    ASSERT_TRUE(result.error);
    EXPECT_EQ(polls_seen, 3);
    EXPECT_EQ(result.interrupt_polls, 4u);

    // The poll setting ends with the call it was made for.
    result = call(polling_module, 0, {});
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.interrupt_polls, 10u);
}

TEST(MexHost, ArraysFollowMatlabShapesAndClasses)
{
    // No dimensions give 0 x 0, one gives a column, trailing ones are dropped down to two
    // dimensions, and a one in the middle stays.
    const std::vector<std::pair<std::vector<mwSize>, std::vector<mwSize>>> shapes = {
        {{}, {0, 0}}, {{4}, {4, 1}}, {{2, 3, 1, 1}, {2, 3}}, {{2, 1, 3}, {2, 1, 3}}};
    for (const auto& [given, made] : shapes) {
        EXPECT_EQ(mex_host::dimensions(mex_host::make_double(given).get()), made);
    }
    const mex_host::array complex = mex_host::make_complex({1, 2}, {1, 2}, {3, 4});
    EXPECT_TRUE(mxIsComplex(complex.get()));
    EXPECT_EQ(mxGetPi(complex.get())[1], 4.0);
    EXPECT_TRUE(mxIsLogicalScalarTrue(mex_host::make_logical_scalar(true).get()));
    EXPECT_FALSE(mxIsLogicalScalarTrue(mex_host::make_scalar(1.0).get()));
    EXPECT_EQ(mxGetPr(mex_host::make_of_class(mxSINGLE_CLASS, {2, 2}).get()), nullptr);
    EXPECT_THROW(mex_host::take_values(mex_host::make_of_class(mxINT32_CLASS, {1, 1})),
                 std::invalid_argument);
    // Three values cannot fill four elements.
    EXPECT_THROW(mex_host::make_double({2, 2}, {1, 2, 3}), std::invalid_argument);
}

TEST(MexHost, UnloadRunsTheExitFunctionsOnce)
{
    exits = 0;
    call(registering_module, 0, {});
    // The same function registered by two calls counts twice.
    call(registering_module, 0, {});
    mex_host::unload();
    EXPECT_EQ(exits, 2);
    // The first unload used the registrations up, so a second one runs nothing.
    mex_host::unload();
    EXPECT_EQ(exits, 2);
}
