function [dist, U, Phi, report] = converged_distance(solver, rho0, rho1, tolerance, varargin)
%CONVERGED_DISTANCE  A transport distance run until it has converged to a tolerance.
%   [DIST, U, PHI, REPORT] = CONVERGED_DISTANCE('plainflow', RHO0, RHO1, TOL)
%   runs PLAINFLOW between the n x n densities RHO0 and RHO1 (n >= 2) with
%   steps chosen from n and the total mass, first for an estimate of the
%   iterations that n needs, then for twice as many each time, until
%   FLOW_RESIDUAL finds both the mass-balance residual and the size of the
%   primal-dual gap of the result at most TOL (1e-3 is as good as the grid
%   allows). It prints one line per attempt and returns PLAINFLOW's outputs
%   of the last one and REPORT, a struct with the fields iterations,
%   residual, gap, converged and seconds.
%
%   Options, as name-value pairs after TOL:
%     'norm'           the ground norm, 1 or 2 (PLAINFLOW's normType; 2)
%     'mu', 'tau'      the steps; by default, for densities of unit mass,
%                      mu = sqrt(0.9*h^2/8 * 1e-6), tau = 0.9*h^2/8 / mu,
%                      h = 1/(n-1), the densities scaled to unit mass for the
%                      iteration and the results scaled back
%     'iterations'     the first attempt's count (2*n^2)
%     'max_iterations' no attempt beyond it (2^24): the result of the last
%                      attempt is returned, with a warning
%
%   The iterations grow about like n^2: plainflow between smooth densities
%   needs some 2e4 at n = 64, 6e4 to 1e5 at n = 128, 4e5 to 5e5 at n = 256
%   for a relative error of 1e-3, so at n = 256 expect minutes in the CPU
%   flavour. Before any work it warns about what makes the distance
%   meaningless: totals that differ, negative entries, steps beyond the
%   stability bound mu*tau < h^2/8.
%
%   Example
%     [x, y] = ndgrid(linspace(0, 1, 64));
%     rho0 = exp(-((x - 0.3).^2 + (y - 0.3).^2) / 0.01); rho0 = rho0 / sum(rho0(:));
%     rho1 = exp(-((x - 0.7).^2 + (y - 0.6).^2) / 0.01); rho1 = rho1 / sum(rho1(:));
%     [dist, U, Phi, report] = converged_distance('plainflow', rho0, rho1, 1e-3);
%
%   See also PLAINFLOW, FLOW_RESIDUAL.
  if ~strcmp(solver, 'plainflow')
    error('converged_distance: the solver is ''plainflow''');
  end
  n = size(rho0, 1);
  if n < 2 || ~isequal(size(rho0), [n, n]) || ~isequal(size(rho1), [n, n])
    error('converged_distance: RHO0 and RHO1 are n x n with n >= 2');
  end
  if ~(isscalar(tolerance) && tolerance > 0)
    error('converged_distance: TOL is a positive number');
  end
  h = 1 / (n - 1);
  options = struct('norm', 2, 'mu', [], 'tau', [], 'iterations', 2 * n^2, 'max_iterations', 2^24);
  options = with_options(options, varargin);
  if isempty(options.mu) ~= isempty(options.tau)
    error('converged_distance: give both mu and tau, or neither');
  end

  mass0 = sum(rho0(:));
  mass1 = sum(rho1(:));
  if any(rho0(:) < 0) || any(rho1(:) < 0)
    warning('converged_distance: the densities have negative entries: the distance means nothing');
  end
  if abs(mass0 - mass1) > 1e-6 * max(abs(mass0), abs(mass1))
    warning('converged_distance: the totals differ (%g and %g): no flux can balance them', mass0, mass1);
  end
  scale = 1;
  if isempty(options.mu)
    % Steps for unit mass: the distance is proportional to the mass moved.
    scale = mass0;
    if ~(scale > 0)
      scale = 1;
    end
    options.mu = sqrt(0.9 * h^2 / 8 * 1e-6);
    options.tau = 0.9 * h^2 / 8 / options.mu;
  end
  if options.mu * options.tau >= h^2 / 8
    warning('converged_distance: mu*tau = %g is not below h^2/8 = %g: the iteration may diverge', ...
            options.mu * options.tau, h^2 / 8);
  end

  iterations = max(1, round(options.iterations));
  start = tic;
  while true
    attempt = tic;
    a = rho0 / scale;
    b = rho1 / scale;
    % The module's own progress lines would bury the one line per attempt.
    evalc('[dist, U, Phi] = plainflow(a, b, options.mu, options.tau, iterations, options.norm);');
    [residual, gap] = flow_residual(a, b, U, Phi, options.norm);
    converged = residual <= tolerance && abs(gap) <= tolerance;
    fprintf('converged_distance: %d iterations: dist %.6g, residual %.2e, gap %.2e (%.1f s)\n', ...
            iterations, dist * scale, residual, gap, toc(attempt));
    if converged || 2 * iterations > options.max_iterations
      break
    end
    iterations = 2 * iterations;
  end
  if ~converged
    warning('converged_distance: not converged to %g within %d iterations', tolerance, options.max_iterations);
  end
  dist = dist * scale;
  U = U * scale;
  report = struct('iterations', iterations, 'residual', residual, 'gap', gap, ...
                  'converged', converged, 'seconds', toc(start));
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
