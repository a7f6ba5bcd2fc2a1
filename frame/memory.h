// What a call needs against what there is: a call that cannot fit is refused before anything is
// allocated, rather than ended by the system's out-of-memory killer halfway through.
#ifndef FRAME_MEMORY_H
#define FRAME_MEMORY_H

#include <cstddef>

namespace frame {

// The bytes this process may still take: the least of what the machine has available, what
// its address-space limit (ulimit -v) leaves and what the limits of its control groups leave.
// SIZE_MAX where none of them can be read.
std::size_t available_host_bytes();

// a + b and a * b, SIZE_MAX where they do not fit.
std::size_t saturated_sum(std::size_t a, std::size_t b);
std::size_t saturated_product(std::size_t a, std::size_t b);

// Refuses, with the identifier "gridflow:outOfMemory" and the bytes needed and available, a
// call whose host buffers, outputs and device buffers do not fit. In the CPU flavour device
// memory is host memory: the two count together.
void require_memory(std::size_t host_floats, std::size_t output_doubles, std::size_t device_floats);

}  // namespace frame

#endif
