#ifndef FRAME_CUDA_CHECK_H
#define FRAME_CUDA_CHECK_H

#include <cuda_runtime.h>

namespace frame {

// Returns at once on cudaSuccess; otherwise prints the runtime's text for the status and fails
// the internal assertion "false".
void check_cuda_status(cudaError_t status);

// Checks, once after a loop of launches that are not checked one by one, that none of them
// failed: a launch the runtime refuses (no code for the device, say) leaves the buffers as
// they were, and the copies after it succeed.
void check_launches();

}  // namespace frame

#endif
