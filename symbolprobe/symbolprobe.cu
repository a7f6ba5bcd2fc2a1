// symbolprobe
//
// Checks that a host array can be written into constant memory and read back through a
// kernel, printing a checkpoint after each stage so that a failure shows how far it got. Its
// inputs are ignored and it returns nothing.
#include "frame/call.h"
#include "frame/console.h"
#include "frame/cuda_check.h"
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "mex.h"

#include <cuda_runtime.h>

#include <ostream>

__constant__ float c_arr[10];

// Thread j copies element j of c_arr into the buffer.
__global__ void test_kernel(float* buffer)
{
    const int j = blockIdx.x * blockDim.x + threadIdx.x;
    buffer[j] = c_arr[j];
}

extern "C" MEX_EXPORT void mexFunction(int, mxArray*[], int, const mxArray*[])
{
    frame::call_scope call;
    call.reserve(20, 0, 10);
    float* const source = call.host_floats(10);
    for (int j = 0; j < 10; ++j) source[j] = static_cast<float>(j);
    frame::check_cuda_status(
        cudaMemcpyToSymbol(c_arr, source, 10 * sizeof(float), 0, cudaMemcpyHostToDevice));
    frame::console() << "point 1" << std::endl;

    float* const buffer = call.device_floats(10);
    frame::console() << "point 2" << std::endl;

    const frame::launch_geometry one_block_of_ten = {10, 1};
    FRAME_LAUNCH(test_kernel, one_block_of_ten, 0)(buffer);
    frame::console() << "got here?" << std::endl;
    frame::check_launches();

    float* const result = call.host_floats(10);
    frame::check_cuda_status(cudaMemcpy(result, buffer, 10 * sizeof(float), cudaMemcpyDeviceToHost));
    frame::console() << "point 3" << std::endl;
    for (int j = 0; j < 10; ++j) frame::console() << result[j] << std::endl;

    call.free_device_buffers();
    call.free_host_buffers();
}
