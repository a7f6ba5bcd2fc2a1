// A module that keeps one 4 KiB buffer from every call: the leak that the repetition test
// must catch.
#include "mex.h"

#include <cstdlib>
#include <cstring>

extern "C" void mexFunction(int, mxArray* plhs[], int, const mxArray*[])
{
    void* const kept = std::malloc(4096);
    if (kept != nullptr) std::memset(kept, 1, 4096);
    plhs[0] = mxCreateDoubleScalar(kept != nullptr ? 1.0 : 0.0);
}
