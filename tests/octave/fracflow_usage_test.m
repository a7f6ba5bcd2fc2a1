function fracflow_usage_test()
  % fracflow called as a user calls it: outputs, console lines, refusals, edge cases.
  n = 32;
  [rho0, rho1] = unit_peak_densities(n);
  mass = 0.5 * min(sum(rho0(:)), sum(rho1(:)));
  h = 1 / (n - 1);
  mu = sqrt(0.9 * h^2 / 8 * 1e-2);
  tau = 0.9 / (8 * mu / h^2 + 2);

  console = evalc("[d, m, Phi, t0, t1] = fracflow(rho0, rho1, mass, mu, 1, tau, 100, true, 2);");
  lines = strsplit(strtrim(console), "\n");
  assert(lines([1:3, 6:8]), {"Allocating GPU memory", "copying memory from host to GPU", ...
                             "starting iteration", "copying m and Phi from GPU to host", ...
                             "freeing CUDA resources", "freeing host resources"});
  assert(size(m), [n, n, 2]);
  assert([size(Phi); size(t0); size(t1)], repmat([n, n], 3, 1));
  assert(d, sum(sqrt(m(:, :, 1)(:).^2 + m(:, :, 2)(:).^2)), 1e-6 * d);
  assert(all(t0(:) >= 0 & t0(:) <= single(rho0(:))) && all(t1(:) >= 0 & t1(:) <= single(rho1(:))));
  assert([sum(t0(:)), sum(t1(:))], [mass, mass], 0.01);

  outputs = "fracflow: output should be dist or [dist m Phi t_rho0 t_rho1]";
  expect_error(@() fracflow(rho0, rho1, mass), "error:error", "fracflow: wrong number of inputs.");
  expect_error(@() three_outputs(rho0, rho1, mass), "error:error", outputs);
  expect_assertion(@() fracflow(rho0(1:16, 1:16), rho1(1:16, 1:16), mass, mu, 1, tau, 1, false, 1), ...
                   "fracflow", "(n*n)%1024==0");
  expect_error(@() fracflow(rho0(1:5, 1:5), rho1(1:5, 1:5), mass, mu, 1, tau, 1, false, 1), ...
               "error:error", "fracflow: n has to be a power of 2");
  expect_error(@() fracflow(rho0, rho1, int8(3), mu, 1, tau, 1, false, 1), "error:error", ...
               "fracflow: mass must be a real double scalar.");

  % No iterations: zero flux and potential, the partial densities are the densities in single.
  [d0, m0, Phi0, t00, t10] = fracflow(rho0, rho1, mass, mu, 1, tau, 0, false, 1);
  assert(d0, 0);
  assert(all(m0(:) == 0) && all(Phi0(:) == 0));
  assert(t00, double(single(rho0)));
  assert(t10, double(single(rho1)));

  % warmStart as the number 1 is not true: the same as false, unlike the logical.
  cold = fracflow(rho0, rho1, mass, mu, 1, tau, 30, false, 1);
  assert(fracflow(rho0, rho1, mass, mu, 1, tau, 30, 1, 1), cold);
  assert(fracflow(rho0, rho1, mass, mu, 1, tau, 30, true, 1), cold, 1e-3 * cold);
end

function unused = three_outputs(rho0, rho1, mass)
  [a, b, c] = fracflow(rho0, rho1, mass, 1e-3, 1, 1, 1, false, 1);
end
