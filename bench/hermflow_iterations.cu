// hermflow's iteration loop, built as a loadable library the way the modules are built.
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"
#include "hermflow/kernels.cuh"

#include <cpu_runtime/control.h>

extern "C" MEX_EXPORT void hermflow_set_workers(unsigned int count)
{
    cpu_runtime::set_worker_count(count);
}

extern "C" MEX_EXPORT void hermflow_iterations(int normType, int normTypeW, int count,
                                                int threads_per_block, const float* L, float* Phi,
                                                float* U, float* Ubar, float* W, float* Wbar,
                                                const float* rho0, const float* rho1, int n,
                                                int ell, float h, float lambda, float mu,
                                                float sigma, float tau)
{
    const frame::launch_geometry geometry = {threads_per_block, n * n / threads_per_block};
    const int members_form = frame::form_of(ell, hermflow::common_members());
    for (int iteration = 0; iteration < count; ++iteration) {
        if (normType == 1) {
            FRAME_LAUNCH(uUpdate_l1, geometry, 0)(Phi, U, Ubar, n, 2, h, mu);
        } else {
            FRAME_LAUNCH(uUpdate_l2, geometry, 0)(Phi, U, Ubar, n, 2, h, mu);
        }
        if (normTypeW == 1) {
            FRAME_LAUNCH_FORM(wUpdate_l1, members_form, geometry, 0)(L, Phi, W, Wbar, lambda, n, ell, h, sigma);
        } else {
            FRAME_LAUNCH_FORM(wUpdate_l2, members_form, geometry, 0)(L, Phi, W, Wbar, lambda, n, ell, h, sigma);
        }
        FRAME_LAUNCH(PhiUpdate, geometry, 0)(L, Phi, Ubar, Wbar, rho0, rho1, n, 2, ell, h, tau);
    }
}
