% plainflow_demo: the transport distance between two bumps of unit mass on a 64 x 64 grid over
% the unit square, with the l1 and the l2 ground norm, and a picture of the optimal flux,
% written to plainflow_demo.png in the current folder.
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

names = {"l1", "l2"};
for normType = 1:2
  tic;
  [dist, U, Phi] = plainflow(rho0, rho1, mu, tau, iterations, normType);
  printf("%s ground norm: dist = %.4f after %d iterations in %.2f s\n", ...
         names{normType}, dist, iterations, toc);
  flux{normType} = U;
end

if (isempty(getenv("DISPLAY")))
  warning("off", "Octave:gnuplot-graphics");
  graphics_toolkit("gnuplot");
end
figure("visible", "off", "position", [0, 0, 1000, 480]);
for normType = 1:2
  subplot(1, 2, normType);
  imagesc(linspace(0, 1, n), linspace(0, 1, n), (rho0 - rho1)');
  axis xy image;
  colormap(jet(64));
  hold on;
  step = 3;
  k = 1:step:n;
  U = flux{normType};
  quiver(x(k, k), y(k, k), U(k, k, 1), U(k, k, 2), 2, "k");
  title(sprintf("optimal flux, %s ground norm", names{normType}));
  xlabel("x, along the first index");
  ylabel("y, along the second index");
end
print("-dpng", "-r80", "plainflow_demo.png");
printf("picture of the flux: %s\n", fullfile(pwd(), "plainflow_demo.png"));
