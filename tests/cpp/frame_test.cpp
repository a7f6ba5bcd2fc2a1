// The host frame inside the in-process MEX host: console stream, failures and what they
// release, launch geometry, timing lines, argument checks and conversions.
#include "frame/arguments.h"
#include "frame/call.h"
#include "frame/console.h"
#include "frame/cuda_check.h"
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/memory.h"
#include "frame/timing.h"

#include <cpu_runtime/testing.h>
#include <mex_host/host.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace {

using mex_host::call_result;

// A mexFunction is a plain function pointer and cannot carry captures, so the code to run is
// passed through this variable. Set it before each mex_host::call; whatever it captures by
// reference has to outlive that call.
std::function<void(int, mxArray**, int, const mxArray**)> module_body;

void test_module(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    module_body(nlhs, plhs, nrhs, prhs);
}

// Runs body as the body of a module's mexFunction.
call_result run(std::function<void()> body, std::vector<const mxArray*> inputs = {})
{
    // The stored lambda refers to the parameter body, which lives until run returns, and the host
    // call finishes before that. The next call has to assign module_body afresh rather than reuse
    // what is left here. The module's arguments are dropped, so a test that fills plhs sets
    // module_body itself.
    module_body = [&](int, mxArray**, int, const mxArray**) { body(); };
    return mex_host::call(&test_module, 1, inputs);
}

// Matches an ordinary refusal: fixed identifier, exact message, and not flagged as an assertion.
void expect_refusal(const call_result& result, const std::string& message)
{
    // ASSERT_TRUE returns from this helper only. It keeps the dereferences below away from an
    // empty optional, while the calling test carries on.
    ASSERT_TRUE(result.error.has_value()) << "expected: " << message;
    EXPECT_EQ(result.error->identifier, "error:error");
    EXPECT_EQ(result.error->message, message);
    EXPECT_FALSE(result.error->assertion);
}

// The condition is compared as source text, so a test that names a member, such as "count <=
// host_floats_reserved_", has to change when that expression is reworded.
void expect_assertion(const call_result& result, const std::string& condition)
{
    ASSERT_TRUE(result.error.has_value());
    EXPECT_TRUE(result.error->assertion);
    EXPECT_EQ(result.error->condition, condition);
    EXPECT_NE(result.error->message.find("\nerror"), std::string::npos);
}

}  // namespace

TEST(Console, EachSegmentAndCharacterIsOnePrint)
{
    const call_result result = run([] {
        frame::call_scope call;
        frame::console() << "one segment";
        frame::console() << 'c';
        // The number arrives as one print and the newline of std::endl as another; the flush that
        // follows adds none.
        frame::console() << 42 << std::endl;
    });
    EXPECT_EQ(result.prints, (std::vector<std::string>{"one segment", "c", "42", "\n"}));
    EXPECT_TRUE(result.console_restored);
}

TEST(Console, TextStopsAtNulAndANulAloneShowsNothing)
{
    const call_result result = run([] {
        frame::call_scope call;
        // The length of 5 covers the embedded NUL and "cd", yet the text ends at the NUL and only
        // "ab" is shown. The lone NUL below still counts as a print, an empty one, hence three
        // prints but "abe" on the console.
        frame::console().write("ab\0cd", 5);
        frame::console().put('\0');
        frame::console() << "e";
    });
    EXPECT_EQ(result.prints, (std::vector<std::string>{"ab", "", "e"}));
    EXPECT_EQ(result.console, "abe");
}

// The console is the module's own stream: a host that shows the text through std::cout gets it
// once, and std::cout keeps its buffer.
TEST(Console, AHostThatPrintsThroughCoutGetsTheTextOnce)
{
    std::ostringstream previous;
    std::streambuf* const saved = std::cout.rdbuf(previous.rdbuf());
    // This sink writes to std::cout while the module is printing. If the console worked by
    // redirecting std::cout, the text would come back into the module's own stream instead of
    // reaching previous once.
    mex_host::set_print_sink([](const std::string& text) { std::cout << text; });
    const call_result result = run([] {
        frame::call_scope call;
        frame::console() << "shown" << std::endl;
    });
    // Both globals are put back before the expectations run, since previous is a local and
    // std::cout must not keep pointing at its buffer once the test ends.
    mex_host::set_print_sink(nullptr);
    std::cout.rdbuf(saved);
    EXPECT_EQ(result.console, "shown\n");
    EXPECT_EQ(previous.str(), "shown\n");
    EXPECT_TRUE(result.console_restored);
}

