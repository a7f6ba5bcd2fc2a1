// The fixture of the driver tests: each test starts with a clean runtime record, and no call
// of it may leave device memory or a stream behind.
#ifndef TESTS_DRIVER_FIXTURE_H
#define TESTS_DRIVER_FIXTURE_H

#include <cpu_runtime/testing.h>

#include <gtest/gtest.h>

class driver_test : public ::testing::Test {
protected:
    void SetUp() override { cpu_runtime::testing::reset(); }
    void TearDown() override
    {
        EXPECT_EQ(cpu_runtime::testing::live_allocations(), 0u) << "a call left device memory behind";
        EXPECT_EQ(cpu_runtime::testing::live_streams(), 0u) << "a call left a stream behind";
        cpu_runtime::testing::stop_recording();
    }
};

#endif
