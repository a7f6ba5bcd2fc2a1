/*
 * Turns an error code into a constant string that the caller must not free, with a general text
 * for codes it does not list.
 */
#include <cuda_runtime.h>

const char* cudaGetErrorString(cudaError_t error)
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidPitchValue: return "invalid pitch argument";
    case cudaErrorInvalidSymbol: return "invalid device symbol";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    // A launch returns this when a block is left unfinished, for example when one thread ends
    // without reaching the barrier where the others wait.
    case cudaErrorIllegalInstruction:
        return "an illegal instruction was encountered: a barrier or warp shuffle that not every "
               "thread it waits for reaches";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    }
    // Reached by values outside the list, so the caller gets a string and not null.
    return "unrecognized error code";
}
