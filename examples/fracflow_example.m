% fracflow_example: partial transport on a 32 x 32 grid. Of a band of mass along the left edge
% and a patch of twice the density at the upper right, only 40 units move; fracflow picks the
% parts of each that lie closest to one another. Prints the distance and how well converged it
% is, and draws both partial densities and the flux to fracflow_example.png.

n = 32;
h = 1 / (n - 1);
[x, y] = ndgrid(linspace(0, 1, n));
rho0 = double(x < 0.25);
rho1 = 2 * double(x > 0.7 & y > 0.5);
mass = 40;

% nu = 1 and tau*(8*mu/h^2 + 2*nu) < 1; a moderate mu suits densities of order one.
mu = sqrt(0.9 * h^2 / 8 * 1e-2);
tau = 0.9 / (8 * mu / h^2 + 2);
iterations = 3000;

tic;
[dist, m, Phi, t_rho0, t_rho1] = fracflow(rho0, rho1, mass, mu, 1, tau, iterations, false, 2);
seconds = toc;
fprintf('moving %g of %g and %g units: dist = %.4f after %d iterations in %.2f s\n', ...
        mass, sum(rho0(:)), sum(rho1(:)), dist, iterations, seconds);
fprintf('partial masses %.3f and %.3f, residual %.1e\n', sum(t_rho0(:)), sum(t_rho1(:)), ...
        flow_residual(t_rho0, t_rho1, m));

figure_handle = headless_figure(1200, 440);
% White over the partial density's colours, which run from dark blue at zero.
outline = @(density) contour(linspace(0, 1, n), linspace(0, 1, n), density', [0.5, 0.5], ...
                             'w', 'linewidth', 3);
subplot(1, 3, 1);
draw_flux(t_rho0, 0 * x, 0 * y, 't_rho0, rho0 outlined');
hold on; outline(rho0); hold off;
subplot(1, 3, 2);
draw_flux(t_rho1, 0 * x, 0 * y, 't_rho1, rho1 outlined');
hold on; outline(rho1); hold off;
subplot(1, 3, 3);
draw_flux(t_rho0 - t_rho1, m(:, :, 1), m(:, :, 2), sprintf('flux m, dist = %.3f', dist));
save_png(figure_handle, 'fracflow_example.png');
