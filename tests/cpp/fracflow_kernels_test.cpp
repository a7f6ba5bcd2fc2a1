// fracflow's reductions, point kernels and mass projection search, run through the stand-in:
// the reductions both as emulated kernels (fibers) and as their host equivalents.
#include "fracflow/kernels.cuh"
#include "fracflow/mass_projection.cuh"
#include "fracflow/reductions.cuh"
#include "plainflow/kernels.cuh"

#include "device_field.h"
#include "float_fields.h"
#include "frame/launch.h"

#include <cpu_runtime/control.h>
#include <cpu_runtime/testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace rt = cpu_runtime::testing;

frame::launch_geometry reduction_geometry(std::size_t N)
{
    return {1024, static_cast<int>(N / 1024)};
}

enum class reduction { minmax, sum };

struct cells {
    float min, max, sum;
};

// Runs what follows emulated (on one worker, so that the blocks add into the cells in index
// order, the one order of the blocks that the host equivalents reproduce) or by the host
// equivalents, for as long as it lives.
class reduction_mode {
public:
    explicit reduction_mode(bool emulated) : workers_(cpu_runtime::worker_count())
    {
        if (emulated) cpu_runtime::set_worker_count(1);
        rt::use_host_equivalents(!emulated);
    }
    ~reduction_mode()
    {
        rt::use_host_equivalents(true);
        cpu_runtime::set_worker_count(workers_);
    }

private:
    unsigned int workers_;
};

// The warp summary of rho and t and the extremes of t (summarise_warps), the extremes' cells
// starting at start; emulated or by the host equivalent.
struct summary_result {
    std::vector<float> warps, cells;
};

summary_result summarise(const std::vector<float>& rho, const std::vector<float>& t, bool emulated,
                         float start_min = INFINITY, float start_max = -INFINITY)
{
    const reduction_mode mode(emulated);
    const device_field d_rho(rho), d_t(t);
    const device_field summary(std::vector<float>(fracflow::warp_summary_floats(static_cast<int>(t.size())), 0.0f));
    std::vector<float> cells(fracflow::search_cells, 0.0f);
    cells[0] = start_min;
    cells[1] = start_max;
    const device_field d_cells(cells);
    FRAME_LAUNCH(summarise_warps, reduction_geometry(t.size()), 0)
    (d_rho.get(), d_t.get(), static_cast<int>(t.size()), summary.get(), d_cells.get());
    return {summary.read(), d_cells.read()};
}

std::vector<float> warp_summary(const std::vector<float>& rho, const std::vector<float>& t, bool emulated)
{
    return summarise(rho, t, emulated).warps;
}

// A summary that knows no warp's result: every warp's elements are evaluated.
std::vector<float> unknowing_summary(std::size_t N)
{
    return std::vector<float>(fracflow::warp_summary_floats(static_cast<int>(N)), NAN);
}

// The captured masses of a batch of shifts in one launch of parallel_sums, the cells starting at
// start; emulated or by the host equivalent, over the summary given (by default the one
// summarise_warps gives in the same mode).
std::vector<float> captured_sums(const std::vector<float>& t, const std::vector<float>& rho,
                                 const std::vector<float>& x, bool emulated, float start = 0.0f,
                                 std::vector<float> summary = {})
{
    if (summary.empty()) summary = warp_summary(rho, t, emulated);
    const reduction_mode mode(emulated);
    const device_field d_t(t), d_rho(rho), d_summary(summary);
    const device_field sum_cells(std::vector<float>(x.size(), start));
    fracflow::shift_batches shifts;
    std::copy(x.begin(), x.end(), shifts.of[0].x);
    shifts.of[0].count = static_cast<int>(x.size());
    FRAME_LAUNCH(parallel_sums, reduction_geometry(t.size()), 0)
    (d_rho.get(), d_t.get(), static_cast<int>(t.size()), shifts, d_summary.get(), sum_cells.get());
    return sum_cells.read();
}

// One launch of a reduction, the cells starting at start; emulated or by the host equivalent.
// The sum is that of the first of the batch's shifts, x, followed by others.
cells reduce(reduction which, const std::vector<float>& t, const std::vector<float>& rho, float x,
             bool emulated, cells start = {INFINITY, -INFINITY, 0.0f}, std::vector<float> others = {})
{
    if (which == reduction::sum) {
        others.insert(others.begin(), x);
        return {start.min, start.max, captured_sums(t, rho.empty() ? t : rho, others, emulated, start.sum)[0]};
    }
    const summary_result summary = summarise(rho.empty() ? t : rho, t, emulated, start.min, start.max);
    return {summary.cells[0], summary.cells[1], start.sum};
}

std::vector<float> random_field(std::size_t count, std::uint32_t seed, float low, float high)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(low, high);
    std::vector<float> field(count);
    for (float& v : field) v = value(generator);
    return field;
}

// The captured mass in double, in index order.
double captured_mass(const std::vector<float>& rho, const std::vector<float>& t, float x)
{
    double sum = 0;
    for (std::size_t p = 0; p < t.size(); ++p) {
        sum += std::fmin(rho[p], std::fmax(t[p] - x, 0.0f));
    }
    return sum;
}

}  // namespace

TEST(FracflowReductions, MatchAPlainComputationAndTheirHostEquivalents)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct field_case {
        std::string what;
        std::vector<float> t;
    };
    std::vector<field_case> cases = {
        {"one block", random_field(1024, 1, -5.0f, 5.0f)},
        {"64 blocks", random_field(65536, 2, 0.0f, 3.0f)},
        {"all equal", std::vector<float>(4096, 0.75f)},
    };
    std::vector<float> with_nan = random_field(2048, 3, -1.0f, 1.0f);
    for (std::size_t p = 0; p < with_nan.size(); p += 7) with_nan[p] = nan;
    cases.push_back({"NaN entries", with_nan});
    std::vector<float> zeros(1024, 0.0f);
    for (std::size_t p = 0; p < zeros.size(); p += 3) zeros[p] = -0.0f;
    cases.push_back({"zeros of both signs", zeros});

    for (const field_case& c : cases) {
        float smallest = INFINITY, largest = -INFINITY;
        for (float v : c.t) {
            smallest = std::fmin(smallest, v);
            largest = std::fmax(largest, v);
        }
        for (bool emulated : {true, false}) {
            const std::string how = c.what + (emulated ? ", emulated" : ", host equivalent");
            const cells both = reduce(reduction::minmax, c.t, {}, 0, emulated);
            EXPECT_EQ(both.min, smallest) << how;
            EXPECT_EQ(both.max, largest) << how;
        }
        // Densities with zeros of both signs take the library's extremes; without, vectors.
        const std::vector<float> rho_plain = random_field(c.t.size(), 9, 0.0f, 2.0f);
        std::vector<float> rho_zeros = rho_plain;
        for (std::size_t p = 0; p < rho_zeros.size(); p += 5) rho_zeros[p] = p % 2 ? -0.0f : 0.0f;
        const std::vector<float>* const rho_kinds[] = {&rho_plain, &rho_zeros};
        for (const std::vector<float>* densities : rho_kinds) {
            const std::vector<float>& rho = *densities;
            for (float x : {0.0f, -0.0f, 0.5f, -1.0f}) {
                const std::string how = c.what + (densities == &rho_zeros ? ", signed zeros in rho" : "") +
                                        ", x = " + std::to_string(x);
                const float emulated = reduce(reduction::sum, c.t, rho, x, true).sum;
                const float equivalent = reduce(reduction::sum, c.t, rho, x, false).sum;
                EXPECT_TRUE(same_bits(emulated, equivalent)) << how << ": " << emulated << " " << equivalent;
                // A shift's sum is the same bits among others of a batch.
                const std::vector<float> others = {0.25f, x, -x, 2.0f};
                for (bool batch_emulated : {true, false}) {
                    const float in_batch = reduce(reduction::sum, c.t, rho, x, batch_emulated, {}, others).sum;
                    EXPECT_TRUE(same_bits(in_batch, equivalent)) << how << ", in a batch";
                }
                if (c.what != "NaN entries") {
                    const double exact = captured_mass(rho, c.t, x);
                    EXPECT_NEAR(emulated, exact, 1e-5 * std::fabs(exact) + 1e-6) << how;
                }
            }
        }
    }
}

