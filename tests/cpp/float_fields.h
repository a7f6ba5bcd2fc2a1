// Float fields for kernel tests: random fills and comparisons bit for bit.
#ifndef TESTS_FLOAT_FIELDS_H
#define TESTS_FLOAT_FIELDS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

// x*y + z rounded once, for the references' named multiply-adds: the C library's fma, but on
// Windows, where MinGW-w64's is not correctly rounded, the processor's instruction.
#if defined(_WIN32)
__attribute__((target("fma"))) inline float fused(float x, float y, float z)
{
    return __builtin_fmaf(x, y, z);
}
#else
inline float fused(float x, float y, float z)
{
    return std::fma(x, y, z);
}
#endif

inline bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::vector<float> random_field(std::size_t count, std::mt19937& generator, float scale)
{
    std::uniform_real_distribution<float> value(-scale, scale);
    std::vector<float> field(count);
    for (float& v : field) v = value(generator);
    return field;
}

inline void expect_bitwise_equal(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) {
        ASSERT_TRUE(same_bits(actual[k], expected[k]))
            << "element " << k << ": " << actual[k] << " instead of " << expected[k];
    }
}

#endif
