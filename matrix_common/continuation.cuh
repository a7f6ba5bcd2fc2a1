// A matrix solver's call that continues from the fields of an earlier call on the grid of half
// the side: every plane of the fields prolonged by its kind, the flux's as a flux, the exchange
// W's as an exchange and the potential's as a potential. Each matrix entry is a field of its
// own: the prolongations are linear, so a complex field's real and imaginary parts are too.
#ifndef MATRIX_COMMON_CONTINUATION_CUH
#define MATRIX_COMMON_CONTINUATION_CUH

#include "frame/call.h"
#include "frame/cuda_check.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "frame/prolongation.cuh"
#include "matrix_common/planes.cuh"

#include <cuda_runtime.h>

#include <cstddef>

namespace matrix_common {

// The device fields U, W, Phi of the grid of side n (planes plane_stride(n) apart) from the host
// fields U0, W0, Phi0 of side n0 = n/2 (N0 points), copied to the call's device memory first,
// plane after plane; in the layout of fields.h, parts halves each (1 real, 2 complex): U two blocks of nine planes a part, the second
// index's nine after the first's, W members blocks of nine, Phi one.
inline void prolong_matrix_fields(frame::call_scope& call, float* U, float* W, float* Phi, const float* U0_host,
                                  const float* W0_host, const float* Phi0_host, int n, int n0, std::size_t members,
                                  std::size_t parts, const frame::launch_geometry& geometry)
{
    const std::size_t S = static_cast<std::size_t>(plane_stride(n));
    const std::size_t N0 = static_cast<std::size_t>(n0) * n0;
    const std::size_t matrix = 9 * parts;  // floats
    float* const U0 = call.device_floats(2 * matrix * N0);
    float* const W0 = call.device_floats(matrix * N0 * members);
    float* const Phi0 = call.device_floats(matrix * N0);
    frame::check_cuda_status(cudaMemcpy(U0, U0_host, 2 * matrix * N0 * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(W0, W0_host, matrix * N0 * members * sizeof(float), cudaMemcpyHostToDevice));
    frame::check_cuda_status(cudaMemcpy(Phi0, Phi0_host, matrix * N0 * sizeof(float), cudaMemcpyHostToDevice));
    const float h = frame::grid_spacing(n);
    const float coarse_h = frame::grid_spacing(n0);
    for (std::size_t part = 0; part < parts; ++part) {
        for (std::size_t entry = 0; entry < 9; ++entry) {
            const std::size_t flux_plane = 18 * part + entry;
            FRAME_LAUNCH(prolong_flux, geometry, 0)(U + flux_plane * S, U0 + flux_plane * N0, n, 9, plane_stride(n), h / coarse_h);
            const std::size_t potential_plane = 9 * part + entry;
            FRAME_LAUNCH(prolong_potential, geometry, 0)(Phi + potential_plane * S, Phi0 + potential_plane * N0,
                                                         n, 2.0f * h / coarse_h);
        }
        for (std::size_t plane = 9 * members * part; plane < 9 * members * (part + 1); ++plane) {
            FRAME_LAUNCH(prolong_exchange, geometry, 0)(W + plane * S, W0 + plane * N0, n);
        }
    }
}

}  // namespace matrix_common

#endif
