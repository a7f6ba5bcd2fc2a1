% image_example: the transport distance between two photographs (examples/images: a
% photographer with a camera, and the astronaut Eileen Collins), made densities of unit mass
% on a 64 x 64 grid with a floor of a hundredth of their mean brightness; plainflow with the l2
% ground norm runs until it has converged to 1e-3, and the two densities and the optimal flux
% are drawn to image_example.png.

images = fullfile(fileparts(mfilename('fullpath')), 'images');
n = 64;
rho0 = image_density(imread(fullfile(images, 'camera.pgm')), n, 0.01);
rho1 = image_density(imread(fullfile(images, 'astronaut.pgm')), n, 0.01);

[dist, report, U] = converged_distance('plainflow', rho0, rho1, 1e-3, 'norm', 2);
fprintf('dist = %.4f after %d iterations in %.1f s (residual %.1e, gap %.1e)\n', dist, ...
        report.iterations, report.seconds, report.residual, report.gap);

% Drawn as the pictures are: the first index down the rows, the second along the columns.
figure_handle = headless_figure(1200, 440);
colormap(gray(256));
panels = {rho0, 'rho0: camera'; rho1, 'rho1: astronaut'};
for k = 1:2
  subplot(1, 3, k);
  imagesc(panels{k, 1});
  axis image off;
  colorbar;
  title(panels{k, 2}, 'interpreter', 'none', 'fontsize', 10);
  set(gca, 'fontsize', 8);
end
subplot(1, 3, 3);
imagesc(rho0 - rho1);
axis image off;
colorbar;
hold on;
every = 1:4:n;
[rows_at, columns_at] = ndgrid(every);
quiver(columns_at, rows_at, U(every, every, 2), U(every, every, 1), 2, 'r');
hold off;
title(sprintf('rho0 - rho1, flux (l2): dist = %.4f', dist), 'interpreter', 'none', 'fontsize', 10);
set(gca, 'fontsize', 8);
save_png(figure_handle, 'image_example.png');
