function long_run_test()
  % Every solver on a 256 x 256 grid for thousands of iterations runs to the end: the timing
  % lines agree with each other and with the wall clock around the call, and the results are
  % finite. (How much of the wall clock the run takes depends on the machine's load: no test.)
  n = 256;
  h = 1 / (n - 1);
  [p0, p1] = unit_peak_densities(n);
  [s0, s1] = species_densities(n);
  [m0, m1, L] = matrix_densities(n, false);
  plain_mu = sqrt(0.9 * h^2 / 8 * 1e-6);
  mu = sqrt(0.9 * h^2 / 8 * 1e-2);
  tau = 0.9 / (8 * mu / h^2 + 2);
  [matrix_mu, sigma, matrix_tau] = matrix_steps(n, L);
  runs = {
    "plainflow", 5000, @(iterations) plainflow(p0 / sum(p0(:)), p1 / sum(p1(:)), plain_mu, 0.9 * h^2 / 8 / plain_mu, iterations, 2);
    "fracflow", 1000, @(iterations) fracflow(p0, p1, 100, mu, 1, tau, iterations, true, 1);
    "mixflow", 1000, @(iterations) mixflow(s0, s1, 1, 2, 1, 1, mu, 10 * mu, tau / 2, iterations, 3, 2);
    "symflow", 300, @(iterations) symflow(m0, m1, L, 1, matrix_mu, sigma, matrix_tau, iterations, 2, 1);
    "hermflow", 100, @(iterations) hermflow(m0, m1, L, 1, matrix_mu, sigma, matrix_tau, iterations, 1, 2);
  };
  for k = 1:rows(runs)
    [name, iterations, run] = runs{k, :};
    started = tic;
    console = evalc("dist = run(iterations);");
    elapsed = toc(started);
    total = str2double(regexp(console, 'Total runtime is ([\d.e+-]+)s\.', "tokens", "once"){1});
    per_iteration = str2double(regexp(console, 'This is ([\d.e+-]+)ms per iteration', "tokens", "once"){1});
    printf("%s, %d iterations on %d x %d: %.2f s (%.3f ms per iteration)\n", name, iterations, n, n, total, per_iteration);
    assert(isfinite(dist) && dist > 0, "%s: dist %g", name, dist);
    assert(total > 0 && total <= elapsed, "%s: %g s reported of %g s", name, total, elapsed);
    assert(abs(per_iteration - 1000 * total / iterations) <= 1e-3 * per_iteration, name);
  end
end
