function [rho0, rho1, L] = matrix_densities(n, complex_parts)
  % Two densities of symmetric positive definite 3 x 3 matrices on the n x n grid (n x n x 3 x 3)
  % of equal total trace, and a stack of two symmetric members (3 x 3 x 2). With complex_parts,
  % Hermitian ones: the imaginary parts antisymmetric.
  [x, y] = ndgrid(linspace(0, 1, n));
  rho0 = zeros(n, n, 3, 3);
  rho1 = rho0;
  for i = 1:n
    for j = 1:n
      s = x(i, j);
      t = y(i, j);
      A = [2 + s, 0.3 * t, 0.1; 0.3 * t, 1 + t, 0.2 * s; 0.1, 0.2 * s, 1.5];
      B = [1.5, -0.2 * s, 0.1 * t; -0.2 * s, 2 - s, 0.3; 0.1 * t, 0.3, 1 + s * t];
      if (complex_parts)
        A += 1i * [0, 0.2 * s, -0.1; -0.2 * s, 0, 0.1 * t; 0.1, -0.1 * t, 0];
        B += 1i * [0, -0.1, 0.2 * t; 0.1, 0, -0.3 * s; -0.2 * t, 0.3 * s, 0];
      end
      rho0(i, j, :, :) = reshape(A, 1, 1, 3, 3);
      rho1(i, j, :, :) = reshape(B, 1, 1, 3, 3);
    end
  end
  trace0 = sum(sum(rho0(:, :, 1, 1) + rho0(:, :, 2, 2) + rho0(:, :, 3, 3)));
  trace1 = sum(sum(rho1(:, :, 1, 1) + rho1(:, :, 2, 2) + rho1(:, :, 3, 3)));
  rho1 = rho1 * real(trace0 / trace1);
  L = cat(3, [1, 0.5, 0; 0.5, 0, 0.2; 0, 0.2, -1], [0, 1, 0.3; 1, 0.5, 0; 0.3, 0, 0.2]);
  if (complex_parts)
    L(:, :, 2) += 1i * [0, 0.4, 0; -0.4, 0, 0.1; 0, -0.1, 0];
  end
end
