// Host equivalents: host code that the CPU stand-in runs in place of a kernel's emulated
// threads, for kernels whose emulation costs far more than what they compute (barriers and
// shuffles switch between fibers). An equivalent must compute exactly what one valid execution
// of the kernel computes.
#ifndef CPU_RUNTIME_HOST_EQUIVALENT_H
#define CPU_RUNTIME_HOST_EQUIVALENT_H

#include <cuda_runtime.h>

namespace cpu_runtime {
namespace detail {
bool register_equivalent(const void* kernel, const void* equivalent);
int chosen_instruction_level();
}  // namespace detail

// Of host code built for each instruction level (CPU_RUNTIME_BEGIN_AVX2 and
// CPU_RUNTIME_BEGIN_AVX512 in a build of loops for every level), the one for the level that the
// kernels' loops take.
template <class T>
T at_instruction_level(T baseline, T avx2, T avx512)
{
    const int level = detail::chosen_instruction_level();
    return level == detail::level_avx512 ? avx512 : level == detail::level_avx2 ? avx2 : baseline;
}

// From now on a launch of kernel calls equivalent(grid, block, arguments...) instead of
// running the kernel's threads, unless the equivalent returns false for that launch.
template <typename... Params>
bool register_host_equivalent(void (*kernel)(Params...), bool (*equivalent)(dim3, dim3, Params...))
{
    return detail::register_equivalent(reinterpret_cast<const void*>(kernel),
                                       reinterpret_cast<const void*>(equivalent));
}

// Runs blocks [first, end) of a launch of kernel over grid and block on the calling thread, as
// a share of a launch of a kernel whose threads never wait runs: for the tasks of a host
// equivalent that take a point kernel's steps before work of their own, on the blocks they are
// about to read: CPU_RUNTIME_RUN_HERE(kernel)(grid, block, first, end, arguments...). A thread
// that reaches a barrier or a shuffle faults the device, as in a launch.
#define CPU_RUNTIME_RUN_HERE(kernel) (::cpu_runtime::launcher<decltype(&kernel), &kernel>::run_here)

// Calls task(context, i) once for each i < count, spread over as many worker threads as a
// launch of cuda_threads threads would take, and returns when all calls have finished. As for a
// kernel, what a thread costs is learnt from the task's latest calls, here from the time of
// every participant (in one call of eight), as the calls may cost unevenly. Where more than
// half of the workers would take part, all of them do: the calls then read the blocks that the
// kernels over the whole field left in each worker's cache.
void parallel_for(unsigned int count, unsigned long long cuda_threads,
                  void (*task)(const void* context, unsigned int index), const void* context);

}  // namespace cpu_runtime

#endif
