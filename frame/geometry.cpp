#include "geometry.h"

#include "call.h"
#include "console.h"


namespace frame {
namespace {

bool is_power_of_two(int n)
{
    return n >= 1 && (n & (n - 1)) == 0;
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
    default: return n <= largest_grid_size ? 256 : 0;
    }
}

// The blocks a launch may have along x on every GPU the toolkit builds for.
constexpr long long most_blocks = 0x7fffffffLL;

}  // namespace

launch_geometry select_launch_geometry(int n)
{
    if (!is_power_of_two(n)) raise_error("n has to be a power of 2");
    if (n > largest_grid_size) raise_error("n has to be at most 4096");
    const int threads_per_block = threads_per_block_for(n);
    // Guards the table against the size checks above.
    if (threads_per_block == 0) raise_error("unknown error");
    const long long points = 1LL * n * n;
    FRAME_ASSERT(points % threads_per_block == 0);
    const long long num_blocks = points / threads_per_block;
    if (num_blocks > most_blocks) {
        console() << "maximum block number exceeded" << std::endl;
        console() << "threads_per_block should be bigger" << std::endl;
        FRAME_ASSERT(false);
    }
    const launch_geometry geometry = {threads_per_block, static_cast<int>(num_blocks)};
    return geometry;
}

}  // namespace frame
