// Every runtime call of a module that can fail, failed in turn: the call must end with the
// runtime's text and the assertion report, leaving nothing allocated and no stream open.
#ifndef TESTS_FAULT_SWEEP_H
#define TESTS_FAULT_SWEEP_H

#include <cpu_runtime/testing.h>
#include <mex_host/host.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <map>
#include <string>
#include <utility>

inline bool same_outputs(const mex_host::call_result& a, const mex_host::call_result& b)
{
    if (a.outputs.size() != b.outputs.size()) return false;
    for (std::size_t k = 0; k < a.outputs.size(); ++k) {
        const mxArray* x = a.outputs[k].get();
        const mxArray* y = b.outputs[k].get();
        if ((x == nullptr) != (y == nullptr)) return false;
        if (x != nullptr && mex_host::real_values(x) != mex_host::real_values(y)) return false;
    }
    return true;
}

// Runs the call once to count its runtime calls of each kind, then once for every one of them
// with that call failing. Calls of the ignored kinds are those whose status the module does not
// examine by design: it must then finish with the outputs of the clean call. Returns the number
// of faults injected.
template <typename Call>
int sweep_faults(Call call, const char* module,
                 std::initializer_list<cpu_runtime::testing::call_kind> ignored = {})
{
    namespace rt = cpu_runtime::testing;
    using rt::call_kind;
    rt::reset();
    const mex_host::call_result clean = call();
    EXPECT_FALSE(clean.error) << module << ": the call to fail must succeed on its own";
    std::map<call_kind, int> counts;
    for (const rt::call_record& record : rt::calls()) ++counts[record.kind];

    const std::pair<call_kind, const char*> failing[] = {
        {call_kind::malloc, "malloc"},
        {call_kind::memcpy, "memcpy"},
        {call_kind::memcpy_to_symbol, "memcpy_to_symbol"},
        {call_kind::device_synchronize, "device_synchronize"},
        {call_kind::stream_create, "stream_create"},
        {call_kind::launch, "launch"},
    };
    int injected = 0;
    for (const auto& [kind, name] : failing) {
        for (int occurrence = 1; occurrence <= counts[kind]; ++occurrence) {
            rt::reset();
            rt::fail(kind, occurrence, cudaErrorLaunchFailure);
            const mex_host::call_result result = call();
            ++injected;
            const std::string where =
                std::string(module) + ", " + name + " " + std::to_string(occurrence);
            if (std::find(ignored.begin(), ignored.end(), kind) != ignored.end()) {
                EXPECT_FALSE(result.error) << where;
                EXPECT_TRUE(same_outputs(result, clean)) << where;
                EXPECT_EQ(rt::live_allocations(), 0u) << where;
                continue;
            }
            EXPECT_TRUE(result.error && result.error->assertion) << where;
            EXPECT_TRUE(!result.lines().empty() &&
                        result.lines().back() == "unspecified launch failure") << where;
            EXPECT_EQ(rt::live_allocations(), 0u) << where;
            EXPECT_EQ(rt::live_streams(), 0u) << where;
            EXPECT_TRUE(result.console_restored) << where;
            for (const mex_host::array& output : result.outputs) EXPECT_EQ(output, nullptr) << where;
        }
    }
    rt::reset();
    std::cout << module << ": " << injected << " faults injected\n";
    return injected;
}

#endif