TEST(Console, CoutIsLeftAloneByEveryWayOutOfACall)
{
    std::streambuf* const before = std::cout.rdbuf();
    // The three ways out are a normal return, a raised error and a failed assertion. Each is
    // followed by a comparison of the buffer pointer itself, so a replaced buffer would show.
    const std::function<void()> endings[] = {
        [] { frame::call_scope call; },
        [] {
            frame::call_scope call;
            frame::raise_error("refused");
        },
        [] {
            frame::call_scope call;
            FRAME_ASSERT(1 + 1 == 3);
        },
    };
    for (const auto& ending : endings) {
        const call_result result = run(ending);
        EXPECT_TRUE(result.console_restored);
        EXPECT_EQ(std::cout.rdbuf(), before);
    }
}

TEST(Failures, ReleaseEverythingTheCallHolds)
{
    cpu_runtime::testing::reset();
    const call_result refused = run([] {
        frame::call_scope call;
        // The first count is host floats and the last is device floats for the whole call: 10 + 5
        // = 15 on the device and 3 on the host. The error is then raised with all three buffers
        // still held.
        call.reserve(3, 0, 15);
        call.device_floats(10);
        call.host_floats(3);
        call.device_floats(5);
        frame::raise_error("boom");
    });
    expect_refusal(refused, "boom");
    EXPECT_EQ(cpu_runtime::testing::live_allocations(), 0u);

    const call_result asserted = run([] {
        frame::call_scope call;
        call.reserve(0, 0, 10);
        call.device_floats(10);
        FRAME_ASSERT(false);
    });
    expect_assertion(asserted, "false");
    // The file is reported by its bare name, without the directory.
    EXPECT_EQ(asserted.error->file, "frame_test.cpp");
    EXPECT_EQ(cpu_runtime::testing::live_allocations(), 0u);
    cpu_runtime::testing::stop_recording();
}

// A call reserves what it takes before it takes any of it: more than the process can have is
// refused with what it needs and what there is, and a buffer beyond the reservation is a fault
// of the driver's count.
TEST(Failures, ACallIsRefusedWhatCannotFitAndHeldToWhatItReserved)
{
    cpu_runtime::testing::reset();
    // With a 64-bit size_t this is 2^62 - 1 floats, or SIZE_MAX - 3 bytes, so each side alone
    // still fits. The sum of the two does not: plain addition would wrap to SIZE_MAX - 7, which
    // the check on the first figure tells apart from saturation.
    const std::size_t floats = SIZE_MAX / 4;
    const call_result refused = run([floats] {
        frame::call_scope call;
        call.reserve(floats, 0, floats);
        call.host_floats(1);
    });
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(refused.error->identifier, "gridflow:outOfMemory");
    EXPECT_FALSE(refused.error->assertion);
    std::smatch figures;
    // The two captures are the exact byte counts, needed then available; the rounded GB figures
    // are matched only by form.
    ASSERT_TRUE(std::regex_match(refused.error->message, figures,
                                 std::regex("not enough memory for this call: it needs [0-9.]+ GB "
                                            "\\(([0-9]+) bytes\\), [0-9.]+ GB \\(([0-9]+) bytes\\) are "
                                            "available\\.")))
        << refused.error->message;
    EXPECT_EQ(std::stoull(figures[1]), SIZE_MAX);  // the host's and the device's bytes saturate
    // What is available depends on the machine, so it is only bounded.
    EXPECT_GT(std::stoull(figures[2]), 0u);
    EXPECT_LT(std::stoull(figures[2]), SIZE_MAX);

    const call_result beyond = run([] {
        frame::call_scope call;
        call.reserve(4, 0, 4);
        call.host_floats(3);
        call.device_floats(4);
        // Of the 4 host floats reserved, 3 are taken and 1 is left, so asking for 2 breaks the
        // condition. The device request before it uses its reservation exactly and is accepted.
        call.host_floats(2);
    });
    expect_assertion(beyond, "count <= host_floats_reserved_");
    EXPECT_EQ(cpu_runtime::testing::live_allocations(), 0u);
    // Without a reserve nothing may be taken, so even a single float is refused.
    expect_assertion(run([] {
                         frame::call_scope call;
                         call.device_floats(1);
                     }),
                     "count <= device_floats_reserved_");
    cpu_runtime::testing::stop_recording();
}