TEST(FracflowReductions, TheWarpSummaryBoundsWhereAWarpGivesAllOrNothing)
{
    // Warp 0: rho 1, t 2: all of rho up to x = 1, nothing above 2. Warp 1: as warp 0 but one
    // element of rho +0, which bounds nothing, and one of t 3. Warp 2: t - rho not a float, 1 -
    // 2^-30 rounds to 1, where t - 1 = 0 < rho: the bound is the float below. Warps 3 to 5: a
    // NaN, an infinity, a zero of negative sign; warp 6: a negative rho; warp 7: rho +0 alone.
    std::vector<float> rho(1024, 1.0f), t(1024, 2.0f);
    rho[32] = 0.0f;
    t[33] = 3.0f;
    for (int k = 64; k < 96; ++k) {
        rho[k] = 0x1p-30f;
        t[k] = 1.0f;
    }
    t[96] = NAN;
    t[128] = INFINITY;
    rho[160] = -0.0f;
    rho[192] = -1.0f;
    for (int k = 224; k < 256; ++k) rho[k] = 0.0f;
    const float nan = NAN;
    const struct {
        float whole_up_to, none_above, whole_sum;
    } expected[] = {{1.0f, 2.0f, 32.0f},   {1.0f, 3.0f, 31.0f}, {1.0f - 0x1p-24f, 1.0f, 0x1p-25f},
                    {nan, nan, 32.0f},     {nan, nan, 32.0f},   {nan, nan, 31.0f},
                    {nan, nan, 30.0f},     {INFINITY, -INFINITY, 0.0f}};
    for (bool emulated : {true, false}) {
        const std::vector<float> summary = warp_summary(rho, t, emulated);
        ASSERT_EQ(summary.size(), 3u * 32);
        for (int w = 0; w < 8; ++w) {
            EXPECT_TRUE(same_bits(summary[w], expected[w].whole_up_to)) << w << ": " << summary[w];
            EXPECT_TRUE(same_bits(summary[32 + w], expected[w].none_above)) << w << ": " << summary[32 + w];
            EXPECT_TRUE(same_bits(summary[64 + w], expected[w].whole_sum)) << w << ": " << summary[64 + w];
        }
    }
}

TEST(FracflowReductions, ABlockWithAnElementOfEachKindSummarisesAsTheKernel)
{
    // One element of each kind in the second of two blocks, the others plain: the host
    // equivalent's summary and extremes are the kernel's, bit for bit, whether the element is
    // one the summary knows, one it leaves out, or one that takes the extremes value by value.
    const float largest = std::numeric_limits<float>::max();
    const struct {
        const char* what;
        bool in_rho;
        float value;
    } kinds[] = {{"plain", false, 0.5f},          {"t the largest float", false, largest},
                 {"t +infinity", false, INFINITY}, {"t -infinity", false, -INFINITY},
                 {"t NaN", false, NAN},            {"t -0", false, -0.0f},
                 {"rho +0", true, 0.0f},           {"rho -0", true, -0.0f},
                 {"rho negative", true, -1.0f},    {"rho the largest float", true, largest},
                 {"rho +infinity", true, INFINITY}, {"rho NaN", true, NAN}};
    const std::size_t N = 2048;
    for (const auto& kind : kinds) {
        std::vector<float> rho = random_field(N, 61, 0.0f, 1.0f), t = random_field(N, 62, -0.5f, 2.0f);
        (kind.in_rho ? rho : t)[1024 + 17 * 32 + 5] = kind.value;
        // A +0 beside the -0: the extremes of t then depend on the order of the comparisons.
        t[1024 + 3] = 0.0f;
        const summary_result emulated = summarise(rho, t, true), equivalent = summarise(rho, t, false);
        expect_bitwise_equal(equivalent.warps, emulated.warps);
        expect_bitwise_equal(equivalent.cells, emulated.cells);
        EXPECT_FALSE(HasFailure()) << kind.what;
    }
}

