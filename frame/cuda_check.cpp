#include "cuda_check.h"

#include "call.h"
#include "console.h"


namespace frame {

void check_cuda_status(cudaError_t status)
{
    if (status == cudaSuccess) return;
    // A GPU module on a machine without the driver or a device: what to do about it, in place of
    // the runtime's words for it.
    if (status == cudaErrorInsufficientDriver || status == cudaErrorNoDevice) {
        console() << no_gpu_message << std::endl;
    } else {
        console() << cudaGetErrorString(status) << std::endl;
    }
    FRAME_ASSERT(false);
}

void check_launches()
{
    check_cuda_status(cudaGetLastError());
}

}  // namespace frame
