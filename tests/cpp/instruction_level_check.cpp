// Linked into the kernel tests built for every instruction level: the launches take the level
// that the run asks for, so that each run tests the loops it names.
#include <cpu_runtime/control.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(InstructionLevels, LaunchesTakeTheLevelTheRunAsksFor)
{
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512vl");
    const char* const cap = std::getenv("GRIDFLOW_CPU_LEVEL");
    const std::string expected = cap != nullptr && std::string(cap) == "baseline" ? "baseline"
                                 : avx512 && cap == nullptr                     ? "avx512"
                                 : avx2                                          ? "avx2"
                                                                                 : "baseline";
    EXPECT_EQ(cpu_runtime::instruction_level(), expected);
}