TEST(FracflowReductions, SumsOverTheWarpSummaryAreThoseOfTheElements)
{
    // Fields of two blocks, each kind on its own so that no other warp's sum absorbs a fault,
    // shifted to the bounds of its warps and a float either side: the sums over the summary are
    // those over every element, bit for bit, in both modes.
    const std::size_t N = 2048;
    struct field_case {
        const char* what;
        std::vector<float> rho, t;
    };
    std::vector<field_case> cases;
    cases.push_back({"varied", random_field(N, 22, 0.0f, 1.0f), random_field(N, 21, -0.5f, 2.0f)});
    cases.push_back({"constant", std::vector<float>(N, 0.75f), std::vector<float>(N, 1.5f)});
    field_case tiny = {"tiny", random_field(N, 23, 0.0f, 1e-38f), random_field(N, 24, -1e-38f, 2e-38f)};
    cases.push_back(tiny);
    field_case below = {"rho far below t: t - rho rounds onto t", random_field(N, 25, 0.0f, 0x1p-30f),
                        std::vector<float>(N, 1.0f)};
    cases.push_back(below);
    field_case zeros = {"rho +0 in places", random_field(N, 26, 0.0f, 1.0f), random_field(N, 27, -0.5f, 2.0f)};
    for (std::size_t p = 0; p < N; p += 3) zeros.rho[p] = 0.0f;
    cases.push_back(zeros);
    field_case outside = {"values the summary leaves out", random_field(N, 28, 0.0f, 1.0f),
                          random_field(N, 29, -0.5f, 2.0f)};
    outside.t[4 * 32 + 7] = NAN;
    outside.rho[9 * 32 + 1] = -0.0f;
    outside.t[14 * 32 + 2] = -INFINITY;
    outside.t[20 * 32 + 5] = -0.0f;
    cases.push_back(outside);

    for (const field_case& c : cases) {
        const std::vector<float> summary = warp_summary(c.rho, c.t, false);
        std::vector<float> shifts = {-INFINITY, INFINITY, 0.0f, 0.5f};
        for (std::size_t w = 0; w < N / 32; w += 4) {
            for (float bound : {summary[w], summary[N / 32 + w]}) {
                if (std::isnan(bound) || std::isinf(bound)) continue;
                shifts.push_back(bound);
                shifts.push_back(std::nextafter(bound, INFINITY));
                shifts.push_back(std::nextafter(bound, -INFINITY));
            }
        }
        // The bounds of whole blocks, where a shift on its own needs none of the block's elements.
        for (std::size_t block = 0; block < N / 1024; ++block) {
            const auto first = summary.begin() + static_cast<std::ptrdiff_t>(32 * block);
            const auto above = first + static_cast<std::ptrdiff_t>(N / 32);
            if (std::any_of(first, first + 32, [](float b) { return std::isnan(b); })) continue;
            for (float bound : {*std::min_element(first, first + 32), *std::max_element(above, above + 32)}) {
                if (std::isinf(bound)) continue;
                shifts.push_back(bound);
                shifts.push_back(std::nextafter(bound, INFINITY));
                shifts.push_back(std::nextafter(bound, -INFINITY));
            }
        }
        ASSERT_LE(shifts.size(), static_cast<std::size_t>(fracflow::shift_batch::capacity));
        int known = 0;
        for (float x : shifts) {
            for (std::size_t w = 0; w < N / 32; ++w) known += x <= summary[w] || x > summary[N / 32 + w];
        }
        EXPECT_GT(known, static_cast<int>(shifts.size() * N / 32 / 4)) << c.what << ": the summary serves";
        const std::vector<float> reference = captured_sums(c.t, c.rho, shifts, false, 0.0f, unknowing_summary(N));
        for (bool emulated : {true, false}) {
            const std::vector<float> sums = captured_sums(c.t, c.rho, shifts, emulated);
            for (std::size_t shift = 0; shift < shifts.size(); ++shift) {
                EXPECT_TRUE(same_bits(sums[shift], reference[shift]))
                    << c.what << ", x = " << shifts[shift] << (emulated ? ", emulated" : "");
            }
        }
        for (std::size_t shift = 0; shift < shifts.size(); ++shift) {
            const float alone = captured_sums(c.t, c.rho, {shifts[shift]}, false)[0];
            EXPECT_TRUE(same_bits(alone, reference[shift])) << c.what << ", x = " << shifts[shift] << " alone";
        }
    }
}

TEST(FracflowReductions, InfiniteShiftsCaptureNothingOrEverything)
{
    const std::vector<float> t = random_field(2048, 4, -3.0f, 3.0f);
    const std::vector<float> rho(2048, 0.5f);
    for (bool emulated : {true, false}) {
        EXPECT_EQ(reduce(reduction::sum, t, rho, INFINITY, emulated).sum, 0.0f);
        EXPECT_EQ(reduce(reduction::sum, t, rho, -INFINITY, emulated).sum, 1024.0f);
    }
}

TEST(FracflowReductions, ACellNotResetKeepsTheFirstResult)
{
    const std::vector<float> t(1024, 1.0f);
    for (bool emulated : {true, false}) {
        const cells after = reduce(reduction::sum, t, t, 0.0f, emulated, {-7.0f, 7.0f, 1000.0f});
        EXPECT_EQ(after.sum, 2024.0f);
        const cells extremes = reduce(reduction::minmax, t, {}, 0, emulated, {-7.0f, 7.0f, 0.0f});
        EXPECT_EQ(extremes.min, -7.0f);
        EXPECT_EQ(extremes.max, 7.0f);
    }
}

TEST(FracflowReductions, SumsNearTheRoundingAgreeBitForBit)
{
    // Large and tiny terms: the order of the additions decides the last bits.
    std::vector<float> t = random_field(16384, 5, 0.0f, 1e-3f);
    for (std::size_t p = 0; p < t.size(); p += 513) t[p] = 3e4f;
    const std::vector<float> rho(t.size(), 1e5f);
    const float emulated = reduce(reduction::sum, t, rho, -1e-7f, true).sum;
    const float equivalent = reduce(reduction::sum, t, rho, -1e-7f, false).sum;
    EXPECT_TRUE(same_bits(emulated, equivalent)) << emulated << " " << equivalent;
    EXPECT_NEAR(emulated, captured_mass(rho, t, -1e-7f), 1e-5 * emulated);
}

