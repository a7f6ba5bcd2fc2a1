// The one way drivers launch kernels, with one thread per grid point:
//     FRAME_LAUNCH(mUpdate_l1, geometry, stream)(Phi, m, mbar, n, h, mu);
// Under nvcc it is the toolchain's kernel<<<num_blocks, threads_per_block, 0, stream>>>; in the
// CPU flavour the stand-in runtime runs the grid before the statement ends. Launch statuses are
// not examined one by one: frame::check_launches reports a refused launch after the loop.
#ifndef FRAME_LAUNCH_H
#define FRAME_LAUNCH_H

#include "geometry.h"

#include <cuda_runtime.h>

#if defined(__CUDACC__)
#define FRAME_LAUNCH(kernel, geometry, stream) \
    kernel<<<(geometry).num_blocks, (geometry).threads_per_block, 0, (stream)>>>
#else
#define FRAME_LAUNCH(kernel, geometry, stream)                                       \
    CPU_RUNTIME_LAUNCH(kernel, dim3((geometry).num_blocks),                          \
                       dim3((geometry).threads_per_block), 0, (stream))
#endif

#endif
