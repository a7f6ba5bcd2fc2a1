function mixflow_usage_test()
  % mixflow called as a user calls it: outputs, console lines, refusals, no iterations.
  n = 16;
  [rho0, rho1] = species_densities(n);
  h = 1 / (n - 1);
  mu = sqrt(0.9 * h^2 / 8 * 1e-3);
  sigma = mu;
  tau = 0.9 / (8 * mu / h^2 + 4 * sigma);
  lambda = 0.3;

  console = evalc("[d, U, W, phi] = mixflow(rho0, rho1, 1, 2, 0.5, lambda, mu, sigma, tau, 200, 3, 2);");
  lines = strsplit(strtrim(console), "\n");
  assert(numel(lines), 3);
  assert(lines{1}, "starting iteration");
  assert([size(U); [size(W), 1]; [size(phi), 1]], [n, n, 3, 2; n, n, 3, 1; n, n, 3, 1]);
  DU = sum(sqrt(U(:, :, :, 1)(:).^2 + U(:, :, :, 2)(:).^2));
  DW = sum(sqrt(sum(W.^2, 3)(:)));
  assert(d, DU + lambda * DW, 1e-5 * d);
  assert(all(U(n, :, :, 1)(:) == 0) && all(U(:, n, :, 2)(:) == 0), "flux left the grid");

  outputs = "mixflow: output should be dist or [dist U W phi]";
  expect_error(@() mixflow(rho0, rho1), "error:error", "mixflow: wrong number of inputs.");
  expect_error(@() two_outputs(rho0, rho1), "error:error", outputs);
  expect_error(@() mixflow(rho0(:, :, 1), rho1(:, :, 1), 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), ...
               "error:error", "mixflow: rho0 must be a real n x n x 3 double array.");
  expect_error(@() mixflow(rho0(1:3, 1:3, :), rho1(1:3, 1:3, :), 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), ...
               "error:error", "mixflow: n has to be a power of 2");
  expect_error(@() mixflow(rho0, rho1, "1", 1, 1, 1, 1, 1, 1, 1, 1, 1), "error:error", ...
               "mixflow: c_c12 must be a real double scalar.");
  expect_assertion(@() mixflow(rho0, rho1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 3), "mixflow", "false");

  [d0, U0, W0, phi0] = mixflow(rho0, rho1, 1, 1, 1, lambda, mu, sigma, tau, 0, 1, 1);
  assert(d0, 0);
  assert(all([U0(:); W0(:); phi0(:)] == 0));
end

function unused = two_outputs(rho0, rho1)
  [a, b] = mixflow(rho0, rho1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
end