// On a 2 x 2 grid, the first iteration's density step, and the commit with the potential step
// against the scalar solver's potential kernel.
TEST(FracflowPointKernels, TheDensityStepAndTheCommitAsWritten)
{
    const int n = 2;
    const frame::launch_geometry g = {4, 1};
    const float h = 0.75f, tau = 0.375f;
    // Step 2 moves t_rho0 by +2*Phi (fused) and t_rho1 by -2*Phi (rounded product).
    const std::vector<float> Phi = {0.5f, -0.25f, 1.0f + 0x1p-20f, 0.0f};
    const std::vector<float> m = random_field(8, 41, -1.0f, 1.0f);
    const std::vector<float> before0 = {1.0f, 2.0f, 3.0f, 4.0f};
    const std::vector<float> before1 = {0.5f, 0.5f, 0.5f, 0.5f};
    for (int step : {0, 2}) {
        const device_field d_Phi(Phi);
        const device_field s0(before0), s0_bar(std::vector<float>(4, -9.0f));
        const device_field s1(before1), s1_bar(std::vector<float>(4, -9.0f));
        FRAME_LAUNCH(rhoStep, g, 0)(d_Phi.get(), s0.get(), s0_bar.get(), s1.get(), s1_bar.get(), step);
        EXPECT_EQ(s0_bar.read(), before0);
        EXPECT_EQ(s1_bar.read(), before1);
        const std::vector<float> moved0 = s0.read();
        const std::vector<float> moved1 = s1.read();
        for (int p = 0; p < 4; ++p) {
            const float s = static_cast<float>(step);
            EXPECT_TRUE(same_bits(moved0[p], fused(s, Phi[p], before0[p]))) << p;
            EXPECT_TRUE(same_bits(moved1[p], before1[p] - s * Phi[p])) << p;
        }
    }

    // The commit of both densities, each with its shift: below 0 gives 0, above rho gives
    // rho, t_bar becomes 2*t_new - t_saved; Phi then steps by the committed bar fields. Each
    // case's first density beside the next one's.
    struct commit_case {
        float theta;
        std::vector<float> t, expected;
    };
    const commit_case commits[] = {
        {0.5f, {0.25f, 1.0f, 2.0f, 1.25f}, {0.0f, 0.5f, 1.0f, 0.75f}},
        {-INFINITY, {0.25f, -3.0f, 2.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
        {INFINITY, {0.25f, 1e30f, 2.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    const device_field d_rho(std::vector<float>(8, 1.0f));
    for (int k = 0; k < 3; ++k) {
        const commit_case& first = commits[k];
        const commit_case& second = commits[(k + 1) % 3];
        std::vector<float> t_values(first.t), expected(first.expected);
        t_values.insert(t_values.end(), second.t.begin(), second.t.end());
        expected.insert(expected.end(), second.expected.begin(), second.expected.end());
        const device_field t(t_values);
        const std::vector<float> saved = {0.0f, 0.5f, 1.0f, 0.75f, 0.25f, 0.0f, -1.0f, 2.0f};
        const device_field t_bar(saved);
        const device_field d_Phi(Phi), d_mbar(m);
        FRAME_LAUNCH(rho_commit_PhiUpdate, g, 0)
        (d_rho.get(), t.get(), t_bar.get(), first.theta, second.theta, d_Phi.get(), d_mbar.get(), n, h, tau);
        EXPECT_EQ(t.read(), expected) << "thetas " << first.theta << ", " << second.theta;
        const std::vector<float> bar = t_bar.read();
        for (int p = 0; p < 8; ++p) EXPECT_EQ(bar[p], 2.0f * expected[p] - saved[p]) << p;
        const device_field alone_Phi(Phi), committed0(std::vector<float>(bar.begin(), bar.begin() + 4)),
            committed1(std::vector<float>(bar.begin() + 4, bar.end()));
        FRAME_LAUNCH(PhiUpdate, g, 0)(alone_Phi.get(), d_mbar.get(), committed0.get(), committed1.get(), n, h, tau);
        expect_bitwise_equal(d_Phi.read(), alone_Phi.read());
    }
}

// The launches that carry reductions against their steps and reductions launched alone, bit
// for bit, emulated and by their host equivalents, on a grid of four blocks: the flux step with
// the searches' first pass, and the commit, potential and next density steps with the summary.
// The second density holds values that the summary leaves out (a NaN, a zero of negative sign).
TEST(FracflowPointKernels, LaunchesThatCarryReductionsGiveTheBitsOfTheirPartsAlone)
{
    const int n = 64;
    const int N = n * n;
    const frame::launch_geometry points = {1024, N / 1024};
    const frame::launch_geometry both = {1024, 2 * N / 1024};
    const frame::launch_geometry reset = {2 * fracflow::search_cells, 1};
    const float h = 1.0f / 63.0f, mu = 0.0625f, tau = 0.25f;
    const int step = 1;
    const std::vector<float> Phi = random_field(N, 51, -0.5f, 0.5f);
    const std::vector<float> m = random_field(2 * N, 52, -0.25f, 0.25f);
    const std::vector<float> mbar = random_field(2 * N, 53, -0.25f, 0.25f);
    std::vector<float> rho = random_field(2 * N, 54, 0.0f, 1.0f);
    std::vector<float> t = random_field(2 * N, 55, -0.25f, 1.25f);
    const std::vector<float> t_bar = random_field(2 * N, 56, 0.0f, 1.0f);
    t[N + 3 * 1024 + 7] = NAN;
    rho[N + 1024 + 64] = -0.0f;
    fracflow::shift_batches batches;
    const std::vector<float> x[2] = {{0.125f, 0.5f, 0.75f}, {-0.25f, 0.0f, 0.5f, 1.0f}};
    for (int d = 0; d < 2; ++d) {
        std::copy(x[d].begin(), x[d].end(), batches.of[d].x);
        batches.of[d].count = static_cast<int>(x[d].size());
    }
    const int stride = fracflow::search_cells;
    for (bool emulated : {true, false}) {
        const std::string mode = emulated ? "emulated" : "host equivalents";
        const reduction_mode running(emulated);
        const std::vector<float> summary = [&] {
            const device_field d_rho(rho), d_t(t), d_summary(std::vector<float>(2 * fracflow::warp_summary_floats(N)));
            const device_field d_cells(std::vector<float>(2 * stride));
            FRAME_LAUNCH(summarise_warps, both, 0)(d_rho.get(), d_t.get(), N, d_summary.get(), d_cells.get());
            return d_summary.read();
        }();
        for (int norm : {1, 2}) {
            const device_field d_Phi(Phi), d_m(m), d_mbar(mbar), d_rho(rho), d_t(t), d_summary(summary);
            const device_field d_cells(std::vector<float>(2 * stride, 3.0f));
            const device_field alone_m(m), alone_mbar(mbar), alone_cells(std::vector<float>(2 * stride, 3.0f));
            float* const sums = d_cells.get() + 5;
            if (norm == 1) {
                FRAME_LAUNCH(mUpdate_l1_firstPass, points, 0)
                (d_Phi.get(), d_m.get(), d_mbar.get(), n, h, mu, d_rho.get(), d_t.get(), batches, d_summary.get(), sums, d_cells.get());
                FRAME_LAUNCH(mUpdate_l1, points, 0)(d_Phi.get(), alone_m.get(), alone_mbar.get(), n, h, mu);
            } else {
                FRAME_LAUNCH(mUpdate_l2_firstPass, points, 0)
                (d_Phi.get(), d_m.get(), d_mbar.get(), n, h, mu, d_rho.get(), d_t.get(), batches, d_summary.get(), sums, d_cells.get());
                FRAME_LAUNCH(mUpdate_l2, points, 0)(d_Phi.get(), alone_m.get(), alone_mbar.get(), n, h, mu);
            }
            FRAME_LAUNCH(parallel_sums, both, 0)(d_rho.get(), d_t.get(), N, batches, d_summary.get(), alone_cells.get() + 5);
            expect_bitwise_equal(d_m.read(), alone_m.read());
            expect_bitwise_equal(d_mbar.read(), alone_mbar.read());
            std::vector<float> expected = alone_cells.read();
            for (int d = 0; d < 2; ++d) {
                expected[d * stride] = INFINITY;
                expected[d * stride + 1] = -INFINITY;
            }
            expect_bitwise_equal(d_cells.read(), expected);
            EXPECT_FALSE(HasFailure()) << mode << ", norm " << norm;
        }

        const float theta0 = 0.125f, theta1 = -0.0625f;
        const device_field d_rho(rho), d_Phi(Phi), d_mbar(mbar), d_t(t), d_t_bar(t_bar);
        const device_field d_summary(std::vector<float>(2 * fracflow::warp_summary_floats(N), 0.0f));
        const device_field d_cells(std::vector<float>(2 * stride, 0.0f));
        FRAME_LAUNCH(reset_search_cells, reset, 0)(d_cells.get());
        FRAME_LAUNCH(rho_commit_PhiUpdate_rhoStep_summarise, points, 0)
        (d_rho.get(), d_t.get(), d_t_bar.get(), theta0, theta1, d_Phi.get(), d_mbar.get(), n, h, tau, step,
         d_summary.get(), d_cells.get());
        const device_field alone_Phi(Phi), alone_t(t), alone_t_bar(t_bar);
        const device_field alone_summary(std::vector<float>(2 * fracflow::warp_summary_floats(N), 0.0f));
        const device_field alone_cells(std::vector<float>(2 * stride, 0.0f));
        FRAME_LAUNCH(rho_commit_PhiUpdate, points, 0)
        (d_rho.get(), alone_t.get(), alone_t_bar.get(), theta0, theta1, alone_Phi.get(), d_mbar.get(), n, h, tau);
        FRAME_LAUNCH(rhoStep, points, 0)(alone_Phi.get(), alone_t.get(), alone_t_bar.get(), alone_t.get() + N, alone_t_bar.get() + N, step);
        FRAME_LAUNCH(reset_search_cells, reset, 0)(alone_cells.get());
        FRAME_LAUNCH(summarise_warps, both, 0)(d_rho.get(), alone_t.get(), N, alone_summary.get(), alone_cells.get());
        expect_bitwise_equal(d_Phi.read(), alone_Phi.read());
        expect_bitwise_equal(d_t.read(), alone_t.read());
        expect_bitwise_equal(d_t_bar.read(), alone_t_bar.read());
        expect_bitwise_equal(d_summary.read(), alone_summary.read());
        expect_bitwise_equal(d_cells.read(), alone_cells.read());
        EXPECT_FALSE(HasFailure()) << mode;
    }
}

TEST(FracflowReductions, TwoFieldsInOneLaunchReduceAsEachAlone)
{
    // Two fields of two blocks one after the other, each with a batch of its own (of other
    // lengths) and cells of its own: a launch over both gives each field's summary, extremes
    // and sums of a launch over that field alone, bit for bit, in both modes. The second field
    // holds values that the summary leaves out, so that its cells and summary differ in kind.
    const std::size_t N = 2048;
    std::vector<float> rho[2] = {random_field(N, 31, 0.0f, 1.0f), random_field(N, 32, 0.0f, 2.0f)};
    std::vector<float> t[2] = {random_field(N, 33, -0.5f, 2.0f), random_field(N, 34, -1.0f, 3.0f)};
    t[1][5 * 32 + 3] = NAN;
    rho[1][40 * 32] = -0.0f;
    const std::vector<float> x[2] = {{0.25f, 0.5f, 1.5f}, {-1.0f, 0.0f, 0.75f, 1.0f, 2.5f}};
    const auto joined = [](const std::vector<float>& a, const std::vector<float>& b) {
        std::vector<float> both(a);
        both.insert(both.end(), b.begin(), b.end());
        return both;
    };
    const int stride = fracflow::search_cells;
    for (bool emulated : {true, false}) {
        const std::vector<float> summary = joined(warp_summary(rho[0], t[0], emulated), warp_summary(rho[1], t[1], emulated));
        const reduction_mode mode(emulated);
        const device_field d_rho(joined(rho[0], rho[1])), d_t(joined(t[0], t[1]));
        const device_field d_summary(std::vector<float>(summary.size(), 0.0f));
        const device_field d_cells(std::vector<float>(2 * stride, 0.0f));
        const frame::launch_geometry both = {1024, static_cast<int>(2 * N / 1024)};
        const frame::launch_geometry reset = {2 * stride, 1};
        FRAME_LAUNCH(reset_search_cells, reset, 0)(d_cells.get());
        FRAME_LAUNCH(summarise_warps, both, 0)(d_rho.get(), d_t.get(), static_cast<int>(N), d_summary.get(), d_cells.get());
        fracflow::shift_batches batches;
        for (int f = 0; f < 2; ++f) {
            std::copy(x[f].begin(), x[f].end(), batches.of[f].x);
            batches.of[f].count = static_cast<int>(x[f].size());
        }
        FRAME_LAUNCH(parallel_sums, both, 0)
        (d_rho.get(), d_t.get(), static_cast<int>(N), batches, d_summary.get(), d_cells.get() + 2);
        const std::vector<float> together = d_summary.read();
        for (std::size_t k = 0; k < summary.size(); ++k) {
            EXPECT_TRUE(same_bits(together[k], summary[k])) << k << (emulated ? ", emulated" : "");
        }
        const std::vector<float> values = d_cells.read();
        for (int f = 0; f < 2; ++f) {
            const cells alone = reduce(reduction::minmax, t[f], {}, 0.0f, emulated);
            EXPECT_TRUE(same_bits(values[f * stride], alone.min)) << f;
            EXPECT_TRUE(same_bits(values[f * stride + 1], alone.max)) << f;
            const std::vector<float> sums = captured_sums(t[f], rho[f], x[f], emulated);
            for (std::size_t c = 0; c < x[f].size(); ++c) {
                EXPECT_TRUE(same_bits(values[f * stride + 2 + c], sums[c])) << f << ", x = " << x[f][c];
            }
            for (int c = 2 + static_cast<int>(x[f].size()); c < stride; ++c) EXPECT_EQ(values[f * stride + c], 0.0f);
        }
    }
}

namespace {

// A density and its partial density on the device, with the search's cells.
struct search_setup {
    device_field rho, t, cells, warps;
    fracflow::search_device device;

    // Each pass evaluating levels of the bisection (the GPU flavour's by default), or, where
    // a search is given a guess, up to guided_shifts planned around it, of them up to
    // spare_shifts (unless 0) off the guess's path.
    search_setup(const std::vector<float>& rho_values, const std::vector<float>& t_values,
                 int levels = fracflow::search_device::max_levels, int guided_shifts = 0, int spare_shifts = 0)
        : rho(rho_values), t(t_values), cells(std::vector<float>(fracflow::search_cells, 0.0f)),
          warps(std::vector<float>(fracflow::warp_summary_floats(static_cast<int>(rho_values.size())), 0.0f)),
          device{cells.get(), warps.get(), static_cast<int>(rho_values.size()),
                 reduction_geometry(rho_values.size()), levels, guided_shifts, spare_shifts}
    {
    }

    float search(float mass, float maxRho, bool warm, fracflow::theta_history& history,
                 fracflow::shift_guess* guess = nullptr)
    {
        float theta;
        fracflow::search_shifts(device, rho.get(), t.get(), 1, mass, &maxRho, warm, &history, &theta, guess);
        return theta;
    }
};

std::vector<std::string> launched_kernels()
{
    std::vector<std::string> names;
    for (const rt::call_record& call : rt::calls()) {
        if (call.kind == rt::call_kind::launch) names.push_back(call.kernel_name);
    }
    return names;
}

}  // namespace

TEST(FracflowSearch, TheColdBracketComesFromTheExtremes)
{
    // rho = t = 1 on 1024 points: S(x) = 1024 (1 - x) between 0 and 1.
    search_setup s(std::vector<float>(1024, 1.0f), std::vector<float>(1024, 1.0f));
    fracflow::theta_history history;
    rt::reset();
    const float theta = s.search(500.0f, 1.0f, false, history);
    EXPECT_NEAR(theta, 1.0f - 500.0f / 1024.0f, 1e-6f);
    EXPECT_EQ(history.size(), 0) << "the history is kept only with warmStart";
    const std::vector<rt::call_record> calls = rt::calls();
    // The cells set on the device, the warp summary with the extremes, read back in one copy;
    // then the passes, each adding into sum cells after those of the passes before while they
    // last: here two passes of 127 shifts, the second in the cells set again.
    ASSERT_GE(calls.size(), 7u);
    EXPECT_STREQ(calls[0].kernel_name, "reset_search_cells");
    EXPECT_EQ(calls[0].block.x, static_cast<unsigned int>(fracflow::search_cells));
    EXPECT_STREQ(calls[1].kernel_name, "summarise_warps");
    EXPECT_EQ(calls[1].grid.x, 1u);
    EXPECT_EQ(calls[1].block.x, 1024u);
    EXPECT_EQ(calls[2].kind, rt::call_kind::memcpy);
    EXPECT_EQ(calls[2].source, s.cells.get());
    EXPECT_EQ(calls[2].bytes, 2 * sizeof(float));
    EXPECT_STREQ(calls[3].kernel_name, "parallel_sums");
    EXPECT_EQ(calls[4].kind, rt::call_kind::memcpy);
    EXPECT_STREQ(calls[5].kernel_name, "reset_search_cells");
    EXPECT_STREQ(calls[6].kernel_name, "parallel_sums");
    const std::size_t midpoints = (1u << fracflow::search_device::max_levels) - 1;
    EXPECT_EQ(calls[4].source, s.cells.get() + 2);
    EXPECT_EQ(calls[4].bytes, midpoints * sizeof(float)) << "a pass reads back its masses at once";
    for (const rt::call_record& call : calls) {
        if (call.kind == rt::call_kind::memcpy) EXPECT_EQ(call.copy_kind, cudaMemcpyDeviceToHost);
    }

    // Passes of two levels: every pass in the three cells after the last one's, and the same
    // shift.
    search_setup two_levels(std::vector<float>(1024, 1.0f), std::vector<float>(1024, 1.0f), 2);
    rt::reset();
    EXPECT_TRUE(same_bits(two_levels.search(500.0f, 1.0f, false, history), theta));
    const std::vector<std::string> launches = launched_kernels();
    EXPECT_EQ(std::count(launches.begin(), launches.end(), "reset_search_cells"), 1);
    std::vector<const float*> sources;
    for (const rt::call_record& call : rt::calls()) {
        if (call.kind == rt::call_kind::memcpy) sources.push_back(static_cast<const float*>(call.source));
    }
    ASSERT_GE(sources.size(), 4u);
    for (std::size_t k = 1; k < sources.size(); ++k) EXPECT_EQ(sources[k], two_levels.cells.get() + 2 + 3 * (k - 1)) << k;
    rt::stop_recording();
}

TEST(FracflowSearch, TwoDensitiesSideBySideTakeTheShiftsOfEachAlone)
{
    // Unlike densities, whose searches take unlike numbers of passes: side by side, each gets
    // the shift and the history it gets alone, bit for bit, in fewer copies than both alone.
    const std::size_t N = 4096;
    const std::vector<float> rho[2] = {random_field(N, 41, 0.0f, 1.0f), random_field(N, 43, 0.0f, 0.01f)};
    const std::vector<float> t[2] = {random_field(N, 42, -0.5f, 2.0f), random_field(N, 44, -1.0f, 1.0f)};
    const float maxRho[2] = {*std::max_element(rho[0].begin(), rho[0].end()), *std::max_element(rho[1].begin(), rho[1].end())};
    const float mass = 10.0f;
    std::vector<float> both_rho(rho[0]), both_t(t[0]);
    both_rho.insert(both_rho.end(), rho[1].begin(), rho[1].end());
    both_t.insert(both_t.end(), t[1].begin(), t[1].end());
    const auto copies = [] {
        int found = 0;
        for (const rt::call_record& call : rt::calls()) found += call.kind == rt::call_kind::memcpy;
        return found;
    };
    int passes_of_one = 0;  // side by side, once the other search has ended
    for (int levels : {1, 2, fracflow::search_device::max_levels}) {
        for (bool warm : {false, true}) {
            fracflow::theta_history alone_history[2], side_history[2];
            for (int k = 0; k < 10 && warm; ++k) {
                alone_history[0].append(0.5f + (k % 2 ? 0.01f : -0.01f));
                alone_history[1].append(40.0f);
            }
            side_history[0] = alone_history[0];
            side_history[1] = alone_history[1];
            float alone[2];
            int alone_copies = 0;
            for (int d = 0; d < 2; ++d) {
                search_setup s(rho[d], t[d], levels);
                rt::reset();
                alone[d] = s.search(mass, maxRho[d], warm, alone_history[d]);
                alone_copies += copies();
            }
            const device_field d_rho(both_rho), d_t(both_t);
            const device_field d_cells(std::vector<float>(2 * fracflow::search_cells, 0.0f));
            const device_field d_warps(std::vector<float>(2 * fracflow::warp_summary_floats(static_cast<int>(N)), 0.0f));
            const fracflow::search_device device = {d_cells.get(), d_warps.get(), static_cast<int>(N), reduction_geometry(N), levels, 0};
            float side[2];
            rt::reset();
            fracflow::search_shifts(device, d_rho.get(), d_t.get(), 2, mass, maxRho, warm, side_history, side);
            const int side_copies = copies();
            for (const rt::call_record& call : rt::calls()) {
                passes_of_one += call.kind == rt::call_kind::launch && std::string(call.kernel_name) == "parallel_sums" &&
                                 call.grid.x == N / 1024;
            }
            rt::stop_recording();
            for (int d = 0; d < 2; ++d) {
                EXPECT_TRUE(same_bits(side[d], alone[d])) << d << ", " << levels << " levels" << (warm ? ", warm" : "");
                ASSERT_EQ(side_history[d].size(), alone_history[d].size());
                for (int k = 0; k < side_history[d].size(); ++k) EXPECT_TRUE(same_bits(side_history[d][k], alone_history[d][k]));
            }
            EXPECT_LT(side_copies, alone_copies) << levels << " levels" << (warm ? ", warm" : "");
        }
    }
    EXPECT_GT(passes_of_one, 0);
}

TEST(FracflowSearch, MassAboveTheTotalEndsAtTheLowerEnd)
{
    std::vector<float> t = random_field(2048, 6, 0.0f, 1.0f);
    const std::vector<float> rho(2048, 1.0f);
    search_setup s(rho, t);
    fracflow::theta_history history;
    const float lower = *std::min_element(t.begin(), t.end()) - 1.0f;
    const float theta = s.search(4096.0f, 1.0f, false, history);
    EXPECT_GE(theta, lower);
    EXPECT_LE(theta - lower, 2e-6f);
}

TEST(FracflowSearch, TheHistoryBracketServesFromTheTenthShiftOn)
{
    // t = 2 - rho ... with rho = 1 everywhere: S(x) = 1024 * clamp(2 - x, 0, 1).
    search_setup s(std::vector<float>(1024, 1.0f), std::vector<float>(1024, 2.0f));
    const float mass = 256.0f;  // theta = 1.75
    // The first pass evaluates the bracket's ends with the midpoints that follow; where
    // an end misses, the cold one replaces it and the passes start over from a wider bracket.
    struct history_case {
        const char* what;
        float centre;
    };
    const history_case cases[] = {
        {"around theta", 1.75f},
        {"too high: the lower end from the minimum", 3.0f},
        {"too low: the upper end from the maximum", 0.5f},
    };
    int passes[3];
    for (int k = 0; k < 3; ++k) {
        const history_case& c = cases[k];
        fracflow::theta_history history;
        for (int j = 0; j < 10; ++j) history.append(c.centre + (j % 2 ? 0.01f : -0.01f));
        rt::reset();
        const float theta = s.search(mass, 1.0f, true, history);
        EXPECT_NEAR(theta, 1.75f, 1e-5f) << c.what;
        std::vector<std::string> launches = launched_kernels();
        passes[k] = static_cast<int>(std::count(launches.begin(), launches.end(), "parallel_sums"));
        launches.resize(3);
        const std::vector<std::string> first_pass = {"reset_search_cells", "summarise_warps", "parallel_sums"};
        EXPECT_EQ(launches, first_pass) << c.what;
        EXPECT_EQ(history.size(), 10);
        EXPECT_EQ(history[9], theta) << "the newest shift comes last";
        EXPECT_EQ(history[0], c.centre + 0.01f) << "the oldest one went";
    }
    EXPECT_LT(passes[0], passes[1]);
    EXPECT_LT(passes[0], passes[2]);

    // Fewer than ten shifts: the cold bracket.
    fracflow::theta_history short_history;
    for (int k = 0; k < 9; ++k) short_history.append(1.75f);
    rt::reset();
    s.search(mass, 1.0f, true, short_history);
    const std::vector<std::string> cold_start = {"reset_search_cells", "summarise_warps", "parallel_sums",
                                                 "reset_search_cells"};
    std::vector<std::string> launches = launched_kernels();
    launches.resize(4);
    EXPECT_EQ(launches, cold_start);
    EXPECT_EQ(short_history.size(), 10);
    rt::stop_recording();
}

TEST(FracflowSearch, TheLowerEndIsWidenedByOnePercent)
{
    // A history far too high: the lower end becomes min(t) - maxRho = 1, less 1 % of itself.
    // Asking for more than all the mass, the bisection only lowers the upper end onto it.
    search_setup s(std::vector<float>(1024, 1.0f), std::vector<float>(1024, 2.0f));
    fracflow::theta_history history;
    for (int k = 0; k < 10; ++k) history.append(50.0f);
    EXPECT_NEAR(s.search(2048.0f, 1.0f, true, history), 0.99f, 1e-5f);
}

TEST(FracflowSearch, EndsWhenTheBracketCannotNarrow)
{
    // More mass asked than there is, and a bracket [-2^-149, 0]: the midpoint rounds onto an
    // end, the masses stay 1 apart and the width stays above a millionth of the midpoint, 0.
    const float tiny = std::numeric_limits<float>::denorm_min();
    search_setup s(std::vector<float>(1024, tiny), std::vector<float>(1024, 0.0f), 1);
    fracflow::theta_history history;
    rt::reset();
    const float theta = s.search(1.0f, tiny, false, history);
    int passes = 0;
    for (const std::string& kernel : launched_kernels()) passes += kernel == "parallel_sums";
    rt::stop_recording();
    EXPECT_GE(passes, 1);
    EXPECT_LT(passes, 300);
    EXPECT_LE(theta, 0.0f);
    EXPECT_GE(theta, -tiny);
}

TEST(FracflowSearch, EveryLookAheadTakesTheDecisionsOfTheOneAtATimeBisection)
{
    // Searches cold and from histories near, above and below theta, on fields of several
    // blocks: each number of levels per pass gives the shift of one level per pass, bit for
    // bit, and the same history after it; deeper passes read back fewer times.
    const std::vector<float> t = random_field(8192, 11, -0.5f, 2.0f);
    const std::vector<float> rho = random_field(8192, 12, 0.0f, 1.0f);
    const float total = static_cast<float>(captured_mass(rho, t, -INFINITY));
    struct search_case {
        const char* what;
        float mass;
        std::vector<float> history;
    };
    std::vector<search_case> cases = {
        {"cold", 0.3f * total, {}},
        {"cold, all of the mass", total, {}},
        {"cold, more than all", 2 * total, {}},
        {"history far above", 0.3f * total, std::vector<float>(10, 40.0f)},
        {"history far below", 0.3f * total, std::vector<float>(10, -40.0f)},
    };
    // Histories as the iteration leaves them: around the shift, alternating.
    for (float fraction : {0.1f, 0.5f, 0.9f}) {
        search_setup cold(rho, t, 1);
        fracflow::theta_history none;
        const float theta = cold.search(fraction * total, 1.0f, false, none);
        std::vector<float> around;
        for (int k = 0; k < 10; ++k) around.push_back(theta + (k % 2 ? 0.01f : -0.01f));
        cases.push_back({"history near", fraction * total, around});
    }
    for (const search_case& c : cases) {
        int previous_copies = 1 << 30;
        float one_level = 0.0f;
        for (int levels = 1; levels <= fracflow::search_device::max_levels; ++levels) {
            search_setup s(rho, t, levels);
            fracflow::theta_history history;
            for (float theta : c.history) history.append(theta);
            rt::reset();
            const float theta = s.search(c.mass, 1.0f, !c.history.empty(), history);
            int copies = 0;
            for (const rt::call_record& call : rt::calls()) copies += call.kind == rt::call_kind::memcpy;
            rt::stop_recording();
            if (levels == 1) one_level = theta;
            EXPECT_TRUE(same_bits(theta, one_level)) << c.what << ", " << levels << " levels";
            if (!c.history.empty()) EXPECT_TRUE(same_bits(history[9], theta)) << c.what;
            EXPECT_LE(copies, previous_copies) << c.what << ", " << levels << " levels";
            previous_copies = copies;
        }
        // The GPU's passes from a history near the shift: at most 8 copies for the iteration's two.
        if (std::string(c.what) == "history near") EXPECT_LE(previous_copies, 4) << c.mass;
    }
}

namespace {

// A guess of shift v: the last two shifts both v, final brackets of that width.
fracflow::shift_guess guess_of(float v, float width)
{
    fracflow::shift_guess guess;
    guess.record(v, width);
    guess.record(v, width);
    return guess;
}

int copies_recorded()
{
    int copies = 0;
    for (const rt::call_record& call : rt::calls()) copies += call.kind == rt::call_kind::memcpy;
    return copies;
}

}  // namespace

TEST(FracflowSearch, PassesPlannedAroundAGuessTakeTheDecisionsOfTheOneAtATimeBisection)
{
    // Guesses good, off and of no use, cold and from histories around the shift, above it and
    // below it, each number of planned shifts, and some with room for only one or two beside the
    // guess's path: the shift and the history of the one-at-a-time bisection, bit for bit. A
    // good guess ends a search in its first pass, the copy after the summary's, where a history
    // bracket that misses is replaced too; a guess of the search's own shift does so with room
    // for one beside its path, which the pass holds first, down to the final bracket. Ten shifts
    // are fewer than the levels from the cold bracket down to the final one: the ends of the
    // window around the guess decide the steps above it.
    const std::vector<float> t = random_field(8192, 11, -0.5f, 2.0f);
    const std::vector<float> rho = random_field(8192, 12, 0.0f, 1.0f);
    const float total = static_cast<float>(captured_mass(rho, t, -INFINITY));
    for (float fraction : {0.1f, 0.5f, 0.9f}) {
        const float mass = fraction * total;
        search_setup one_at_a_time(rho, t, 1);
        fracflow::theta_history none;
        const float theta = one_at_a_time.search(mass, 1.0f, false, none);
        struct guess_case {
            const char* what;
            float at, width;
        };
        const guess_case guesses[] = {
            {"good", theta, 1e-6f},
            {"good, narrower than the final bracket", theta, 1e-12f},
            {"a little off", theta + 1e-3f, 1e-6f},
            {"far off", theta + 30.0f, 1e-6f},
            {"not finite", NAN, 1e-6f},
            {"of an unbounded final bracket, not known", theta, INFINITY},
        };
        for (float history_at : {NAN, 0.0f, 0.5f, -0.5f}) {
            const bool warm = !std::isnan(history_at);
            fracflow::theta_history around;
            for (int k = 0; k < 10 && warm; ++k) around.append(theta + history_at + (k % 2 ? 0.01f : -0.01f));
            fracflow::theta_history expected_history = around;
            const float expected = warm ? one_at_a_time.search(mass, 1.0f, true, expected_history) : theta;
            std::vector<guess_case> cases(std::begin(guesses), std::end(guesses));
            const char* const own = "the search's own shift";
            cases.push_back({own, expected, 1e-6f});
            for (const guess_case& g : cases) {
                const int most_planned = fracflow::shift_batch::capacity - 2;
                const std::pair<int, int> plans[] = {{1, 0},           {8, 0},           {10, 0},
                                                     {most_planned, 0}, {most_planned, 1}, {most_planned, 2}};
                for (const std::pair<int, int>& plan : plans) {
                    const int most = plan.first;
                    search_setup s(rho, t, 2, most, plan.second);
                    fracflow::theta_history history = around;
                    fracflow::shift_guess guess = guess_of(g.at, g.width);
                    rt::reset();
                    const float found = s.search(mass, 1.0f, warm, history, &guess);
                    const int copies = copies_recorded();
                    rt::stop_recording();
                    const std::string what = std::string(g.what) + ", history at " + std::to_string(history_at) +
                                             ", " + std::to_string(most) + " shifts, " + std::to_string(plan.second) +
                                             " spare, mass " + std::to_string(mass);
                    EXPECT_TRUE(same_bits(found, expected)) << what;
                    if (warm) EXPECT_TRUE(same_bits(history[9], expected_history[9])) << what;
                    if ((std::string(g.what) == "good" && plan.second == 0 && most > 8) ||
                        (g.what == own && most > 8)) {
                        EXPECT_EQ(copies, 2) << what;
                    }
                }
            }
        }
    }
}

TEST(FracflowSearch, GuessesCarriedFromSearchToSearchChangeNoShift)
{
    // A partial density moving from iteration to iteration, as t does: searched with the guess
    // each search leaves for the next, and one level per pass, the same shifts and histories.
    const std::size_t N = 4096;
    const std::vector<float> rho = random_field(N, 21, 0.0f, 1.0f);
    const std::vector<float> noise = random_field(N, 22, -1.0f, 1.0f);
    for (bool warm : {false, true}) {
        fracflow::theta_history guided_history, plain_history;
        fracflow::shift_guess guess;
        int guided_copies = 0, plain_copies = 0;
        for (int iteration = 0; iteration < 40; ++iteration) {
            std::vector<float> t(N);
            for (std::size_t p = 0; p < N; ++p) {
                t[p] = rho[p] + 0.01f * static_cast<float>(iteration) + 0.05f * noise[p] * std::sin(0.3f * static_cast<float>(iteration));
            }
            search_setup guided(rho, t, 2, 24), plain(rho, t, 1);
            rt::reset();
            const float by_guess = guided.search(0.4f * static_cast<float>(N), 1.0f, warm, guided_history, &guess);
            guided_copies += copies_recorded();
            rt::reset();
            const float by_level = plain.search(0.4f * static_cast<float>(N), 1.0f, warm, plain_history);
            plain_copies += copies_recorded();
            rt::stop_recording();
            ASSERT_TRUE(same_bits(by_guess, by_level)) << iteration << (warm ? ", warm" : ", cold");
            ASSERT_EQ(guided_history.size(), plain_history.size());
            for (int k = 0; k < plain_history.size(); ++k) EXPECT_TRUE(same_bits(guided_history[k], plain_history[k]));
        }
        EXPECT_LT(3 * guided_copies, plain_copies) << (warm ? "warm" : "cold");
    }
}
