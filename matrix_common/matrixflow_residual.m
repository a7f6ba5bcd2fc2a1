function residual = matrixflow_residual(rho0, rho1, L, U, W)
%MATRIXFLOW_RESIDUAL  How far a SYMFLOW or HERMFLOW result is from converged.
%   RESIDUAL = MATRIXFLOW_RESIDUAL(RHO0, RHO1, L, U, W) is the relative
%   residual of the matrix balance at every point,
%     sum(abs(div(U) + S(W) - (RHO0 - RHO1))) / sum(abs(RHO0 - RHO1)),
%   summed over points and the nine entries (moduli for complex entries), with
%   div the divergence of U (n x n x 3 x 3 x 2) by backward differences over
%   h = 1/(n-1) and S(W) the sum over the members l of the stack L
%   (3 x 3 x ell) of W_l*L_l - L_l*W_l, W_l = W(r, c, :, :, l) the matrix at
%   the point. 0 means U and W move RHO0 exactly onto RHO1; 1 is what zero
%   fluxes score.
%
%   Below 1e-3: converged as far as the grid allows. 0.1 or more: MAXITER was
%   far too small, or the step sizes make the iteration diverge.
%
%   Example
%     n = 8; h = 1/(n-1); rho0 = zeros(n, n, 3, 3); rho1 = rho0;
%     rho0(2, 2, :, :) = eye(3); rho1(7, 6, :, :) = diag([2 0.5 0.5]);
%     L = cat(3, [0 1 0; 1 0 0; 0 0 0], [0 0 1; 0 0 0; 1 0 0]);
%     s = sum(arrayfun(@(l) (2*norm(L(:,:,l)))^2, 1:2));
%     mu = sqrt(0.9*h^2/8 * 1e-3); sigma = mu; tau = 0.9/(8*mu/h^2 + sigma*s);
%     [dist, U, W, Phi] = symflow(rho0, rho1, L, 1, mu, sigma, tau, 20000, 1, 1);
%     residual = matrixflow_residual(rho0, rho1, L, U, W)   % below 1e-3
%
%   See also SYMFLOW, HERMFLOW.
  if nargin ~= 5
    error('matrixflow_residual: give RHO0, RHO1, L, U and W');
  end
  try
    residual = residuals(3, double(rho0), double(rho1), double(L), double(U), double(W));
  catch failure
    % Octave puts the module's name before its message; the message names the helper.
    error(failure.identifier, '%s', regexprep(failure.message, '^residuals: ', ''));
  end
end
