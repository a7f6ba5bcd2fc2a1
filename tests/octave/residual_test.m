function residual_test()
  % The convergence checks: exact on hand-made fluxes, small on converged runs, large on runs
  % of 10 iterations.
  hand_made_balances();
  refusals_in_the_helpers_words();

  n = 16;
  [rho0, rho1] = bump_densities(n);
  h = 1 / (n - 1);
  mu = sqrt(0.9 * h^2 / 8 * 1e-6); tau = 0.9 * h^2 / 8 / mu;
  for normType = 1:2
    [~, U, Phi] = quiet(@() plainflow(rho0, rho1, mu, tau, 10, normType), 3);
    [residual, gap] = flow_residual(rho0, rho1, U, Phi, normType);
    assert(residual > 0.1 && abs(gap) > 0.1, "10 iterations scored %g, %g", residual, gap);
    [~, U, Phi] = quiet(@() plainflow(rho0, rho1, mu, tau, 20000, normType), 3);
    [residual, gap] = flow_residual(rho0, rho1, U, Phi, normType);
    assert(residual < 1e-3 && abs(gap) < 1e-3, "converged run scored %g, %g", residual, gap);
  end

  n = 32;
  h = 1 / (n - 1);
  [x, y] = ndgrid(linspace(0, 1, n));
  mu = sqrt(0.9 * h^2 / 8 * 1e-2); tau = 0.9 / (8 * mu / h^2 + 2);
  part = @(iterations) quiet(@() fracflow(double(x < 0.25), 2 * double(x > 0.7 & y > 0.5), 40, ...
                                          mu, 1, tau, iterations, false, 2), 5);
  [~, m, ~, t0, t1] = part(10);
  assert(flow_residual(t0, t1, m) > 0.1);
  [~, m, ~, t0, t1] = part(3000);
  assert(flow_residual(t0, t1, m) < 1e-3);

  [rho0, rho1] = species_densities(16);
  h = 1 / 15;
  mu = sqrt(0.9 * h^2 / 8 * 1e-5); sigma = 10 * mu; tau = 0.9 / (8 * mu / h^2 + 4 * sigma);
  species = @(iterations) quiet(@() mixflow(rho0, rho1, 1, 2, 1.5, 0.5, mu, sigma, tau, ...
                                            iterations, 1, 1), 4);
  [~, U, W] = species(10);
  assert(mixflow_residual(rho0, rho1, 1, 2, 1.5, U, W) > 0.1);
  [~, U, W] = species(20000);
  assert(mixflow_residual(rho0, rho1, 1, 2, 1.5, U, W) < 1e-3);

  [rho0, rho1, L] = matrix_densities(8, false);
  [mu, sigma, tau] = matrix_steps(8, L);
  for solver = {@symflow, @hermflow}
    run = @(iterations) quiet(@() solver{1}(rho0, rho1, L, 1, mu, sigma, tau, iterations, 1, 1), 4);
    [~, U, W] = run(10);
    assert(matrixflow_residual(rho0, rho1, L, U, W) > 0.1);
    [~, U, W] = run(40000);
    assert(matrixflow_residual(rho0, rho1, L, U, W) < 1e-3);
  end
end

function hand_made_balances()
  % One unit moves from point (1, 1) to (2, 1): a flux of h along the first index balances it.
  n = 4; h = 1 / 3;
  rho0 = zeros(n); rho0(1, 1) = 1;
  rho1 = zeros(n); rho1(2, 1) = 1;
  U = zeros(n, n, 2); U(1, 1, 1) = h;
  assert(flow_residual(rho0, rho1, U), 0, 1e-12);
  assert(flow_residual(rho0, rho1, 0 * U), 1, 1e-12);
  U(1, 1, 1) = -h;   % the wrong way round: the balance is off by 2 at each point, of 2
  assert(flow_residual(rho0, rho1, U), 2, 1e-12);
  % Phi rising by h per step along the first index: gradient 1, the bound equals the cost.
  U(1, 1, 1) = h;
  [~, gap] = flow_residual(rho0, rho1, U, repmat((0:n-1)' * h, 1, n), 1);
  assert(gap, 0, 1e-12);

  % Species 1 at a point turns into species 2 there (positive W carries 2 to 1).
  rho0 = zeros(n, n, 3); rho0(3, 2, 1) = 1;
  rho1 = zeros(n, n, 3); rho1(3, 2, 2) = 1;
  U = zeros(n, n, 3, 2); W = zeros(n, n, 3); W(3, 2, 1) = -0.5;
  assert(mixflow_residual(rho0, rho1, 2, 1, 1, U, W), 0, 1e-12);
  assert(mixflow_residual(rho0, rho1, 1, 1, 1, U, W), 0.5, 1e-12);

  % A matrix density changed inside a point: rho0 - rho1 = W L - L W there.
  Wl = [0 1 0; -1 0 2; 0 -2 0]; Ll = [1 2 0; 2 0 1; 0 1 3] + 1i * [0 1 0; -1 0 0; 0 0 0];
  rho1 = zeros(n, n, 3, 3); rho0 = rho1;
  rho0(2, 3, :, :) = reshape(Wl * Ll - Ll * Wl, 1, 1, 3, 3);
  U = zeros(n, n, 3, 3, 2); W = zeros(n, n, 3, 3, 2); W(2, 3, :, :, 2) = reshape(Wl, 1, 1, 3, 3);
  L = cat(3, eye(3), Ll);
  assert(matrixflow_residual(rho0, rho1, L, U, W), 0, 1e-12);
  assert(matrixflow_residual(rho0, rho1, L, U, 0 * W), 1, 1e-12);
end

function refusals_in_the_helpers_words()
  % The compiled module's refusals come by the helper's name alone, as the Python helpers give them.
  rho = zeros(8);
  calls = {@() flow_residual(rho, rho, zeros(8, 8, 1)), ...
           "flow_residual: U is 8 x 8 x 2, as the solver returns it"; ...
           @() mixflow_residual(zeros(8, 8, 3), zeros(8, 8, 3), 1, 1, 1, zeros(8, 8, 3, 2), zeros(8, 8)), ...
           "mixflow_residual: W is 8 x 8 x 3, as the solver returns it"; ...
           @() matrixflow_residual(zeros(4, 4, 3, 3), zeros(4, 4, 3, 3), eye(2), 0, 0), ...
           "matrixflow_residual: L is a 3 x 3 x ell stack"};
  for k = 1:rows(calls)
    try
      calls{k, 1}();
      error("no refusal: %s", calls{k, 2});
    catch failure
      assert(failure.message, calls{k, 2});
    end
  end
end

function varargout = quiet(call, count)
  % The outputs of a module call, without its console lines.
  varargout = cell(1, count);
  evalc("[varargout{:}] = call();");
end
