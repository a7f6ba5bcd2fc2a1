// bytes = heap_in_use(): the bytes the process holds from malloc, in every arena and in blocks
// of their own mapping. Unlike the resident size, it does not move when the allocator settles
// or gives pages back; it grows by what a leak keeps.
#include "mex.h"

#include <malloc.h>

extern "C" void mexFunction(int, mxArray* plhs[], int, const mxArray*[])
{
    const struct mallinfo2 info = mallinfo2();
    plhs[0] = mxCreateDoubleScalar(static_cast<double>(info.uordblks + info.hblkhd));
}
