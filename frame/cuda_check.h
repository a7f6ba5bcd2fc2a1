#ifndef FRAME_CUDA_CHECK_H
#define FRAME_CUDA_CHECK_H

#include <cuda_runtime.h>

namespace frame {

// What a call prints where the runtime finds no driver or no device.
constexpr const char* no_gpu_message = "no NVIDIA driver or GPU found; the CPU flavour is gridflow_flavour('cpu')";

// Returns at once on cudaSuccess; otherwise prints the runtime's text for the status (for no
// driver or no device, no_gpu_message) and fails the internal assertion "false".
void check_cuda_status(cudaError_t status);

// Checks, once after a loop of launches that are not checked one by one, that none of them
// failed: a launch the runtime refuses (no code for the device, say) leaves the buffers as
// they were, and the copies after it succeed.
void check_launches();

}  // namespace frame

#endif
