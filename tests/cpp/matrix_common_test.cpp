// The host side of the matrix solvers: norm sums, complex conversions, the shape of L.
#include "matrix_common/fields.h"

#include <mex_host/host.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The body of a module's mexFunction; what it returns becomes the call's output.
std::function<mxArray*()> module_body;

void test_module(int, mxArray* plhs[], int, const mxArray*[])
{
    plhs[0] = module_body();
}

mex_host::call_result run(std::function<void()> body)
{
    module_body = [body] {
        body();
        return static_cast<mxArray*>(nullptr);
    };
    return mex_host::call(&test_module, 1, {});
}

}  // namespace

TEST(MatrixNormSums, OfKnownFields)
{
    // One matrix per point, N = 2: at point 1 the values 3 and 4 in two planes.
    std::vector<float> x(18, 0.0f);
    x[1 + 2 * 0] = 3.0f;
    x[1 + 2 * 5] = -4.0f;
    EXPECT_EQ(matrix_common::norm_sum_l1(x.data(), 2, 1), 7.0f);
    EXPECT_EQ(matrix_common::norm_sum_l2(x.data(), 2, 1), 5.0f);

    // A complex field: real half then imaginary half; the entry 3 + 4i has modulus 5.
    std::vector<float> z(36, 0.0f);
    z[1 + 2 * 4] = 3.0f;
    z[18 + 1 + 2 * 4] = 4.0f;
    z[0] = -1.0f;
    EXPECT_EQ(matrix_common::norm_sum_l1_complex(z.data(), 2, 1), 6.0f);
    EXPECT_EQ(matrix_common::norm_sum_l2_complex(z.data(), 2, 1), 1.0f + 5.0f);
    // The l2 sum takes every real and imaginary part of a point together.
    z[18 + 0] = 2.0f;
    z[2] = 2.0f;
    EXPECT_EQ(matrix_common::norm_sum_l2_complex(z.data(), 2, 1), 3.0f + 5.0f);
}

TEST(MatrixFields, ComplexConversionsKeepTheHalves)
{
    const mex_host::array complex = mex_host::make_complex({1, 3}, {1, 2, 3}, {-1, -2, -3});
    const mex_host::array real = mex_host::make_double({1, 3}, {4, 5, 6});
    float halves[6];
    matrix_common::copy_complex(complex.get(), halves, 3);
    EXPECT_EQ(std::vector<float>(halves, halves + 6), (std::vector<float>{1, 2, 3, -1, -2, -3}));
    matrix_common::copy_complex(real.get(), halves, 3);
    EXPECT_EQ(std::vector<float>(halves, halves + 6), (std::vector<float>{4, 5, 6, 0, 0, 0}));

    const float values[4] = {0.5f, 1.5f, -2.0f, 3.0f};
    const mwSize dims[2] = {1, 2};
    module_body = [&] { return matrix_common::create_complex_array(2, dims, values); };
    const mex_host::call_result made = mex_host::call(&test_module, 1, {});
    ASSERT_TRUE(made.outputs[0]);
    EXPECT_EQ(mex_host::real_values(made.outputs[0].get()), (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(mxGetPi(made.outputs[0].get())[0], -2.0);
    EXPECT_EQ(mxGetPi(made.outputs[0].get())[1], 3.0);
}

TEST(MatrixFields, TheStackMustBeThreeByThreeByEll)
{
    struct shape {
        std::vector<mwSize> dims;
        int ell;  // 0: refused
    };
    const shape shapes[] = {{{3, 3, 2}, 2}, {{3, 3, 7}, 7}, {{3, 3, 1}, 0}, {{3, 3, 0}, 0},
                            {{3, 4, 2}, 0}, {{4, 3, 2}, 0}, {{3, 3, 2, 2}, 0}, {{3, 3}, 0}};
    for (const shape& s : shapes) {
        const mex_host::array L = mex_host::make_double(s.dims);
        int ell = -1;
        const mex_host::call_result result = run([&] { ell = matrix_common::stack_size(L.get()); });
        if (s.ell == 0) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->message, "L must be 3x3xell.");
        } else {
            EXPECT_FALSE(result.error);
            EXPECT_EQ(ell, s.ell);
        }
    }
    EXPECT_FALSE(run([] { matrix_common::require_indexable(65536, 3640, 9); }).error);
    EXPECT_EQ(run([] { matrix_common::require_indexable(65536, 3641, 9); }).error->message,
              "L has too many matrices for a grid of this size.");
    EXPECT_TRUE(run([] { matrix_common::require_indexable(65536, 1821, 18); }).error);
}
