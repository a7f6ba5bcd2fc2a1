// fracflow's iteration, built as a loadable library the way the modules are built, with the
// time spent in its mass projection searches measured, and what it asks of a GPU counted from
// the runtime's record.
#include "fracflow/kernels.cuh"
#include "fracflow/mass_projection.cuh"
#include "frame/exports.h"
#include "frame/geometry.h"
#include "frame/launch.h"

#include <cpu_runtime/control.h>
#include <cpu_runtime/testing.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

struct fracflow_bench {
    int n;
    float h, mass, mu, tau, maxRho[2];
    int step;
    bool warmStart;
    frame::launch_geometry geometry, reductions;
    float *rho, *rho0, *rho1, *m, *mbar, *Phi, *t_rho, *t_rho0, *t_rho1, *t_rho_bar, *t_rho0_bar, *t_rho1_bar;
    fracflow::search_device search;
    fracflow::theta_history history[2];
    fracflow::shift_guess guesses[2];
    fracflow::sum_cells_taken cells_taken = {2, 0};
    bool started = false;
    std::vector<float*> allocations;

    float* device_copy(const std::vector<float>& values)
    {
        float* buffer = nullptr;
        cudaMalloc(&buffer, values.size() * sizeof(float));
        cudaMemcpy(buffer, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice);
        allocations.push_back(buffer);
        return buffer;
    }
};

extern "C" MEX_EXPORT void fracflow_bench_set_workers(unsigned int count)
{
    cpu_runtime::set_worker_count(count);
}

extern "C" MEX_EXPORT fracflow_bench* fracflow_bench_create(int n, const float* rho0,
                                                            const float* rho1, float mass,
                                                            float mu, int step, float tau,
                                                            bool warmStart, int levels, int guided_shifts,
                                                            int spare_shifts)
{
    const std::size_t N = static_cast<std::size_t>(n) * n;
    fracflow_bench* b = new fracflow_bench;
    b->n = n;
    b->h = 1.0f / static_cast<float>(n - 1);
    b->mass = mass;
    b->mu = mu;
    b->tau = tau;
    b->step = step;
    b->warmStart = warmStart;
    b->geometry = {256, static_cast<int>(N / 256)};
    b->reductions = {1024, static_cast<int>(N / 1024)};
    const std::vector<float> r0(rho0, rho0 + N), r1(rho1, rho1 + N), zeros(2 * N, 0.0f);
    std::vector<float> both(r0);
    both.insert(both.end(), r1.begin(), r1.end());
    b->maxRho[0] = *std::max_element(r0.begin(), r0.end());
    b->maxRho[1] = *std::max_element(r1.begin(), r1.end());
    b->rho = b->device_copy(both);
    b->rho0 = b->rho;
    b->rho1 = b->rho + N;
    b->m = b->device_copy(zeros);
    b->mbar = b->device_copy(zeros);
    b->Phi = b->device_copy(std::vector<float>(N, 0.0f));
    b->t_rho = b->device_copy(both);
    b->t_rho0 = b->t_rho;
    b->t_rho1 = b->t_rho + N;
    b->t_rho_bar = b->device_copy(both);
    b->t_rho0_bar = b->t_rho_bar;
    b->t_rho1_bar = b->t_rho_bar + N;
    b->search = {b->device_copy(std::vector<float>(2 * fracflow::search_cells, 0.0f)),
                 b->device_copy(std::vector<float>(2 * fracflow::warp_summary_floats(n * n), 0.0f)), n * n,
                 b->reductions, levels, guided_shifts, spare_shifts};
    return b;
}