TEST(Failures, AFailedRuntimeCallPrintsItsTextThenAsserts)
{
    const call_result quiet = run([] { frame::check_cuda_status(cudaSuccess); });
    EXPECT_FALSE(quiet.error);
    EXPECT_EQ(quiet.console, "");

    // No driver or no device: what to do instead of the runtime's words.
    const std::pair<cudaError_t, std::string> printed[] = {
        {cudaErrorMemoryAllocation, "out of memory\n"},
        {cudaErrorNoDevice, "no NVIDIA driver or GPU found; the CPU flavour is gridflow_flavour('cpu')\n"},
        {cudaErrorInsufficientDriver, "no NVIDIA driver or GPU found; the CPU flavour is gridflow_flavour('cpu')\n"},
    };
    for (const auto& [status, text] : printed) {
        cpu_runtime::testing::reset();
        // The second allocation is the one that fails, so the first is still held when the
        // assertion ends the call and the live count shows whether it was released.
        cpu_runtime::testing::fail(cpu_runtime::testing::call_kind::malloc, 2, status);
        const call_result failed = run([] {
            frame::call_scope call;
            call.reserve(0, 0, 8);
            call.device_floats(4);
            call.device_floats(4);
        });
        EXPECT_EQ(failed.console, text);
        // The condition reads "false" and the file is cuda_check.cpp because the assertion is made
        // inside the status check, not where the buffer was requested.
        expect_assertion(failed, "false");
        EXPECT_EQ(failed.error->file, "cuda_check.cpp");
        EXPECT_EQ(cpu_runtime::testing::live_allocations(), 0u);
        cpu_runtime::testing::stop_recording();
    }
}

TEST(Failures, TheLaunchCheckSeesNeitherEarlierCallsNorMissingStreams)
{
    namespace rt = cpu_runtime::testing;
    rt::reset();
    rt::fail(rt::call_kind::malloc, 1, cudaErrorMemoryAllocation);
    const call_result careless = run([] {
        float* buffer = nullptr;
        // The result is ignored on purpose: the failure stays behind as the runtime's last error.
        // The launch check of the next call has to pass all the same.
        cudaMalloc(&buffer, 4);
    });
    EXPECT_FALSE(careless.error);
    EXPECT_FALSE(run([] {
                     frame::call_scope call;
                     frame::check_launches();
                 }).error);
    rt::fail(rt::call_kind::stream_create, 1, cudaErrorMemoryAllocation);
    // A non-null starting value, so the later comparison with nullptr proves that create_stream
    // returned null instead of leaving the variable untouched. A null handle is CUDA's default
    // stream, so work can still be launched on it.
    cudaStream_t stream = reinterpret_cast<cudaStream_t>(1);
    const call_result checked = run([&] {
        frame::call_scope call;
        stream = call.create_stream();
        frame::check_launches();
    });
    EXPECT_FALSE(checked.error);
    EXPECT_EQ(checked.console, "");
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(rt::live_streams(), 0u);
    // The failed stream creation must not remain as the last error after the call.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    rt::stop_recording();
}

