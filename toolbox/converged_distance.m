function [dist, report, varargout] = converged_distance(solver, rho0, rho1, tolerance, varargin)
%CONVERGED_DISTANCE  A transport distance run until it has converged to a tolerance.
%   [DIST, REPORT] = CONVERGED_DISTANCE('plainflow', RHO0, RHO1, TOL) solves
%   to a certified relative tolerance (CONVERGEDFLOW): a lower and an upper
%   bound of the distance within TOL of each other, coarse to fine from a
%   16 x 16 grid with a preconditioned potential step, one line per level.
%   DIST is their middle; REPORT has the fields iterations (all levels),
%   residual and gap (of the returned U and PHI), converged (certified),
%   seconds, lower, upper, levels (the iterations of each level) and
%   total_iterations (their sum). The totals of RHO0 and RHO1 must agree.
%   'max_iterations' caps each level; 'step', 'plain' takes PLAINFLOW's own
%   potential step in place of the preconditioned one ('preconditioned'), to
%   compare the two.
%   With given steps, and for the other solvers, it doubles the iterations:
%
%   [DIST, REPORT] = CONVERGED_DISTANCE(SOLVER, RHO0, RHO1, TOL, ...) runs the
%   solver named SOLVER ('plainflow', 'fracflow', 'mixflow', 'symflow' or
%   'hermflow') between the densities RHO0 and RHO1 on the n x n grid (n >= 2)
%   with steps chosen from n and the mass, first for 2*n^2 iterations, then
%   for twice as many each time, until the solver's residual helper finds the
%   result converged to TOL: the mass-balance residual at most TOL, and for
%   plainflow the size of the primal-dual gap too (1e-3 is as good as the
%   grid allows). Each attempt continues from the one before (the same result
%   as from zero, in half the work), but fracflow's with its warm start. It
%   prints one line per attempt and returns the distance of the last one and
%   REPORT, a struct with the fields iterations (of the last attempt),
%   residual, gap (NaN where the solver has none), converged, seconds and
%   total_iterations (what the solver ran in all, every attempt counted; an
%   attempt that continues runs only what it adds), lower and upper NaN,
%   levels empty.
%
%   [DIST, REPORT, ...] = CONVERGED_DISTANCE(...) also returns the solver's
%   other outputs, in its order: U, PHI (plainflow); M, PHI, T_RHO0, T_RHO1
%   (fracflow); U, W, PHI (mixflow, symflow, hermflow).
%
%   What the solver needs besides the densities, and its choices, come as
%   name-value pairs after TOL, with the solver's own names:
%     'mass'             fracflow: the mass that moves (required)
%     'costs'            mixflow: [C_C12, C_C23, C_C13] (required)
%     'L'                symflow, hermflow: the stack of matrices (required)
%     'lambda'           mixflow, symflow, hermflow: the weight of W (1)
%     'norm', 'norm_w'   the selectors normType and normTypeW (2 and 1;
%                        fracflow: norm 1)
%     'mu', 'sigma', 'tau', 'nu'   the steps, all or none of those the solver
%                        takes (fracflow: mu, nu, tau; plainflow: mu, tau)
%     'warm_start'       fracflow's warmStart (true)
%     'iterations'       the first attempt's count (2*n^2; with coarse_to_fine
%                        the coarsest grid's, 2*16^2)
%     'max_iterations'   no attempt beyond it (2^24): the last attempt's result
%                        is returned, with a warning; a whole number from 1
%                        to 2147483647, the solvers' largest count
%     'step'             plainflow's certified solve: its potential step,
%                        'preconditioned' (the default) or 'plain'
%     'coarse_to_fine'   mixflow, symflow, hermflow without given steps (false):
%                        the grids from 16 x 16 up to n x n, each with steps of
%                        its own and started from the solution of the one before
%                        (a grid after the first from n^2/8 iterations), one line
%                        per attempt with its grid; REPORT.levels has each grid's
%                        iterations and REPORT.iterations their sum. plainflow's
%                        certified solve always goes coarse to fine.
%   By default the densities are scaled for the iteration, to unit mass (unit
%   total trace for the matrix solvers; fracflow: to a largest value of 1),
%   with the steps that suit that scale, and the results scaled back: the
%   distance is proportional to the mass.
%
%   The doubled attempts' iterations grow about like n^2: at n = 256 expect
%   minutes in the CPU flavour. Before any work it warns about what makes the distance
%   meaningless: totals that differ (fracflow: a MASS above a total), negative
%   entries (matrix solvers: on the diagonal), steps beyond the solver's
%   stability bound.
%
%   Example
%     [x, y] = ndgrid(linspace(0, 1, 64));
%     rho0 = exp(-((x - 0.3).^2 + (y - 0.3).^2) / 0.01); rho0 = rho0 / sum(rho0(:));
%     rho1 = exp(-((x - 0.7).^2 + (y - 0.6).^2) / 0.01); rho1 = rho1 / sum(rho1(:));
%     [dist, report, U, Phi] = converged_distance('plainflow', rho0, rho1, 1e-3);
%
%   See also PLAINFLOW, FRACFLOW, MIXFLOW, SYMFLOW, HERMFLOW, FLOW_RESIDUAL.
  solvers = {'plainflow', 'fracflow', 'mixflow', 'symflow', 'hermflow'};
  if ~ischar(solver) || ~any(strcmp(solver, solvers))
    error('converged_distance: SOLVER is one of plainflow, fracflow, mixflow, symflow, hermflow');
  end
  n = size(rho0, 1);
  if n < 2 || size(rho0, 2) ~= n || ~isequal(size(rho0), size(rho1))
    error('converged_distance: RHO0 and RHO1 are densities of the same n x n grid, n >= 2');
  end
  if ~(isscalar(tolerance) && isreal(tolerance) && tolerance > 0)
    error('converged_distance: TOL is a positive number');
  end
  options = struct('mass', [], 'costs', [], 'L', [], 'lambda', 1, 'norm', 2, 'norm_w', 1, ...
                   'mu', [], 'sigma', [], 'tau', [], 'nu', [], 'warm_start', true, ...
                   'iterations', [], 'max_iterations', 2^24, 'step', 'preconditioned', ...
                   'coarse_to_fine', false);
  if strcmp(solver, 'fracflow')
    options.norm = 1;
  end
  options = with_options(options, varargin);
  cap = options.max_iterations;
  if ~(isscalar(cap) && (isnumeric(cap) || islogical(cap)) && isreal(cap) ...
       && cap >= 1 && cap <= 2147483647 && cap == fix(cap))
    error('converged_distance: MAX_ITERATIONS is a whole number from 1 to 2147483647');
  end
  step_types = {'plain', 'preconditioned'};
  if ~ischar(options.step) || ~any(strcmp(options.step, step_types))
    error('converged_distance: STEP is ''preconditioned'' or ''plain''');
  end
  step_type = find(strcmp(options.step, step_types));
  if strcmp(solver, 'plainflow') && all(cellfun(@isempty, {options.mu, options.sigma, options.tau, options.nu}))
    [dist, bounds, levels, seconds, certified, U, Phi] = convergedflow(rho0, rho1, tolerance, options.norm, ...
                                                                       cap, step_type);
    if ~certified
      warning('converged_distance: not certified to %g within %d iterations a level', tolerance, cap);
    end
    [residual, gap] = flow_residual(rho0, rho1, U, Phi, options.norm);
    varargout = {U, Phi};
    report = struct('iterations', sum(levels), 'residual', residual, 'gap', gap, ...
                    'converged', logical(certified), 'seconds', seconds, 'lower', bounds(1), ...
                    'upper', bounds(2), 'levels', levels, 'total_iterations', sum(levels));
    return
  end
  if step_type ~= 2
    error('converged_distance: STEP is for plainflow without given steps');
  end
  coarse_to_fine = options.coarse_to_fine;
  if ~(isscalar(coarse_to_fine) && (islogical(coarse_to_fine) || isnumeric(coarse_to_fine)) ...
       && isreal(coarse_to_fine) && ~isnan(coarse_to_fine))
    error('converged_distance: COARSE_TO_FINE is true or false');
  end
  if coarse_to_fine && strcmp(solver, 'fracflow')
    error('converged_distance: fracflow is not solved coarse to fine');
  end
  if coarse_to_fine && any(~cellfun(@isempty, {options.mu, options.sigma, options.tau, options.nu}))
    error('converged_distance: COARSE_TO_FINE chooses the steps of every grid: give none');
  end
  problem = problem_of(solver, rho0, rho1, n, options);
  warn_of_meaningless(problem.facts);

  % The grids solved, coarsest first: n alone, or from 16 x 16 up, each started from the
  % solution of the one before.
  sides = n;
  while coarse_to_fine && sides(1) > 16
    sides = [sides(1) / 2, sides];
  end
  levels = zeros(1, numel(sides));
  ran_in_all = 0;  % the iterations run, every attempt counted
  fields = {};  % what the next attempt continues from: outputs of its own grid, or of half of it
  start = tic;
  for k = 1:numel(sides)
    side = sides(k);
    level = problem;
    if side < n
      level = problem_of(solver, rho0, rho1, side, options);
    end
    % A grid started from the one before needs fewer iterations than one started from zero.
    if k == 1
      iterations = max(1, round(options.iterations));
      if isempty(options.iterations)
        iterations = 2 * side^2;
      end
    else
      iterations = side^2 / 8;
    end
    outputs = cell(1, problem.outputs);
    ran = 0;  % the iterations that fields hold, where the next attempt continues from them
    while true
      attempt = tic;
      arguments = [level.arguments(iterations - ran), fields];
      % The module's own progress lines would bury the one line per attempt.
      evalc('[outputs{:}] = feval(solver, arguments{:});');
      ran_in_all = ran_in_all + iterations - ran;
      [residual, gap] = level.residual(outputs);
      converged = residual <= tolerance && ~(abs(gap) > tolerance);
      grid = '';
      if coarse_to_fine
        grid = sprintf('%d x %d, ', side, side);
      end
      fprintf('converged_distance: %s, %s%d iterations: dist %.6g, residual %.2e, gap %.2e (%.1f s)\n', ...
              solver, grid, iterations, outputs{1} * problem.scale, residual, gap, toc(attempt));
      if converged || 2 * iterations > options.max_iterations
        break
      end
      % The solvers that continue from their outputs run only the iterations these lack: the
      % same result as from zero, in half the work.
      if problem.continues
        ran = iterations;
        fields = outputs(2:end);
      end
      iterations = 2 * iterations;
    end
    levels(k) = iterations;
    fields = outputs(2:end);
  end
  if ~converged
    warning('converged_distance: not converged to %g within %d iterations', tolerance, ...
            options.max_iterations);
  end
  outputs = problem.scaled_back(outputs);
  dist = outputs{1};
  varargout = outputs(2:max(1, nargout - 1));
  total = iterations;
  if coarse_to_fine
    total = sum(levels);
  else
    levels = [];
  end
  report = struct('iterations', total, 'residual', residual, 'gap', gap, ...
                  'converged', converged, 'seconds', toc(start), 'lower', NaN, 'upper', NaN, ...
                  'levels', levels, 'total_iterations', ran_in_all);
