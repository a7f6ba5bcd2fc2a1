function matrix_structure_test()
  % Symmetric data keep Phi and U symmetric and W antisymmetric at every point through many
  % iterations (Hermitian and anti-Hermitian in hermflow), and hermflow on data without
  % imaginary parts agrees with symflow.
  n = 8;
  [rho0, rho1, L] = matrix_densities(n, false);
  [mu, sigma, tau] = matrix_steps(n, L);
  [~, U, W, Phi] = symflow(rho0, rho1, L, 0.5, mu, sigma, tau, 2000, 2, 1);
  check_structure(U, W, Phi, 1e-5);

  [dh, Uh, Wh, Phih] = hermflow(rho0, rho1, L, 0.5, mu, sigma, tau, 2000, 2, 1);
  assert(all(imag([Uh(:); Wh(:); Phih(:)]) == 0));
  [ds, Us, Ws, Phis] = symflow(rho0, rho1, L, 0.5, mu, sigma, tau, 2000, 2, 1);
  assert(dh, ds, 1e-5 * ds);
  assert(real(Uh), Us, 1e-4);
  assert(real(Wh), Ws, 1e-4);
  assert(real(Phih), Phis, 1e-3 * max(abs(Phis(:))));

  [rho0, rho1, L] = matrix_densities(n, true);
  [~, U, W, Phi] = hermflow(rho0, rho1, L, 0.5, mu, sigma, tau, 2000, 1, 2);
  check_structure(U, W, Phi, 1e-5);
end

function check_structure(U, W, Phi, tolerance)
  % X(:, :, a, b, ...) against conj(X(:, :, b, a, ...)): equal for Phi and U, opposite for W.
  swap = @(X) conj(permute(X, [1, 2, 4, 3, 5]));
  scale = max(abs([U(:); W(:); Phi(:)]));
  assert(max(abs(Phi(:) - swap(Phi)(:))) < tolerance * scale);
  assert(max(abs(U(:) - swap(U)(:))) < tolerance * scale);
  assert(max(abs(W(:) + swap(W)(:))) < tolerance * scale);
end
