// Ctrl-C during a call: the module asks the host between iterations and, once the host says the
// user has interrupted it, must end there with MATLAB's report, holding nothing (the driver
// fixture checks the runtime's record), and must run normally the next time.
#ifndef TESTS_INTERRUPTS_H
#define TESTS_INTERRUPTS_H

#include <cpu_runtime/testing.h>
#include <mex_host/host.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Interrupts call at the poll-th time it asks and returns the kernels it launched before, from
// the runtime's record.
template <typename Call>
std::vector<std::string> launches_before_interrupt(Call call, const char* module, unsigned long poll)
{
    namespace rt = cpu_runtime::testing;
    rt::reset();
    mex_host::interrupt_at_poll(poll);
    const mex_host::call_result result = call();
    EXPECT_EQ(result.interrupt_polls, poll) << module << ": the call went on past the interrupt";
    EXPECT_TRUE(result.error) << module;
    if (result.error) {
        EXPECT_EQ(result.error->identifier, "gridflow:interrupted");
        EXPECT_EQ(result.error->message, std::string("Operation terminated by user during ") + module + ".");
    }
    EXPECT_TRUE(result.console_restored) << module;
    EXPECT_FALSE(mex_host::interrupt_pending()) << module << ": the interrupt was left for the host to act on again";
    EXPECT_EQ(rt::live_allocations(), 0u) << module << ": an interrupted call left device memory behind";
    EXPECT_EQ(rt::live_streams(), 0u) << module << ": an interrupted call left a stream behind";
    std::vector<std::string> launches;
    for (const rt::call_record& record : rt::calls()) {
        if (record.kind == rt::call_kind::launch) launches.push_back(record.kernel_name);
    }

    const mex_host::call_result again = call();
    EXPECT_FALSE(again.error) << module << ": the call after an interrupt failed";
    return launches;
}

// For a module that asks once an iteration: it ends before its first launch when interrupted at
// once, and after whole iterations, as many launches each, when interrupted later.
template <typename Call>
void expect_interrupts_between_iterations(Call call, const char* module)
{
    EXPECT_TRUE(launches_before_interrupt(call, module, 1).empty()) << module;
    const std::size_t one_iteration = launches_before_interrupt(call, module, 2).size();
    EXPECT_GT(one_iteration, 0u) << module;
    EXPECT_EQ(launches_before_interrupt(call, module, 4).size(), 3 * one_iteration) << module;
}

#endif