// count iterations as the driver runs them (l1 flux step), the last of them as any iteration
// but the call's last; returns the seconds spent searching, the flux step included, whose launch
// carries the first pass.
extern "C" MEX_EXPORT double fracflow_bench_iterate(fracflow_bench* b, int count)
{
    double searching = 0;
    const int n = b->n;
    for (int iteration = 0; iteration < count; ++iteration) {
        if (!b->started) {
            FRAME_LAUNCH(rhoStep, b->geometry, 0)(b->Phi, b->t_rho0, b->t_rho0_bar, b->t_rho1, b->t_rho1_bar, b->step);
            b->search.summarise(b->rho, b->t_rho, 2);
            b->started = true;
        }
        const auto start = std::chrono::steady_clock::now();
        fracflow::shift_searches searches(b->search, 2, b->mass, b->maxRho, b->warmStart, b->history, b->guesses,
                                          b->cells_taken);
        const fracflow::shift_batches& first_pass = searches.plan_first_pass();
        FRAME_LAUNCH(mUpdate_l1_firstPass, b->reductions, 0)
        (b->Phi, b->m, b->mbar, n, b->h, b->mu, b->rho, b->t_rho, first_pass, b->search.warps,
         searches.first_sums(), b->search.cells);
        float theta[2];
        searches.finish(b->rho, b->t_rho, theta);
        const auto end = std::chrono::steady_clock::now();
        FRAME_LAUNCH(rho_commit_PhiUpdate_rhoStep_summarise, b->reductions, 0)
        (b->rho, b->t_rho, b->t_rho_bar, theta[0], theta[1], b->Phi, b->mbar, n, b->h, b->tau, b->step,
         b->search.warps, b->search.cells);
        searching += std::chrono::duration<double>(end - start).count();
    }
    return searching;
}

// Runs count iterations under the runtime's record: what a GPU would be asked for, kernel
// launches, blocking copies (every copy between host and device blocks) and their bytes.
extern "C" MEX_EXPORT void fracflow_bench_cost(fracflow_bench* b, int count, int* launches,
                                               int* copies, long long* bytes)
{
    cpu_runtime::testing::reset();
    fracflow_bench_iterate(b, count);
    *launches = 0;
    *copies = 0;
    *bytes = 0;
    for (const cpu_runtime::testing::call_record& call : cpu_runtime::testing::calls()) {
        *launches += call.kind == cpu_runtime::testing::call_kind::launch;
        if (call.kind != cpu_runtime::testing::call_kind::memcpy) continue;
        ++*copies;
        *bytes += static_cast<long long>(call.bytes);
    }
    cpu_runtime::testing::stop_recording();
}

extern "C" MEX_EXPORT int fracflow_bench_guided_shifts(int n)
{
    return fracflow::search_guided_shifts(n * n);
}

extern "C" MEX_EXPORT int fracflow_bench_spare_shifts(int n)
{
    return fracflow::search_spare_shifts(n * n);
}

extern "C" MEX_EXPORT int fracflow_bench_gpu_guided_shifts(int n)
{
    return fracflow::gpu_guided_shifts(n * n);
}

extern "C" MEX_EXPORT int fracflow_bench_levels(int n)
{
    return fracflow::search_levels(n * n);
}

// The first partial density's warp summary and extremes, as a search begins, and one captured-mass
// evaluation after it; emulated or by the fast path.
extern "C" MEX_EXPORT float fracflow_bench_captured_mass(fracflow_bench* b, float x, bool emulated)
{
    cpu_runtime::testing::use_host_equivalents(!emulated);
    b->search.summarise(b->rho, b->t_rho, 1);
    fracflow::shift_batches shift;
    shift.of[0].x[0] = x;
    shift.of[0].count = 1;
    fracflow::sum_cells_taken taken = {1, 0};
    float values[1];
    b->search.evaluate(b->rho, b->t_rho, shift, 0, 1, taken, values);
    cpu_runtime::testing::use_host_equivalents(true);
    return values[0];
}

extern "C" MEX_EXPORT void fracflow_bench_destroy(fracflow_bench* b)
{
    for (float* buffer : b->allocations) cudaFree(buffer);
    delete b;
}
