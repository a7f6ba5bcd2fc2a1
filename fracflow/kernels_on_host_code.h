// The host equivalents of the launches with point steps, included by kernels_on_host.h once for
// each instruction level (on_host_levels.h), in the namespace of that level's reductions: no
// include guard, and no header of its own, which would be read into that namespace.

// mUpdate_l1_firstPass and mUpdate_l2_firstPass, of the ground norm norm.
template <int norm>
struct flux_and_first_pass {
    float* Phi;
    float* m;
    float* mbar;
    int n;
    float h, mu;
    // Both densities lie back to back in rho and t, N floats each, so density d starts at d * N.
    const float* rho;
    const float* t;
    // Borrowed from the launching function's own parameter, so this struct must not outlive that
    // call.
    const shift_batches* batches;
    batches_shape shape;
    const float* summary;
    block_results results;  // per block the sums of each density's shifts, shape.most floats apart

    static void run_block(const void* self, unsigned int b)
    {
        // Casting const away is allowed because the object is a non-const local of
        // flux_step_and_first_pass.
        flux_and_first_pass& p = *static_cast<flux_and_first_pass*>(const_cast<void*>(self));
        const int N = p.n * p.n;
        // The launch's grid, rebuilt from n: launched_over_points has already made sure that they
        // agree. For n = 256, N is 65536 and the grid 64 blocks.
        const dim3 grid(static_cast<unsigned int>(N) / block_threads), block(block_threads);
        if (norm == 1) {
            CPU_RUNTIME_RUN_HERE(mUpdate_l1_fluxStep)(grid, block, b, b + 1, p.Phi, p.m, p.mbar, p.n, p.h, p.mu);
        } else {
            CPU_RUNTIME_RUN_HERE(mUpdate_l2_fluxStep)(grid, block, b, b + 1, p.Phi, p.m, p.mbar, p.n, p.h, p.mu);
        }
        // The flux step is handed only Phi, m and mbar, while the sums read rho, t and the
        // summary, so no sum waits for another block's step.
        for (int d = 0; d < most_fields; ++d) {
            const std::size_t offset = static_cast<std::size_t>(d) * static_cast<std::size_t>(N);
            const warp_summary warps(p.summary + d * warp_summary_floats(N), N);
            sum_block(p.rho + offset, p.t + offset, p.batches->of[d], p.shape.extents[d], warps, b,
                      p.results.of(b) + d * p.shape.most);
        }
    }
};

// Each task leaves its sums in a slot of its own, and the cells are written only after
// parallel_for, on the calling thread.
template <int norm>
bool flux_step_and_first_pass(dim3 grid, dim3 block, float* Phi, float* m, float* mbar, int n, float h, float mu,
                              float* rho, float* t, shift_batches batches, const float* summary, float* sums,
                              float* extremes)
{
    const int N = n * n;
    // Refused before anything is written. For n = 256 a grid of 128 blocks, which
    // launched_as_written takes as two fields, is turned down here: only 64 will do.
    if (!launched_over_points(grid, block, N)) return false;
    const batches_shape shape(batches, most_fields);
    const unsigned int most = shape.most;
    flux_and_first_pass<norm> p = {Phi, m, mbar, n, h, mu, rho, t, &batches, shape, summary,
                                   block_results(grid.x, most_fields * most)};
    cpu_runtime::parallel_for(grid.x, 1ull * static_cast<unsigned int>(N) * (1 + shape.all),
                              &flux_and_first_pass<norm>::run_block, &p);
    for (int d = 0; d < most_fields; ++d) {
        add_sums(sums + d * search_cells, batches.of[d].count, grid.x,
                 [&](unsigned int b) { return p.results.of(b) + d * most; });
        // This pass gathers no extremes, so both cells are set to fixed infinities instead of
        // keeping what they held before.
        extremes[d * search_cells] = INFINITY;
        extremes[d * search_cells + 1] = -INFINITY;
    }
    return true;
}

// rho_commit_PhiUpdate_rhoStep_summarise.
struct steps_and_summary {
    float* rho;
    float* t;
    float* t_bar;
    float theta0, theta1;
    float* Phi;
    float* mbar;
    int n;
    float h, tau;
    int step;
    float* summary;
    block_results extremes;  // per block each density's largest and smallest

    static void run_block(const void* self, unsigned int b)
    {
        steps_and_summary& s = *static_cast<steps_and_summary*>(const_cast<void*>(self));
        const int N = s.n * s.n;
        const dim3 grid(static_cast<unsigned int>(N) / block_threads), block(block_threads);
        // The steps go first, because the summary below reads the block's rho and t as they leave
        // them.
        CPU_RUNTIME_RUN_HERE(rho_commit_PhiUpdate_rhoStep)
        (grid, block, b, b + 1, s.rho, s.t, s.t_bar, s.theta0, s.theta1, s.Phi, s.mbar, s.n, s.h, s.tau, s.step);
        for (int d = 0; d < most_fields; ++d) {
            const std::size_t offset = static_cast<std::size_t>(d) * static_cast<std::size_t>(N);
            // Each density's summary starts warp_summary_floats(N) after the one before, the
            // layout flux_and_first_pass reads. Its two extremes sit at 2 * d in the block's slot:
            // 0 and 1 for the first density, 2 and 3 for the second.
            summarise_block(s.rho + offset, s.t + offset, s.summary + d * warp_summary_floats(N), N, b,
                            s.extremes.of(b) + 2 * d);
        }
    }
};

inline bool steps_and_summarise(dim3 grid, dim3 block, float* rho, float* t, float* t_bar, float theta0,
                                float theta1, float* Phi, float* mbar, int n, float h, float tau, int step,
                                float* summary, float* cells)
{
    const int N = n * n;
    if (!launched_over_points(grid, block, N)) return false;
    steps_and_summary s = {rho, t, t_bar, theta0, theta1, Phi, mbar, n, h, tau, step, summary,
                           block_results(grid.x, 2 * most_fields)};
    // The count is widened to 64 bits before it is multiplied.
    cpu_runtime::parallel_for(grid.x, 4ull * static_cast<unsigned int>(N), &steps_and_summary::run_block, &s);
    for (int d = 0; d < most_fields; ++d) {
        combine_extremes(cells + d * search_cells, grid.x, [&](unsigned int b) { return s.extremes.of(b) + 2 * d; });
    }
    return true;
}
