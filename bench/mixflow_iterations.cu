// mixflow's iteration loop, built as a loadable library the way the modules are built, so
// that the benchmark measures the code a module runs.
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "mixflow/kernels.cuh"

#include <cpu_runtime/control.h>

extern "C" MEX_EXPORT void mixflow_set_workers(unsigned int count)
{
    cpu_runtime::set_worker_count(count);
}

extern "C" MEX_EXPORT void mixflow_set_costs(float c12, float c23, float c13)
{
    cudaMemcpyToSymbol(c_c12, &c12, sizeof c12);
    cudaMemcpyToSymbol(c_c23, &c23, sizeof c23);
    cudaMemcpyToSymbol(c_c13, &c13, sizeof c13);
}

extern "C" MEX_EXPORT void mixflow_iterations(int normType, int normTypeW, int count,
                                               int threads_per_block, float* phi, float* U,
                                               float* Ubar, float* W, float* Wbar,
                                               const float* rho0, const float* rho1, int n,
                                               float h, float mu, float sigma, float lambda,
                                               float tau)
{
    const frame::launch_geometry geometry = {threads_per_block, n * n / threads_per_block};
    for (int iteration = 0; iteration < count; ++iteration) {
        if (normType == 1) {
            FRAME_LAUNCH(uUpdate_l1, geometry, 0)(phi, U, Ubar, n, 2, h, mu);
        } else if (normType == 2) {
            FRAME_LAUNCH(uUpdate_l2, geometry, 0)(phi, U, Ubar, n, 2, h, mu);
        } else {
            FRAME_LAUNCH(uUpdate_l12, geometry, 0)(phi, U, Ubar, n, 2, h, mu);
        }
        if (normTypeW == 1) {
            FRAME_LAUNCH(wUpdate_l1, geometry, 0)(phi, W, Wbar, n, h, sigma, lambda);
        } else {
            FRAME_LAUNCH(wUpdate_l2, geometry, 0)(phi, W, Wbar, n, h, sigma, lambda);
        }
        FRAME_LAUNCH(phiUpdate, geometry, 0)(phi, Ubar, Wbar, rho0, rho1, n, 2, h, tau);
    }
}
