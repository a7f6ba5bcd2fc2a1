// plainflow's iteration loop, built as a loadable library the way the modules are built, so
// that the benchmark measures the code a module runs, the look for an interrupt included.
#include "frame/call.h"
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "plainflow/kernels.cuh"

#include <cpu_runtime/control.h>

extern "C" MEX_EXPORT void plainflow_set_workers(unsigned int count)
{
    cpu_runtime::set_worker_count(count);
}

extern "C" MEX_EXPORT void plainflow_iterations(int normType, int count, int threads_per_block,
                                                float* Phi, float* m, float* mbar,
                                                const float* rho0, const float* rho1, int n,
                                                float h, float mu, float tau)
{
    const frame::launch_geometry geometry = {threads_per_block, n * n / threads_per_block};
    for (int iteration = 0; iteration < count; ++iteration) {
        frame::stop_if_interrupted();
        if (normType == 1) {
            FRAME_LAUNCH(mUpdate_l1, geometry, 0)(Phi, m, mbar, n, h, mu);
        } else {
            FRAME_LAUNCH(mUpdate_l2, geometry, 0)(Phi, m, mbar, n, h, mu);
        }
        FRAME_LAUNCH(PhiUpdate, geometry, 0)(Phi, mbar, rho0, rho1, n, h, tau);
    }
}
