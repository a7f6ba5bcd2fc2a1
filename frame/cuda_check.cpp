#include "cuda_check.h"

#include "call.h"
#include "console.h"


namespace frame {

void check_cuda_status(cudaError_t status)
{
    if (status == cudaSuccess) return;
    console() << cudaGetErrorString(status) << std::endl;
    FRAME_ASSERT(false);
}

void check_launches()
{
    check_cuda_status(cudaGetLastError());
}

}  // namespace frame
