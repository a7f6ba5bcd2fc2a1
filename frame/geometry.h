#ifndef FRAME_GEOMETRY_H
#define FRAME_GEOMETRY_H

namespace frame {

// A one-dimensional launch: num_blocks blocks of threads_per_block threads.
struct launch_geometry {
    int threads_per_block;
    int num_blocks;
};

// One thread per point of the n x n grid. Refuses n outside 1, 2, 4, ..., 256 with
// "n has to be a power of 2".
launch_geometry select_launch_geometry(int n);

}  // namespace frame

#endif
