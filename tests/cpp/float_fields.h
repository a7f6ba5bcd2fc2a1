// Float fields for kernel tests: random fills and comparisons bit for bit.
#ifndef TESTS_FLOAT_FIELDS_H
#define TESTS_FLOAT_FIELDS_H

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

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
