function plainflow_usage_test()
  % plainflow called as a user calls it: outputs, console lines, refusals, edge sizes, reload.
  n = 16;
  [rho0, rho1] = bump_densities(n);
  h = 1 / (n - 1);
  mu = 1e-3; tau = 0.9 * h^2 / 8 / mu;

  console = evalc("d = plainflow(rho0, rho1, mu, tau, 50, 1);");
  lines = strsplit(strtrim(console), "\n");
  assert(numel(lines), 7);
  assert(lines([1:3, 6:7]), {"Allocating GPU memory", "copying memory from host to GPU", ...
                             "starting iteration", "freeing CUDA resources", ...
                             "freeing host resources"});
  assert(! isempty(regexp(lines{4}, '^Total runtime is [0-9.e+-]+s\.$', "once")), lines{4});
  assert(! isempty(regexp(lines{5}, '^This is [0-9.e+-]+ms per iteration$', "once")), lines{5});
  assert(isa(d, "double") && isscalar(d) && d > 0);

  [d3, U, Phi] = plainflow(rho0, rho1, mu, tau, 50, 1);
  assert(d3, d);
  assert(size(U), [n, n, 2]);
  assert(size(Phi), [n, n]);
  assert(d, sum(abs(U(:))), 1e-6 * d);
  assert(all(U(n, :, 1) == 0) && all(U(:, n, 2) == 0), "flux left the grid");

  [d2, U2, Phi2] = plainflow(rho0, rho1, mu, tau, 50, 2);
  assert(d2, sum(sqrt(U2(:, :, 1)(:).^2 + U2(:, :, 2)(:).^2)), 1e-6 * d2);

  expect_error(@() plainflow(rho0), "error:error", "plainflow: wrong number of inputs.");
  expect_error(@() plainflow(rho0, rho1, mu, tau, 1, 1, 1), "error:error", ...
               "plainflow: wrong number of inputs.");
  outputs = "plainflow: output should be dist or [dist U Phi]";
  expect_error(@() no_outputs(rho0, rho1), "error:error", outputs);
  expect_error(@() two_outputs(rho0, rho1), "error:error", outputs);
  expect_error(@() plainflow(rho0(1:3, 1:3), rho1(1:3, 1:3), mu, tau, 1, 1), "error:error", ...
               "plainflow: n has to be a power of 2");
  expect_error(@() plainflow(single(rho0), rho1, mu, tau, 1, 1), "error:error", ...
               "plainflow: rho0 must be a real n x n double matrix.");
  expect_error(@() plainflow(rho0, rho1(:, 1:8), mu, tau, 1, 1), "error:error", ...
               "plainflow: rho1 must be a real double array of the size of rho0.");
  expect_error(@() plainflow(rho0, rho1, [], tau, 1, 1), "error:error", ...
               "plainflow: mu must be a real double scalar.");
  expect_error(@() plainflow(rho0, rho1, mu, tau, int32(1), 1), "error:error", ...
               "plainflow: maxIter must be a real double scalar.");

  % An unknown norm fails the assertion at the first iteration.
  expect_assertion(@() plainflow(rho0, rho1, mu, tau, 3, 3), "plainflow", "false");

  % One point: no flux, the potential gathers tau*(rho1 - rho0) per iteration.
  [d1, U1, Phi1] = plainflow(0.75, 0.25, 0.1, 0.5, 4, 2);
  assert([d1, U1(:)'], [0, 0, 0]);
  assert(Phi1, 4 * 0.5 * (0.25 - 0.75));

  % No iterations: everything zero; the per-iteration time is a quotient by zero.
  console = evalc("[d0, U0, Phi0] = plainflow(rho0, rho1, mu, tau, 0, 1);");
  assert(d0, 0);
  assert(all(U0(:) == 0) && all(Phi0(:) == 0));
  assert(! isempty(regexp(console, 'This is (-?nan|inf)ms per iteration', "once")), console);

  % After clear (with worker threads running: a large grid starts them) the module loads again
  % and still prints into evalc.
  [big0, big1] = bump_densities(256);
  evalc("large = plainflow(big0, big1, 1e-5, 1, 5, 2);");
  clear plainflow
  console = evalc("again = plainflow(rho0, rho1, mu, tau, 50, 1);");
  assert(again, d);
  assert(! isempty(strfind(console, "freeing host resources")));
  clear plainflow
  evalc("large_again = plainflow(big0, big1, 1e-5, 1, 5, 2);");
  assert(large_again, large);
end

function unused = no_outputs(rho0, rho1)
  plainflow(rho0, rho1, 1e-3, 1, 1, 1);
end

function unused = two_outputs(rho0, rho1)
  [a, b] = plainflow(rho0, rho1, 1e-3, 1, 1, 1);
end