TEST(LaunchGeometry, FollowsTheTable)
{
    // Columns are n, threads per block and number of blocks. In each row the last two multiply to
    // n * n, one thread per grid point: for n = 32, 128 * 8 = 1024.
    const int table[][3] = {{1, 1, 1},     {2, 4, 1},     {4, 16, 1},    {8, 64, 1},    {16, 128, 2},
                            {32, 128, 8}, {64, 256, 16}, {128, 256, 64}, {256, 256, 256},
                            {512, 256, 1024}, {4096, 256, 65536}};
    for (const auto& row : table) {
        // Zeros match no row, so a geometry that was never assigned fails.
        frame::launch_geometry geometry = {0, 0};
        const call_result result = run([&] { geometry = frame::select_launch_geometry(row[0]); });
        EXPECT_FALSE(result.error) << "n = " << row[0];
        EXPECT_EQ(geometry.threads_per_block, row[1]) << "n = " << row[0];
        EXPECT_EQ(geometry.num_blocks, row[2]) << "n = " << row[0];
    }
}

TEST(LaunchGeometry, RefusesSizesThatAreNotPowersOfTwoUpTo4096)
{
    // 4097 is also above the limit but gets the power-of-two message, so that check comes first. 0
    // and INT_MIN are the values a bare single-bit test would let through.
    for (int n : {0, 3, 6, 100, 255, 4095, 4097, -1, -4, INT_MIN}) {
        expect_refusal(run([n] { frame::select_launch_geometry(n); }), "n has to be a power of 2");
    }
    // These are powers of two, so they pass the first check and reach the limit.
    for (int n : {8192, 1 << 30}) {
        expect_refusal(run([n] { frame::select_launch_geometry(n); }), "n has to be at most 4096");
    }
}

TEST(Timing, PrintsTotalAndPerIterationTimes)
{
    const call_result result = run([] {
        frame::call_scope call;
        const frame::tick start = frame::start_clock();
        // sleep_for waits at least this long, which gives the total its lower bound of 0.025.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        frame::report_timing(start, 7);
    });
    const std::vector<std::string> lines = result.lines();
    ASSERT_EQ(lines.size(), 2u);
    std::smatch total;
    ASSERT_TRUE(std::regex_match(lines[0], total, std::regex("Total runtime is ([0-9.]+)s\\.")))
        << lines[0];
    const float t = std::stof(total[1]);
    EXPECT_GE(t, 0.025f);
    EXPECT_LT(t, 10.0f);
    std::ostringstream expected;
    // The second line is rebuilt from the printed total in float arithmetic, in this order of
    // operations, and compared as text. A total of 0.028 with 7 iterations gives 4 ms.
    expected << "This is " << t / 7.0f * 1000.0f << "ms per iteration";
    EXPECT_EQ(lines[1], expected.str());
}

TEST(Timing, NoIterationsPrintTheQuotientByZero)
{
    const call_result result = run([] {
        frame::call_scope call;
        frame::report_timing(frame::start_clock(), 0);
    });
    const std::vector<std::string> lines = result.lines();
    ASSERT_EQ(lines.size(), 2u);
    // Dividing by a float zero gives inf for a positive time and nan for a time of zero; the
    // printed sign of a nan varies, so both forms are accepted.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("This is (-?nan|inf)ms per iteration")))
        << lines[1];
}

TEST(Arguments, CountsAreCheckedInputsFirst)
{
    const char* const message = "output should be dist or [dist U Phi]";
    struct counts {
        int nrhs, nlhs;
        const char* refusal;
    };
    // With 5 inputs and 2 outputs both counts are wrong, and the input message wins. With 6 inputs
    // only 1 or 3 outputs pass; 0, 2 and 4 get the caller's message. A null refusal marks an
    // accepted pair.
    const counts cases[] = {{5, 1, "wrong number of inputs."}, {7, 3, "wrong number of inputs."},
                            {5, 2, "wrong number of inputs."}, {6, 0, message},
                            {6, 2, message},                   {6, 4, message},
                            {6, 1, nullptr},                   {6, 3, nullptr}};
    for (const counts& c : cases) {
        const call_result result = run([&] { frame::check_entry(c.nrhs, 6, c.nlhs, 3, message); });
        if (c.refusal == nullptr) {
            EXPECT_FALSE(result.error) << c.nrhs << " " << c.nlhs;
        } else {
            expect_refusal(result, c.refusal);
        }
    }
}

