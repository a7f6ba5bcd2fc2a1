function residual = mixflow_residual(rho0, rho1, c_c12, c_c23, c_c13, U, W)
%MIXFLOW_RESIDUAL  How far a MIXFLOW result is from converged.
%   RESIDUAL = MIXFLOW_RESIDUAL(RHO0, RHO1, C_C12, C_C23, C_C13, U, W) is the
%   relative residual of the balance of every species at every point,
%     sum(abs(div(U_s) + E_s - (RHO0_s - RHO1_s))) / sum(abs(RHO0 - RHO1)),
%   summed over points and species, with div the divergence of species s's
%   flux U(:,:,s,:) by backward differences over h = 1/(n-1) and E_s the net
%   exchange of species s at the point: one unit of W carries c units of mass,
%   W(:,:,1) between species 1 and 2 at cost C_C12, W(:,:,2) between 2 and 3
%   (C_C23), W(:,:,3) between 1 and 3 (C_C13). Give the costs of the MIXFLOW
%   call. 0 means
%   U and W move RHO0 exactly onto RHO1; 1 is what zero fluxes score.
%
%   Below 1e-3: converged as far as the grid allows. 0.1 or more: MAXITER was
%   far too small, or the step sizes make the iteration diverge.
%
%   Example
%     n = 16; h = 1/(n-1); [x, y] = ndgrid(linspace(0, 1, n));
%     bump = @(a, b) exp(-((x-a).^2 + (y-b).^2)/0.02);
%     rho0 = cat(3, bump(0.3, 0.3), 0*x, 0*x); rho0 = rho0/sum(rho0(:));
%     rho1 = cat(3, 0*x, bump(0.7, 0.7), 0*x); rho1 = rho1/sum(rho1(:));
%     mu = sqrt(0.9*h^2/8 * 1e-5); sigma = 10*mu; tau = 0.9/(8*mu/h^2 + 4*sigma);
%     [dist, U, W, phi] = mixflow(rho0, rho1, 1, 2, 1, 0.5, mu, sigma, tau, 20000, 1, 1);
%     residual = mixflow_residual(rho0, rho1, 1, 2, 1, U, W)   % below 1e-3
%
%   See also MIXFLOW.
  if nargin ~= 7
    error('mixflow_residual: give RHO0, RHO1, C_C12, C_C23, C_C13, U and W');
  end
  try
    residual = residuals(2, double(rho0), double(rho1), double(c_c12), double(c_c23), double(c_c13), ...
                         double(U), double(W));
  catch failure
    % Octave puts the module's name before its message; the message names the helper.
    error(failure.identifier, '%s', regexprep(failure.message, '^residuals: ', ''));
  end
end
