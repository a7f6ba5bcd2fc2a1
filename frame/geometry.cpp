#include "geometry.h"

#include "call.h"
#include "console.h"


namespace frame {
namespace {

bool is_supported_grid_size(int n)
{
    return n >= 1 && n <= 256 && (n & (n - 1)) == 0;
}

// Threads per block for each supported n; 0 where the table has no entry.
int threads_per_block_for(int n)
{
    switch (n) {
    case 1: return 1;
    case 2: return 4;
    case 4: return 16;
    case 8: return 64;
    case 16: return 128;
    case 32: return 128;
    case 64: return 256;
    case 128: return 256;
    case 256: return 256;
    default: return 0;
    }
}

}  // namespace

launch_geometry select_launch_geometry(int n)
{
    if (!is_supported_grid_size(n)) raise_error("n has to be a power of 2");
    const int threads_per_block = threads_per_block_for(n);
    // Guards the table against the size check above.
    if (threads_per_block == 0) raise_error("unknown error");
    FRAME_ASSERT((n*n) % threads_per_block == 0);
    const int num_blocks = n * n / threads_per_block;
    if (num_blocks > 0xffff) {
        console() << "maximum block number exceeded" << std::endl;
        console() << "threads_per_block should be bigger" << std::endl;
        FRAME_ASSERT(false);
    }
    const launch_geometry geometry = {threads_per_block, num_blocks};
    return geometry;
}

}  // namespace frame
