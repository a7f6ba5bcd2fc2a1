function [rho0, rho1] = bump_densities(n)
  % Two smooth bumps of unit mass on the n x n grid over the unit square.
  [x, y] = ndgrid(linspace(0, 1, n));
  rho0 = exp(-((x - 0.3).^2 + (y - 0.3).^2) / 0.02);
  rho1 = exp(-((x - 0.7).^2 + (y - 0.6).^2) / 0.02);
  rho0 = rho0 / sum(rho0(:));
  rho1 = rho1 / sum(rho1(:));
end
