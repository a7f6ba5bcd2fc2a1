#ifndef FRAME_CUDA_CHECK_H
#define FRAME_CUDA_CHECK_H

#include <cuda_runtime.h>

namespace frame {

// Returns at once on cudaSuccess; otherwise prints the runtime's text for the status and fails
// the internal assertion "false".
void check_cuda_status(cudaError_t status);

}  // namespace frame

#endif
