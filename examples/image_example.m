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
% Three panels that fill the figure, the pictures in grey, their difference from blue through
% white to red with the flux over it in black.
figure_handle = headless_figure(1260, 420);
panels = {rho0, 'rho0: camera'; rho1, 'rho1: astronaut'; rho0 - rho1, ''};
white_middle = [linspace(0, 1, 128)', linspace(0, 1, 128)', ones(128, 1); ...
                ones(128, 1), linspace(1, 0, 128)', linspace(1, 0, 128)'];
for k = 1:3
  axes_handle = axes('position', [0.005 + (k - 1) * 0.325, 0.04, 0.24, 0.84]);
  imagesc(panels{k, 1});
  axis image off;
  if k < 3
    colormap(axes_handle, gray(256));
    title(panels{k, 2}, 'interpreter', 'none', 'fontsize', 11);
  else
    colormap(axes_handle, white_middle);
    limit = max(abs(panels{k, 1}(:)));
    caxis([-limit, limit]);
    hold on;
    every = 1:4:n;
    [rows_at, columns_at] = ndgrid(every);
    quiver(columns_at, rows_at, U(every, every, 2), U(every, every, 1), 1.5, 'k', 'linewidth', 1);
    hold off;
    title(sprintf('rho0 - rho1, flux (l2): dist = %.4f', dist), 'interpreter', 'none', 'fontsize', 11);
  end
  colorbar('fontsize', 8);
end
save_png(figure_handle, 'image_example.png');