TEST(Arguments, ArraysMustBeRealFullDoubleOfTheirShape)
{
    using mex_host::make_double;
    using mex_host::make_of_class;
    struct shape_case {
        mex_host::array array;
        bool square, scalar;
    };
    std::vector<shape_case> cases;
    cases.push_back({make_double({3, 3}), true, true});
    // An empty matrix counts as square but has no element to read as a scalar. The next two cases
    // are the reverse: a full real double with several elements passes as a scalar without being
    // square.
    cases.push_back({make_double({0, 0}), true, false});
    cases.push_back({make_double({1, 4}), false, true});
    cases.push_back({make_double({3, 3, 2}), false, true});
    cases.push_back({make_of_class(mxSINGLE_CLASS, {3, 3}), false, false});
    cases.push_back({make_of_class(mxINT32_CLASS, {1, 1}), false, false});
    cases.push_back({make_of_class(mxCHAR_CLASS, {1, 1}), false, false});
    cases.push_back({mex_host::make_logical_scalar(true), false, false});
    // Complex and sparse arrays are of class double too, so checking the class alone would let
    // them in.
    cases.push_back({mex_host::make_complex({2, 2}, {1, 2, 3, 4}, {0, 0, 0, 1}), false, false});
    cases.push_back({mex_host::make_sparse({2, 2}), false, false});
    for (const shape_case& c : cases) {
        const mxArray* const a = c.array.get();
        const call_result square = run([a] { frame::require_square_matrix(a, "rho0"); });
        if (c.square) {
            EXPECT_FALSE(square.error);
        } else {
            expect_refusal(square, "rho0 must be a real n x n double matrix.");
        }
        const call_result scalar = run([a] { frame::require_scalar(a, "mu"); });
        if (c.scalar) {
            EXPECT_FALSE(scalar.error);
        } else {
            expect_refusal(scalar, "mu must be a real double scalar.");
        }
    }

    const mex_host::array like = make_double({2, 2});
    const mex_host::array same = make_double({2, 2});
    const mex_host::array other = make_double({2, 3});
    const mex_host::array single = make_of_class(mxSINGLE_CLASS, {2, 2});
    EXPECT_FALSE(run([&] { frame::require_same_size(same.get(), like.get(), "rho1", "rho0"); }).error);
    // One has the wrong shape and the other the wrong class; both get the same message.
    for (const mxArray* refused : {other.get(), single.get()}) {
        expect_refusal(run([&] { frame::require_same_size(refused, like.get(), "rho1", "rho0"); }),
                       "rho1 must be a real double array of the size of rho0.");
    }
}

TEST(Arguments, CountsMustBeFiniteAndTruncateIntoInt)
{
    const std::string out_of_range =
        "maxIter must be finite and within the int range (-2147483648 to 2147483647 after "
        "truncation).";
    // The range applies after truncation: 2147483647.9 becomes 2147483647 and passes, while
    // 2147483648 is already too large. At the lower end -2147483648.9 passes and -2147483649 does
    // not.
    const std::pair<double, bool> cases[] = {
        {0, true},          {-7.5, true},        {2147483647.9, true}, {-2147483648.9, true},
        {2147483648, false}, {-2147483649, false}, {5e9, false},       {-1e12, false},
        {INFINITY, false},   {-INFINITY, false},  {NAN, false},
    };
    for (const auto& [value, accepted] : cases) {
        const mex_host::array scalar = mex_host::make_scalar(value);
        const call_result result = run([&] { frame::require_int_scalar(scalar.get(), "maxIter"); });
        if (accepted) {
            EXPECT_FALSE(result.error) << value;
        } else {
            expect_refusal(result, out_of_range);
        }
    }
    // A logical fails the scalar check before its value is looked at, so the range message does
    // not appear.
    const mex_host::array logical = mex_host::make_logical_scalar(true);
    expect_refusal(run([&] { frame::require_int_scalar(logical.get(), "maxIter"); }),
                   "maxIter must be a real double scalar.");
}

