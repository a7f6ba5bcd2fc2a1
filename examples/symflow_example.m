% symflow_example: transport of a field of real symmetric 3 x 3 matrices on a 16 x 16 grid. A
% bump of matrices stretched along x at the lower left moves to the upper right and turns to
% stretch along y there: it moves through the flux U and turns inside the points through W and
% the commutators with three symmetric members of L. Prints the distance and how well converged
% it is, and draws both densities as ellipses and the flux to symflow_example.png.

n = 16;
[x, y] = ndgrid(linspace(0, 1, n));
bump = @(cx, cy) exp(-((x - cx).^2 + (y - cy).^2) / 0.02);
rho0 = zeros(n, n, 3, 3);
rho1 = zeros(n, n, 3, 3);
stretched_x = diag([1, 0.2, 0.2]);
stretched_y = diag([0.2, 1, 0.2]);
for a = 1:3
  for b = 1:3
    rho0(:, :, a, b) = stretched_x(a, b) * bump(0.25, 0.25);
    rho1(:, :, a, b) = stretched_y(a, b) * bump(0.75, 0.75);
  end
end
trace_of = @(rho) sum(sum(rho(:, :, 1, 1) + rho(:, :, 2, 2) + rho(:, :, 3, 3)));
rho0 = rho0 / trace_of(rho0);   % equal total trace
rho1 = rho1 / trace_of(rho1);

L = cat(3, [0 1 0; 1 0 0; 0 0 0], [0 0 1; 0 0 0; 1 0 0], [0 0 0; 0 0 1; 0 1 0]);
matrix_transport(@symflow, rho0, rho1, L, 'symflow_example.png');
