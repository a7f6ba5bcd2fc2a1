function [rho0, rho1] = species_densities(n)
  % Densities of three species on the n x n grid (n x n x 3), of equal total mass but unequal
  % mass per species, so that mass must both move and change species.
  [x, y] = ndgrid(linspace(0, 1, n));
  bump = @(cx, cy) exp(-((x - cx).^2 + (y - cy).^2) / 0.02);
  rho0 = cat(3, bump(0.3, 0.3), 0.5 * bump(0.7, 0.3), 0.2 * bump(0.5, 0.5));
  rho1 = cat(3, 0.5 * bump(0.3, 0.7), bump(0.7, 0.7), 0.2 * bump(0.5, 0.5));
  rho1 = rho1 * sum(rho0(:)) / sum(rho1(:));
end
