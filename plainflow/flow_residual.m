function [residual, gap] = flow_residual(rho0, rho1, U, Phi, normType)
%FLOW_RESIDUAL  How far a PLAINFLOW or FRACFLOW result is from converged.
%   RESIDUAL = FLOW_RESIDUAL(RHO0, RHO1, U) is the relative mass-balance
%   residual of the flux U (n x n x 2, as PLAINFLOW returns it) between the
%   n x n densities RHO0 and RHO1:
%     sum(abs(div(U) - (RHO0 - RHO1))) / sum(abs(RHO0 - RHO1)),
%   div the divergence by backward differences over h = 1/(n-1) with no flux
%   from outside the grid (the divergence the solvers use). 0 means U moves
%   RHO0 exactly onto RHO1; 1 is what a zero flux scores. For FRACFLOW pass its
%   partial densities T_RHO0 and T_RHO1 and its flux M.
%
%   [RESIDUAL, GAP] = FLOW_RESIDUAL(RHO0, RHO1, U, PHI, NORMTYPE) also gives
%   the relative primal-dual gap of a PLAINFLOW result:
%     (cost of U - sum(PHI .* (RHO1 - RHO0)) / s) / cost of U,
%   the cost in the ground norm NORMTYPE (1 or 2) as DIST is formed, s >= 1
%   the factor that makes the gradient of PHI/s at most 1 in the dual norm, so
%   that the subtracted term is a lower bound of the exact distance. Far from
%   convergence GAP can be large either way (U does not yet balance the
%   densities); |GAP| falls towards 0 as the iteration converges.
%
%   Both below 1e-3: the result is converged as far as the grid allows. A
%   RESIDUAL of 0.1 or more means that MAXITER was far too small (or that the
%   step sizes make the iteration diverge).
%
%   Example
%     [dist, U, Phi] = plainflow(rho0, rho1, mu, tau, 20000, 2);
%     [residual, gap] = flow_residual(rho0, rho1, U, Phi, 2)
%
%   See also PLAINFLOW, FRACFLOW.
  if nargin ~= 3 && nargin ~= 5
    error('flow_residual: give RHO0, RHO1, U, and for the gap PHI and NORMTYPE too');
  end
  if nargout > 1 && nargin < 5
    error('flow_residual: the gap needs PHI and NORMTYPE');
  end
  n = size(rho0, 1);
  h = 1 / (n - 1);
  rho0 = double(rho0); rho1 = double(rho1); U = double(U);
  along_first = U(:, :, 1) - [zeros(1, n); U(1:end-1, :, 1)];
  along_second = U(:, :, 2) - [zeros(n, 1), U(:, 1:end-1, 2)];
  divergence = (along_first + along_second) / h;
  moved = rho0 - rho1;
  residual = sum(abs(divergence(:) - moved(:))) / scale_of(moved);
  if nargin < 5
    return
  end
  Phi = double(Phi);
  first = [diff(Phi, 1, 1); zeros(1, n)] / h;
  second = [diff(Phi, 1, 2), zeros(n, 1)] / h;
  if normType == 1
    cost = sum(abs(U(:)));
    steepest = max(max(abs(first(:))), max(abs(second(:))));
  elseif normType == 2
    lengths = sqrt(U(:, :, 1).^2 + U(:, :, 2).^2);
    cost = sum(lengths(:));
    steepest = max(sqrt(first(:).^2 + second(:).^2));
  else
    error('flow_residual: NORMTYPE must be 1 or 2');
  end
  bound = sum(Phi(:) .* (rho1(:) - rho0(:))) / max(1, steepest);
  gap = (cost - bound) / max(abs(cost), realmin);
end

function s = scale_of(moved)
  s = sum(abs(moved(:)));
  if s == 0
    s = 1;
  end
end
