function batch_test(examples)
  % A distance matrix of 4 densities from parallel processes has the values of the serial
  % loop, also when this process's own workers ran just before the processes were forked. The
  % processes share the processors, and this process has its own setting back afterwards.
  addpath(examples);
  n = 64;
  [x, y] = ndgrid(linspace(0, 1, n));
  densities = cell(1, 4);
  for k = 1:4
    bump = exp(-((x - 0.2 * k).^2 + (y - 0.5).^2) / 0.01);
    densities{k} = bump / sum(bump(:));
  end
  h = 1 / (n - 1);
  mu = sqrt(0.9 * h^2 / 8 * 1e-6); tau = 0.9 * h^2 / 8 / mu;
  distance = @(rho0, rho1) quiet_distance(@plainflow, rho0, rho1, mu, tau, 2000, 1);

  serial = distance_matrix(densities, distance, false);
  D = distance_matrix(densities, distance);
  assert(isequal(D, serial), "parallel and serial distances differ");
  assert(isequal(D, D') && all(diag(D) == 0));
  assert(serial(1, 2), distance(densities{1}, densities{2}));
  assert(all(D(1, 2:4) > 0) && issorted(D(1, 2:4)), "distances do not grow with the shift");

  setting = gridflow_threads();
  shares = distance_matrix(densities, @(rho0, rho1) gridflow_threads());
  processes = min(nproc(), 6);
  assert(all(shares(~eye(4)) == max(1, floor(setting / processes))), "the processes ran on all processors each");
  assert(gridflow_threads(), setting);
  % The setting comes back as it was written, also one the modules do not take.
  for unusable = {" 2", "2000"}
    setenv("GRIDFLOW_THREADS", unusable{1});
    distance_matrix(densities(1:2), distance);
    assert(getenv("GRIDFLOW_THREADS"), unusable{1});
  end
end
