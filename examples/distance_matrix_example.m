% distance_matrix_example: the l2 transport distances between all pairs of four bumps of unit
% mass on a 32 x 32 grid, computed from all cores at once and then one pair after the other.
% The bumps sit at the corners of a square of side 0.5, so the distances are about 0.5 along
% a side and 0.71 across.

n = 32;
h = 1 / (n - 1);
[x, y] = ndgrid(linspace(0, 1, n));
centres = [0.25, 0.25; 0.75, 0.25; 0.25, 0.75; 0.75, 0.75];
densities = cell(1, size(centres, 1));
for k = 1:numel(densities)
  bump = exp(-((x - centres(k, 1)).^2 + (y - centres(k, 2)).^2) / 0.01);
  densities{k} = bump / sum(bump(:));
end

mu = sqrt(0.9 * h^2 / 8 * 1e-6);
tau = 0.9 * h^2 / 8 / mu;
distance = @(rho0, rho1) quiet_distance(@plainflow, rho0, rho1, mu, tau, 20000, 2);

tic;
D = distance_matrix(densities, distance);
parallel_seconds = toc;
tic;
serial = distance_matrix(densities, distance, false);
serial_seconds = toc;
disp(D);
fprintf('all pairs at once in %.2f s, one after the other in %.2f s; same values: %d\n', ...
        parallel_seconds, serial_seconds, isequal(D, serial));
