% mixflow_example: three species on a 32 x 32 grid. All mass starts as species 1 in a bump at
% the lower left and must end half as species 2 at the lower right and half as species 3 at
% the upper right; it moves in space and changes species on the way. Prints the distance, the mass exchanged
% between each pair and how well converged it is, and draws one panel per species (rho0 - rho1
% of the species and its flux) to mixflow_example.png.

n = 32;
h = 1 / (n - 1);
[x, y] = ndgrid(linspace(0, 1, n));
bump = @(cx, cy) exp(-((x - cx).^2 + (y - cy).^2) / 0.01);
rho0 = cat(3, bump(0.25, 0.25), 0 * x, 0 * x);
rho1 = cat(3, 0 * x, bump(0.75, 0.25), bump(0.75, 0.75));
rho0 = rho0 / sum(rho0(:));
rho1 = rho1 / sum(rho1(:));
costs = [1, 1, 3];   % c_c12, c_c23, c_c13: going through species 2 is cheaper than 1 to 3
lambda = 0.5;

% tau*(8*mu/h^2 + 4*sigma) < 1; densities of unit mass converge fastest with a small mu and
% a larger sigma.
mu = sqrt(0.9 * h^2 / 8 * 1e-5);
sigma = 10 * mu;
tau = 0.9 / (8 * mu / h^2 + 4 * sigma);
iterations = 20000;

tic;
[dist, U, W, phi] = mixflow(rho0, rho1, costs(1), costs(2), costs(3), lambda, mu, sigma, tau, ...
                            iterations, 1, 1);
seconds = toc;
residual = mixflow_residual(rho0, rho1, costs(1), costs(2), costs(3), U, W);
fprintf('dist = %.4f after %d iterations in %.2f s (residual %.1e)\n', dist, iterations, ...
        seconds, residual);
% A positive W(:, :, 1) carries mass from species 2 to 1, W(:, :, 2) from 3 to 2 and
% W(:, :, 3) from 3 to 1.
pairs = {'1 to 2', '2 to 3', '1 to 3'};
for pair = 1:3
  fprintf('mass changed from species %s: %.3f\n', pairs{pair}, ...
          -costs(pair) * sum(sum(W(:, :, pair))));
end

% Three panels of the species that move, and one of where mass changes species: the cost of
% the exchange at each point, c times |W| summed over the pairs.
figure_handle = headless_figure(1000, 880);
for s = 1:3
  subplot(2, 2, s);
  draw_flux(rho0(:, :, s) - rho1(:, :, s), U(:, :, s, 1), U(:, :, s, 2), ...
            sprintf('species %d: rho0 - rho1, U', s));
end
subplot(2, 2, 4);
exchange = zeros(n);
for pair = 1:3
  exchange = exchange + costs(pair) * abs(W(:, :, pair));
end
imagesc(linspace(0, 1, n), linspace(0, 1, n), exchange');
axis xy image;
colorbar('fontsize', 8);
label_panel(sprintf('species change, c |W|: dist = %.4f', dist));
save_png(figure_handle, 'mixflow_example.png');
