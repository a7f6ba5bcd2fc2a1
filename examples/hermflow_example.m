% hermflow_example: transport of a field of complex Hermitian 3 x 3 matrices on a 16 x 16 grid.
% A bump of matrices with a complex coupling between their first two entries moves from the
% lower left to the upper right, where the coupling is real and the stretch has turned; one
% member of L is complex. Prints the distance and how well converged it is, and draws both
% densities (real parts, as ellipses) and the flux to hermflow_example.png.

n = 16;
[x, y] = ndgrid(linspace(0, 1, n));
bump = @(cx, cy) exp(-((x - cx).^2 + (y - cy).^2) / 0.02);
rho0 = complex(zeros(n, n, 3, 3));
rho1 = complex(zeros(n, n, 3, 3));
coupled_x = [1, 0.3i, 0; -0.3i, 0.4, 0; 0, 0, 0.2];
coupled_y = [0.4, 0.3, 0; 0.3, 1, 0; 0, 0, 0.2];
for a = 1:3
  for b = 1:3
    rho0(:, :, a, b) = coupled_x(a, b) * bump(0.25, 0.25);
    rho1(:, :, a, b) = coupled_y(a, b) * bump(0.75, 0.75);
  end
end
trace_of = @(rho) real(sum(sum(rho(:, :, 1, 1) + rho(:, :, 2, 2) + rho(:, :, 3, 3))));
rho0 = rho0 / trace_of(rho0);   % equal total trace
rho1 = rho1 / trace_of(rho1);

L = cat(3, [0 1 0; 1 0 0; 0 0 0], [0 -1i 0; 1i 0 0; 0 0 0], [0 0 0; 0 0 1; 0 1 0]);
matrix_transport(@hermflow, rho0, rho1, L, 'hermflow_example.png');
