// Controls of the CPU stand-in that a host process needs and the CUDA runtime has no call for.
#ifndef CPU_RUNTIME_CONTROL_H
#define CPU_RUNTIME_CONTROL_H

namespace cpu_runtime {

// Number of CPU threads that run the blocks of a launch, the launching thread included.
// Defaults to configured_threads().
unsigned int worker_count();
void set_worker_count(unsigned int count);

// GRIDFLOW_THREADS where it is a whole number from 1 to 1024 in decimal digits and nothing else
// (no sign, blank or point), else the processors this process may run on: the one reading of
// the setting, which the front ends report too.
unsigned int configured_threads();

// Joins the worker threads; the next launch starts them again. A host that unloads the code
// calls this first: joining threads while a library is being unloaded can deadlock.
void stop_workers();

// The instruction level whose loops the launches of kernels built for every level take: the
// processor's best ("baseline", "avx2" or "avx512"), capped by GRIDFLOW_CPU_LEVEL where that
// names a lower one.
const char* instruction_level();

}  // namespace cpu_runtime

#endif
