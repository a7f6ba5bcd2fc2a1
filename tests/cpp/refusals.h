// Tables of calls a driver must refuse, run through the in-process host.
#ifndef TESTS_REFUSALS_H
#define TESTS_REFUSALS_H

#include <mex_host/host.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct refusal {
    std::vector<const mxArray*> inputs;
    int nlhs;
    std::string message;
};

inline std::vector<const mxArray*> replaced(std::vector<const mxArray*> inputs, int position,
                                            const mxArray* replacement)
{
    inputs[position] = replacement;
    return inputs;
}

inline std::vector<const mxArray*> without_last(std::vector<const mxArray*> inputs)
{
    inputs.pop_back();
    return inputs;
}

// Each call raises "error:error" with its message before it prints anything, and leaves the
// console as it found it.
template <typename Module>
void expect_refusals(Module module, const std::vector<refusal>& refusals)
{
    for (const refusal& r : refusals) {
        const mex_host::call_result result = module(r.nlhs, r.inputs);
        ASSERT_TRUE(result.error) << r.message;
        EXPECT_EQ(result.error->identifier, "error:error");
        EXPECT_EQ(result.error->message, r.message);
        EXPECT_EQ(result.console, "") << r.message;
        EXPECT_TRUE(result.console_restored) << r.message;
    }
}

#endif
