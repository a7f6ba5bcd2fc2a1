// Prints the CUDA runtime's text for the status of a first allocation on this machine: what a
// module of the GPU flavour must report when it cannot allocate.
#include <cuda_runtime.h>

#include <cstdio>

int main()
{
    void* buffer = nullptr;
    const cudaError_t status = cudaMalloc(&buffer, sizeof(float));
    std::printf("%s\n", cudaGetErrorString(status));
    cudaFree(buffer);
    return 0;
}
