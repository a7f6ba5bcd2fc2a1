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

// A kernel template over its form (frame::form_of) with three specialised forms and the general
// one, launched in the form given: on a GPU the kernel of that form alone, in the CPU flavour the
// kernel of every form, whose loops choose theirs.
//     FRAME_LAUNCH_FORM(wUpdate_l1, members_form, geometry, stream)(L, Phi, W, ...);
#if defined(__CUDACC__)
#define FRAME_LAUNCH_FORM(kernel, form, geometry, stream)                                          \
    (*::frame::kernel_of_form((form), kernel<0>, kernel<1>, kernel<2>, kernel<::frame::general_form>)) \
        <<<(geometry).num_blocks, (geometry).threads_per_block, 0, (stream)>>>
#else
#define FRAME_LAUNCH_FORM(kernel, form, geometry, stream)                                          \
    (static_cast<void>(form),                                                                      \
     ::cpu_runtime::launcher<decltype(&kernel<::frame::every_form>), &kernel<::frame::every_form> >( \
         #kernel, dim3((geometry).num_blocks), dim3((geometry).threads_per_block), 0, (stream)))
#endif

namespace frame {

template <class Kernel>
Kernel kernel_of_form(int form, Kernel first, Kernel second, Kernel third, Kernel general)
{
    return form == 0 ? first : form == 1 ? second : form == 2 ? third : general;
}

}  // namespace frame

#endif
