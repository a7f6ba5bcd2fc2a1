#ifndef FRAME_GEOMETRY_H
#define FRAME_GEOMETRY_H

namespace frame {

// A one-dimensional launch: num_blocks blocks of threads_per_block threads.
struct launch_geometry {
    int threads_per_block;
    int num_blocks;
};

// The largest grid side the solvers take.
constexpr int largest_grid_size = 4096;

// One thread per point of the n x n grid. Refuses an n that is no power of two with "n has to
// be a power of 2", one above largest_grid_size with "n has to be at most 4096".
launch_geometry select_launch_geometry(int n);

}  // namespace frame

#endif