TEST(Arguments, ScalarsConvertAsTheProcessorDoes)
{
    // read_int refuses nothing. Values that do not fit, nan and both infinities all become
    // INT_MIN, as the x86 conversion instruction gives, so even 1e12 turns negative. A plain C++
    // cast leaves these cases undefined, so callers that need a real count use require_int_scalar
    // first.
    const std::pair<double, int> truncations[] = {
        {2.9, 2},          {-0.5, 0},         {-1.5, -1},         {2147483647.9, INT_MAX},
        {-2147483648.5, INT_MIN}, {1e12, INT_MIN}, {-1e12, INT_MIN}, {NAN, INT_MIN},
        {INFINITY, INT_MIN},
    };
    for (const auto& [value, expected] : truncations) {
        const mex_host::array scalar = mex_host::make_scalar(value);
        EXPECT_EQ(frame::read_int(scalar.get()), expected) << value;
    }
    // Only the first element is read; the 7 is there to show it is ignored.
    const mex_host::array third = mex_host::make_double({1, 2}, {1.0 / 3.0, 7.0});
    EXPECT_EQ(frame::read_float(third.get()), 1.0f / 3.0f);

    // The spacing is 1 / (n - 1): one point divides by zero and gives infinity, 256 points give 1
    // / 255, and 0 points give -1 without a refusal.
    EXPECT_EQ(frame::grid_spacing(1), INFINITY);
    EXPECT_EQ(frame::grid_spacing(2), 1.0f);
    EXPECT_EQ(frame::grid_spacing(256), static_cast<float>(1.0 / 255.0));
    EXPECT_EQ(frame::grid_spacing(0), -1.0f);

    // Rows and columns differ, so a mix-up of the two would show.
    const mex_host::array matrix = mex_host::make_double({5, 7});
    EXPECT_EQ(frame::read_rows(matrix.get()), 5);
}

TEST(Arguments, FieldsConvertElementByElement)
{
    // 1e40 is beyond the float range and becomes infinity instead of being refused.
    const mex_host::array input = mex_host::make_double({2, 2}, {0.1, -2.5, 1e40, 3.0});
    float floats[4];
    frame::copy_to_floats(input.get(), floats, 4);
    EXPECT_EQ(floats[0], 0.1f);
    EXPECT_EQ(floats[1], -2.5f);
    EXPECT_EQ(floats[2], INFINITY);
    EXPECT_EQ(floats[3], 3.0f);

    const mwSize dims[3] = {2, 1, 2};
    // The body needs plhs, which run does not pass on. The dimensions multiply to 2 * 1 * 2 = 4,
    // the length of floats, and both arrays stay alive through the call.
    module_body = [&](int, mxArray** plhs, int, const mxArray**) {
        plhs[0] = frame::create_real_array(3, dims, floats);
    };
    const call_result result = mex_host::call(&test_module, 1, {});
    ASSERT_TRUE(result.outputs[0]);
    EXPECT_EQ(mex_host::dimensions(result.outputs[0].get()), (std::vector<mwSize>{2, 1, 2}));
    // The values have been through float, so the first one is 0.1f widened to double, which is not
    // equal to 0.1.
    EXPECT_EQ(mex_host::real_values(result.outputs[0].get()),
              (std::vector<double>{0.1f, -2.5, INFINITY, 3.0}));
}

TEST(Exports, RequiredApiVersion)
{
    // Both start at zero so that an output left unwritten fails the comparison.
    unsigned int release = 0;
    unsigned int api = 0;
    mexfilerequiredapiversion(&release, &api);
    EXPECT_EQ(release, 0x2016bu);
    EXPECT_EQ(api, 0x07300000u);
}
