function [mu, sigma, tau] = matrix_steps(n, L)
  % Steps under which the matrix solvers converge: tau*(8*mu/h^2 + sigma*|S|^2) below one,
  % |S|^2 bounding the coupling through L by the sum over members of (2 |L_l|)^2.
  h = 1 / (n - 1);
  coupling = 0;
  for l = 1:size(L, 3)
    coupling += (2 * norm(L(:, :, l))) ^ 2;
  end
  mu = sqrt(0.9 * h^2 / 8 * 0.01);
  sigma = 0.1 * mu;
  tau = 0.9 / (8 * mu / h^2 + sigma * coupling);
end
