% plainflow_example: the transport distance between two bumps of unit mass on a 64 x 64 grid
% over the unit square, with the l1 and the l2 ground norm; prints the distances, how well
% converged they are and the run times, and draws the optimal fluxes to plainflow_example.png.
%
% Moving a bump by (0.4, 0.3) costs 0.4 + 0.3 = 0.7 with the l1 ground norm and 0.5 with the
% l2 one; the grid and the bumps' cut-off tails make the computed figures a little different.

n = 64;
h = 1 / (n - 1);
[x, y] = ndgrid(linspace(0, 1, n));
bump = @(cx, cy) exp(-((x - cx).^2 + (y - cy).^2) / 0.02);
rho0 = bump(0.3, 0.3);
rho0 = rho0 / sum(rho0(:));
rho1 = bump(0.7, 0.6);
rho1 = rho1 / sum(rho1(:));

% mu*tau just below h^2/8 for convergence; a small mu against tau suits densities of unit
% mass, whose fluxes are small and whose potentials are of order one.
mu = sqrt(0.9 * h^2 / 8 * 1e-6);
tau = 0.9 * h^2 / 8 / mu;
iterations = 20000;

names = {'l1', 'l2'};
figure_handle = headless_figure(1000, 480);
for normType = 1:2
  tic;
  [dist, U, Phi] = plainflow(rho0, rho1, mu, tau, iterations, normType);
  seconds = toc;
  [residual, gap] = flow_residual(rho0, rho1, U, Phi, normType);
  fprintf('%s ground norm: dist = %.4f after %d iterations in %.2f s (residual %.1e, gap %.1e)\n', ...
          names{normType}, dist, iterations, seconds, residual, gap);
  subplot(1, 2, normType);
  draw_flux(rho0 - rho1, U(:, :, 1), U(:, :, 2), ...
            sprintf('rho0 - rho1, flux: %s norm, dist = %.4f', names{normType}, dist));
end
save_png(figure_handle, 'plainflow_example.png');
