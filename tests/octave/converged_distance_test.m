function converged_distance_test()
  % plainflow's distance comes certified: the exact transport cost lies between the bounds, one
  % line per level. With given steps, and for the other solvers, converged_distance doubles the
  % iterations from 2 n^2 until the solver's residual helper says the result has converged;
  % every solver's distance scales with the mass, and what makes an answer meaningless is
  % refused or warned about before any work.
  n = 32;
  [rho0, rho1] = bump_densities(n);
  exact = grid_graph_transport_cost(rho0, rho1) / (n - 1);
  [lines, dist, report, U, Phi] = quietly(@() converged_distance("plainflow", rho0, rho1, 1e-3, "norm", 1));
  printf("%sexact %.6f\n", lines, exact);
  assert(report.converged && report.residual <= 1e-6 && abs(report.gap) <= 1e-3);
  % The bounds hold for the densities rounded to float: a relative 1e-6 of slack.
  assert(report.lower <= exact * (1 + 1e-6) && exact <= report.upper * (1 + 1e-6));
  assert(dist, (report.lower + report.upper) / 2);
  assert(numel(report.levels) == 2 && report.iterations == sum(report.levels));
  assert(numel(strfind(lines, "convergedflow: ")) == 2);
  assert(size(U), [n, n, 2]);
  assert(size(Phi), [n, n]);
  % plainflow's own potential step instead: bounds as sound, by a path of its own.
  [~, ~, plain] = quietly(@() converged_distance("plainflow", rho0, rho1, 1e-3, "norm", 1, "step", "plain"));
  assert(plain.converged && plain.lower <= exact * (1 + 1e-6) && exact <= plain.upper * (1 + 1e-6));
  assert(! isequal(plain.levels, report.levels));
  h = 1 / (n - 1);
  steps = {"mu", sqrt(0.9 * h^2 / 8 * 1e-6), "tau", 0.9 * h^2 / 8 / sqrt(0.9 * h^2 / 8 * 1e-6)};
  [lines, dist, report] = quietly(@() converged_distance("plainflow", rho0, rho1, 1e-3, "norm", 1, steps{:}));
  attempts = log2(report.iterations / (2 * n^2)) + 1;
  assert(report.converged && attempts == fix(attempts));
  assert(numel(strfind(lines, "converged_distance: ")) == attempts);
  assert(abs(dist - exact) / exact < 2e-3);

  % Every solver, and the same problem with three times the mass.
  [p0, p1] = unit_peak_densities(32);
  [s0, s1] = species_densities(16);
  [m0, m1, L] = matrix_densities(8, false);
  [c0, c1, K] = matrix_densities(8, true);
  problems = {
    "plainflow", rho0, rho1, {}, 3;
    "fracflow", p0, p1, {"mass", 10}, 5;
    "mixflow", s0, s1, {"costs", [1, 2, 1]}, 4;
    "symflow", m0, m1, {"L", L}, 4;
    "hermflow", c0, c1, {"L", K}, 4;
  };
  for k = 1:rows(problems)
    [solver, a, b, needs, outputs] = problems{k, :};
    results = cell(1, outputs + 1);
    [lines, results{:}] = quietly(@() converged_distance(solver, a, b, 1e-3, needs{:}));
    report = results{2};
    printf("%s", lines);
    assert(report.converged && report.residual <= 1e-3, "%s did not converge", solver);
    assert(results{1} > 0 && all(cellfun(@(x) all(isfinite(x(:))), results([1, 3:end]))), solver);
    if strcmp(solver, "fracflow")
      needs{2} *= 3;
    end
    [~, heavier] = quietly(@() converged_distance(solver, 3 * a, 3 * b, 1e-3, needs{:}));
    assert(abs(heavier - 3 * results{1}) / (3 * results{1}) < 1e-4, "%s: the distance does not scale with the mass", solver);
  end

  % Coarse to fine: each grid from the one before, a line per attempt with its grid, the
  % distance within the tolerance's reach of the one solved on the fine grid alone.
  [s0, s1] = species_densities(32);
  [~, alone] = quietly(@() converged_distance("mixflow", s0, s1, 1e-3, "costs", [1, 2, 1]));
  [lines, levelled, report] = quietly(@() converged_distance("mixflow", s0, s1, 1e-3, "costs", [1, 2, 1], ...
                                                             "coarse_to_fine", true));
  assert(report.converged && numel(report.levels) == 2 && report.iterations == sum(report.levels));
  assert(! isempty(strfind(lines, "mixflow, 16 x 16, ")) && ! isempty(strfind(lines, "mixflow, 32 x 32, ")));
  assert(abs(levelled - alone) / alone < 2e-3);
  [s0, s1] = species_densities(16);

  warned = {
    "negative entries", {"plainflow", -rho0, -rho1, steps{:}};
    "the totals differ", {"plainflow", rho0, 2 * rho1, steps{:}};
    "may diverge", {"plainflow", rho0, rho1, "mu", 1, "tau", h^2};
    "the mass is above", {"fracflow", p0, p1, "mass", 1e6};
    "the totals differ", {"symflow", m0, 2 * m1, "L", L};
  };
  for k = 1:rows(warned)
    [what, args] = warned{k, :};
    text = evalc("converged_distance(args{1:3}, 1e-3, args{4:end}, 'max_iterations', 1);");
    assert(! isempty(strfind(text, what)), "no warning that %s", what);
    assert(strfind(text, what)(1) < strfind(text, "iterations:")(1), "the warning that %s came after the work", what);
  end
  refused = {
    {"symbolprobe", rho0, rho1, 1e-3}, "converged_distance: SOLVER is one of plainflow, fracflow, mixflow, symflow, hermflow";
    {"plainflow", rho0, rho1, 0}, "converged_distance: TOL is a positive number";
    {"plainflow", rho0, rho1(1:4, 1:4), 1e-3}, "converged_distance: RHO0 and RHO1 are densities of the same n x n grid, n >= 2";
    {"plainflow", rho0, rho1, 1e-3, "mu", 1}, "converged_distance: give all of the solver's steps, or none";
    {"plainflow", rho0, rho1, 1e-3, "sigma", 1}, "converged_distance: this solver takes no such step";
    {"plainflow", rho0, rho1, 1e-3, "speed", 1}, "converged_distance: unknown option";
    {"plainflow", rho0, rho1, 1e-3, "step", "fast"}, "converged_distance: STEP is 'preconditioned' or 'plain'";
    {"mixflow", s0, s1, 1e-3, "costs", [1, 2, 1], "step", "plain"}, "converged_distance: STEP is for plainflow without given steps";
    {"plainflow", -rho0, -rho1, 1e-3}, "convergedflow: rho0 and rho1 must be non-negative";
    {"plainflow", rho0, 2 * rho1, 1e-3}, "convergedflow: the totals of rho0 and rho1 differ: 1 against 2";
    {"fracflow", p0, p1, 1e-3}, "converged_distance: fracflow needs its 'mass'";
    {"fracflow", p0, p1, 1e-3, "mass", 10, "coarse_to_fine", true}, "converged_distance: fracflow is not solved coarse to fine";
    {"mixflow", s0, s1, 1e-3, "costs", [1, 2, 1], "mu", 1, "sigma", 1, "tau", 1, "coarse_to_fine", true}, ...
    "converged_distance: COARSE_TO_FINE chooses the steps of every grid: give none";
    {"mixflow", s0, s1, 1e-3, "costs", [1, 2, 1], "coarse_to_fine", "yes"}, "converged_distance: COARSE_TO_FINE is true or false";
    {"mixflow", s0, s1, 1e-3}, "converged_distance: mixflow needs its 'costs', [C_C12, C_C23, C_C13]";
    {"hermflow", c0, c1, 1e-3}, "converged_distance: hermflow needs its 'L', a 3 x 3 x ell stack";
  };
  % A cap that is no whole count a solver takes would let the attempts double without end.
  for cap = {NaN, Inf, 5.5, 0, -4, 2^31, [64, 128], 1i, "64"}
    refused(end + 1, :) = {{"plainflow", rho0, rho1, 1e-3, "max_iterations", cap{1}}, ...
                           "converged_distance: MAX_ITERATIONS is a whole number from 1 to 2147483647"};
  end
  for k = 1:rows(refused)
    [args, message] = refused{k, :};
    expect_error(@() converged_distance(args{:}), "", message);
  end
end

% The call's console text and its outputs.
function [lines, varargout] = quietly(call)
  varargout = cell(1, max(1, nargout - 1));
  lines = evalc("[varargout{:}] = call();");
end
