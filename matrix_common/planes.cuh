// How the matrix solvers lay out a field's planes on the device, and the copies between that
// layout and the host's, where a field's planes follow one another without a gap.
#ifndef MATRIX_COMMON_PLANES_CUH
#define MATRIX_COMMON_PLANES_CUH

#include "frame/cuda_check.h"

#include <cuda_runtime.h>

#include <cstddef>

namespace matrix_common {

// The floats from one plane of a matrix field on the device to the next: a plane's n*n points and
// 64 more. A point reads and writes its elements in every one of a field's 18 to 108 planes;
// planes of a power-of-two size would put all of them at one place of a 4 KiB page, where they
// evict one another from the caches (hermflow took two to three times as long per point at n =
// 256). The 64 floats move each plane four cache lines on and keep every plane 256-byte aligned.
__host__ __device__ __forceinline__ int plane_stride(int n)
{
    return n * n + 64;
}

// planes planes of the grid of side n from the host to the device, in one copy.
inline void copy_planes_to_device(float* device, const float* host, std::size_t planes, int n)
{
    const std::size_t plane = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * sizeof(float);
    frame::check_cuda_status(cudaMemcpy2D(device, plane_stride(n) * sizeof(float), host, plane, plane, planes,
                                          cudaMemcpyHostToDevice));
}

// planes planes of the grid of side n from the device to the host, in one copy.
inline void copy_planes_to_host(float* host, const float* device, std::size_t planes, int n)
{
    const std::size_t plane = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * sizeof(float);
    frame::check_cuda_status(cudaMemcpy2D(host, plane, device, plane_stride(n) * sizeof(float), plane, planes,
                                          cudaMemcpyDeviceToHost));
}

}  // namespace matrix_common

#endif
