// Internal machinery shared by the stand-in's translation units.
#ifndef CPU_RUNTIME_STATE_H
#define CPU_RUNTIME_STATE_H

#include <cpu_runtime/testing.h>

namespace cpu_runtime::detail {

// Counts a call of this kind and returns the status of a fault armed for it, else cudaSuccess.
cudaError_t armed_fault(testing::call_kind kind);

// Appends the call to the record while recording is on.
void record(const testing::call_record& call);

// Both record the call and return its status.
cudaError_t finish(testing::call_record call);
// Whether calls are being recorded or faults are armed: until a test asks for either, a call
// need not build its record.
bool recording();
// finish for a call that is not recorded.
cudaError_t finish_quietly(cudaError_t status);

// A launch on the default stream or on a stream that exists.
bool is_known_stream(cudaStream_t stream);

// The instruction level of the loops that launches take, where a kernel has loops of each.
int chosen_instruction_level();

// A fault inside a kernel: reported by the next runtime call that waits for the device, as the
// CUDA runtime reports it, and by no later one.
void report_kernel_fault(cudaError_t status);
cudaError_t take_kernel_fault();

// What cudaGetLastError reports, cleared.
cudaError_t take_last_failure();

}  // namespace cpu_runtime::detail

#endif
