function symflow_usage_test()
  % symflow and hermflow called as a user calls them: outputs, console lines, refusals, the
  % selectors, no iterations.
  n = 8;
  [rho0, rho1, L] = matrix_densities(n, false);
  [mu, sigma, tau] = matrix_steps(n, L);
  lambda = 0.5;

  console = evalc("[d, U, W, Phi] = symflow(rho0, rho1, L, lambda, mu, sigma, tau, 50, 1, 1);");
  lines = strsplit(strtrim(console), "\n");
  assert(numel(lines), 3);
  assert(lines{1}, "starting iteration");
  assert(size(U), [n, n, 3, 3, 2]);
  assert(size(W), [n, n, 3, 3, 2]);
  assert(size(Phi), [n, n, 3, 3]);
  assert(isreal(U) && isreal(W) && isreal(Phi));
  assert(d, sum(abs(U(:))) + lambda * sum(abs(W(:))), 1e-5 * d);

  [hrho0, hrho1, hL] = matrix_densities(n, true);
  [dh, Uh, Wh, Phih] = hermflow(hrho0, hrho1, hL, lambda, mu, sigma, tau, 50, 2, 2);
  assert(iscomplex(Uh) && iscomplex(Wh) && iscomplex(Phih));
  assert([size(Uh); size(Wh)], [n, n, 3, 3, 2; n, n, 3, 3, 2]);
  point_lengths = @(X) sqrt(sum(reshape(abs(X).^2, n * n, []), 2));
  assert(dh, sum(point_lengths(Uh)) + lambda * sum(point_lengths(Wh)), 1e-5 * dh);

  for solver = {@symflow, @hermflow}
    f = solver{1};
    name = func2str(f);
    expect_error(@() f(rho0, rho1, L(:, :, 1), lambda, mu, sigma, tau, 1, 1, 1), "error:error", ...
                 [name, ": L must be 3x3xell."]);
    expect_error(@() f(rho0(1:3, 1:3, :, :), rho1(1:3, 1:3, :, :), L(:, :, 1), lambda, mu, sigma, tau, 1, 1, 1), ...
                 "error:error", [name, ": L must be 3x3xell."]);
    expect_error(@() f(rho0(1:3, 1:3, :, :), rho1(1:3, 1:3, :, :), L, lambda, mu, sigma, tau, 1, 1, 1), ...
                 "error:error", [name, ": n has to be a power of 2"]);
    expect_error(@() f(rho0, rho1, L, lambda, mu, sigma, tau, 1), "error:error", ...
                 [name, ": wrong number of inputs."]);
    [d0, U0, W0, Phi0] = f(rho0, rho1, L, lambda, mu, sigma, tau, 0, 1, 2);
    assert(d0, 0);
    assert(all([U0(:); W0(:); Phi0(:)] == 0));
  end
  expect_error(@() symflow(rho0(:, :, 1, :), rho1, L, lambda, mu, sigma, tau, 1, 1, 1), "error:error", ...
               "symflow: rho0 must be a real n x n x 3 x 3 double array.");
  % Selector 3 runs the iterations without shrinkage, then has no norm sum for dist.
  expect_assertion(@() symflow(rho0, rho1, L, lambda, mu, sigma, tau, 5, 3, 1), "symflow", "false");
  expect_assertion(@() hermflow(rho0, rho1, L, lambda, mu, sigma, tau, 5, 3, 1), "hermflow", "false");
end
