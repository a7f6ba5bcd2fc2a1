function matrix_transport(solver, rho0, rho1, L, picture)
%MATRIX_TRANSPORT  Runs SYMFLOW or HERMFLOW on the densities and the stack L with steps that
%   converge, prints the distance and how well converged it is, and draws both densities and
%   the flux (DRAW_MATRIX_TRANSPORT) to the PNG file PICTURE.
  n = size(rho0, 1);
  h = 1 / (n - 1);
  lambda = 1;
  % tau*(8*mu/h^2 + sigma*s) < 1, s the sum over members of (2*norm(L_l))^2.
  s = 0;
  for l = 1:size(L, 3)
    s = s + (2 * norm(L(:, :, l)))^2;
  end
  mu = sqrt(0.9 * h^2 / 8 * 1e-3);
  sigma = mu;
  tau = 0.9 / (8 * mu / h^2 + sigma * s);
  iterations = 20000;

  tic;
  [dist, U, W, ~] = solver(rho0, rho1, L, lambda, mu, sigma, tau, iterations, 1, 1);
  seconds = toc;
  fprintf('dist = %.4f after %d iterations in %.2f s (residual %.1e)\n', dist, iterations, ...
          seconds, matrixflow_residual(rho0, rho1, L, U, W));

  figure_handle = headless_figure(1200, 440);
  draw_matrix_transport(rho0, rho1, U, dist);
  save_png(figure_handle, picture);
end
