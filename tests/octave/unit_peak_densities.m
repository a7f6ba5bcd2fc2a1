function [rho0, rho1] = unit_peak_densities(n)
  % Two densities of unequal mass on the n x n grid over the unit square, values up to one:
  % a bump, and a bump with a smaller second one. Their masses are large enough that the
  % mass projection's tolerance of 0.001 is small beside them.
  [x, y] = ndgrid(linspace(0, 1, n));
  rho0 = exp(-((x - 0.3).^2 + (y - 0.3).^2) / 0.02);
  rho1 = exp(-((x - 0.7).^2 + (y - 0.6).^2) / 0.02) + 0.5 * exp(-((x - 0.2).^2 + (y - 0.8).^2) / 0.01);
end
