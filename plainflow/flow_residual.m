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
%     n = 32; h = 1/(n-1); [x, y] = ndgrid(linspace(0, 1, n));
%     rho0 = exp(-((x-0.3).^2 + (y-0.3).^2)/0.01); rho0 = rho0/sum(rho0(:));
%     rho1 = exp(-((x-0.7).^2 + (y-0.6).^2)/0.01); rho1 = rho1/sum(rho1(:));
%     mu = sqrt(0.9*h^2/8 * 1e-6); tau = 0.9*h^2/8 / mu;
%     [dist, U, Phi] = plainflow(rho0, rho1, mu, tau, 20000, 2);
%     [residual, gap] = flow_residual(rho0, rho1, U, Phi, 2)   % both below 1e-3
%
%   See also PLAINFLOW, FRACFLOW.
  if nargout > 1 && nargin ~= 5
    error('flow_residual: the gap needs PHI and NORMTYPE');
  elseif nargin ~= 3 && nargin ~= 5
    error('flow_residual: give RHO0, RHO1, U, and for the gap PHI and NORMTYPE too');
  end
  try
    if nargin == 5
      [residual, gap] = residuals(1, double(rho0), double(rho1), double(U), double(Phi), double(normType));
    else
      residual = residuals(1, double(rho0), double(rho1), double(U));
    end
  catch failure
    % Octave puts the module's name before its message; the message names the helper.
    error(failure.identifier, '%s', regexprep(failure.message, '^residuals: ', ''));
  end
end
