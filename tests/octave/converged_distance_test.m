function converged_distance_test()
  % converged_distance doubles the iterations from its estimate until the residual helpers
  % say the result has converged, which then matches the exact transport cost; the distance
  % scales with the mass; what makes an answer meaningless is warned about before any work.
  n = 32;
  [rho0, rho1] = bump_densities(n);
  exact = grid_graph_transport_cost(rho0, rho1) / (n - 1);
  [lines, dist, U, Phi, report] = evalc_outputs(@() converged_distance('plainflow', rho0, rho1, 1e-3, 'norm', 1));
  printf("%sexact %.6f\n", lines, exact);
  assert(report.converged && report.residual <= 1e-3 && abs(report.gap) <= 1e-3);
  attempts = log2(report.iterations / (2 * n^2)) + 1;
  assert(attempts == fix(attempts) && numel(strfind(lines, "converged_distance: ")) == attempts);
  assert(abs(dist - exact) / exact < 2e-3);
  assert(size(U), [n, n, 2]);
  assert(size(Phi), [n, n]);

  [~, heavier] = evalc_outputs(@() converged_distance('plainflow', 3 * rho0, 3 * rho1, 1e-3, 'norm', 1));
  assert(abs(heavier - 3 * dist) / (3 * dist) < 1e-5);

  h = 1 / (n - 1);
  cases = {
    "negative entries", {-rho0, -rho1};
    "the totals differ", {rho0, 2 * rho1};
    "may diverge", {rho0, rho1, "mu", 1, "tau", h^2};
  };
  for k = 1:rows(cases)
    [what, args] = cases{k, :};
    text = evalc("converged_distance('plainflow', args{1:2}, 1e-3, args{3:end}, 'max_iterations', 1);");
    assert(! isempty(strfind(text, what)), "no warning that %s", what);
    assert(strfind(text, what)(1) < strfind(text, "iterations:")(1), "the warning that %s came after the work", what);
  end
  expect_error(@() converged_distance('mixflow', rho0, rho1, 1e-3), "", "converged_distance: the solver is 'plainflow'");
  expect_error(@() converged_distance('plainflow', rho0, rho1, 0), "", "converged_distance: TOL is a positive number");
  expect_error(@() converged_distance('plainflow', rho0, rho1, 1e-3, 'mu', 1), "", "converged_distance: give both mu and tau, or neither");
end

function [lines, varargout] = evalc_outputs(call)
  varargout = cell(1, max(1, nargout - 1));
  lines = evalc("[varargout{:}] = call();");
end
