// Helpers for kernel code.
#ifndef FRAME_DEVICE_H
#define FRAME_DEVICE_H

#include <cuda_runtime.h>

namespace frame {

// A load through the read-only data path, which devices before compute capability 3.2 lack.
__device__ __forceinline__ float read_only(const float* address)
{
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ < 320
    return *address;
#else
    return __ldg(address);
#endif
}

// The factor of a shrinkage toward zero: 0 at or below the threshold (equality included), else
// 1 - threshold/magnitude.
__device__ __forceinline__ float shrink_factor(float magnitude, float threshold)
{
    return magnitude <= threshold ? 0.0f : 1.0f - threshold / magnitude;
}

}  // namespace frame

#endif
