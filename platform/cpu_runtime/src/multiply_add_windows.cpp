#include <cuda_runtime.h>

// What fmaf calls in this build are linked to (see cuda_runtime.h).
extern "C" float cpu_runtime_fmaf(float x, float y, float z)
{
    return cpu_runtime::detail::fmaf_through_double(x, y, z);
}