end

% What is solved on the grid of side SIDE: the solver's arguments for a count of iterations, the
% residual of its outputs, and the outputs scaled back to the densities given. The densities of
% the grid, the scale and the steps come from the compiled LEVELPROBLEM.
function problem = problem_of(solver, rho0, rho1, side, options)
  steps = {options.mu, options.sigma, options.tau, options.nu};
  given = ~cellfun(@isempty, steps);
  values = zeros(1, 4);
  values(given) = cellfun(@(step) double(step(1)), steps(given));
  mass = [];
  if ~isempty(options.mass)
    mass = double(options.mass(1));
  end
  L = double(options.L);
  if strcmp(solver, 'mixflow') && numel(options.costs) ~= 3
    error('converged_distance: mixflow needs its ''costs'', [C_C12, C_C23, C_C13]');
  end
  solvers = {'plainflow', 'fracflow', 'mixflow', 'symflow', 'hermflow'};
  try
    [a, b, steps, facts] = levelproblem(find(strcmp(solver, solvers)), double(rho0), double(rho1), ...
                                        side, double(given), values, mass, L);
  catch failure
    % Octave puts the module's name before its message, which names converged_distance.
    error(failure.identifier, '%s', regexprep(failure.message, '^levelproblem: ', ''));
  end
  scale = facts(1);
  mu = steps(1); sigma = steps(2); tau = steps(3); nu = steps(4);
  switch solver
    case 'plainflow'
      problem.arguments = @(iterations) {a, b, mu, tau, iterations, options.norm};
      problem.residual = @(o) flow_residual(a, b, o{2}, o{3}, options.norm);
      problem.outputs = 3;
      problem.continues = true;
      problem.scaled_back = @(o) {o{1} * scale, o{2} * scale, o{3}};
    case 'fracflow'
      scaled_mass = facts(3);
      problem.arguments = @(iterations) {a, b, scaled_mass, mu, nu, tau, iterations, ...
                                          logical(options.warm_start), options.norm};
      problem.residual = @(o) deal(flow_residual(o{4}, o{5}, o{2}), NaN);
      problem.outputs = 5;
      % Its searches' warm start is no field: only without it does a continued call give the
      % result of one from zero.
      problem.continues = ~options.warm_start;
      problem.scaled_back = @(o) {o{1} * scale, o{2} * scale, o{3}, o{4} * scale, o{5} * scale};
    case 'mixflow'
      c = num2cell(options.costs(:)');
      problem.arguments = @(iterations) {a, b, c{:}, options.lambda, mu, sigma, tau, iterations, ...
                                          options.norm, options.norm_w};
      problem.residual = @(o) deal(mixflow_residual(a, b, c{:}, o{2}, o{3}), NaN);
      problem.outputs = 4;
      problem.continues = true;
      problem.scaled_back = @(o) {o{1} * scale, o{2} * scale, o{3} * scale, o{4}};
    otherwise
      problem.arguments = @(iterations) {a, b, options.L, options.lambda, mu, sigma, tau, ...
                                          iterations, options.norm, options.norm_w};
      problem.residual = @(o) deal(matrixflow_residual(a, b, L, o{2}, o{3}), NaN);
      problem.outputs = 4;
      problem.continues = true;
      problem.scaled_back = @(o) {o{1} * scale, o{2} * scale, o{3} * scale, o{4}};
  end
  problem.scale = scale;
  problem.facts = facts;
end

% The warnings due before any work, from the facts LEVELPROBLEM gives.
function warn_of_meaningless(facts)
  if facts(6)
    warning('converged_distance: the densities have negative entries: the distance means nothing');
  end
  if facts(7)
    warning('converged_distance: the totals differ (%g and %g): no flux can balance them', ...
            facts(4), facts(5));
  end
  if facts(8)
    warning('converged_distance: the mass is above a density''s total: no partial density holds it');
  end
  if facts(2) >= 1
    warning('converged_distance: the steps are %g times the stability bound: the iteration may diverge', ...
            facts(2));
  end
end

function options = with_options(options, pairs)
  if mod(numel(pairs), 2) ~= 0
    error('converged_distance: options come as name-value pairs');
  end
  for k = 1:2:numel(pairs)
    name = pairs{k};
    if ~ischar(name) || ~isfield(options, name)
      error('converged_distance: unknown option');
    end
    options.(name) = pairs{k + 1};
  end
end
