function symflow_exact_test()
  % With l1 and l1, dist converges to the optimum of the linear program
  % min sum |U| + lambda sum |W| subject to D U / h + S(W) = rho0 - rho1 at every point, S(W)
  % the sum over members of W_l L_l - L_l W_l: on a 4 x 4 grid, symmetric densities of equal
  % total trace, two symmetric members.
  n = 4;
  h = 1 / (n - 1);
  [rho0, rho1, L] = matrix_densities(n, false);
  [mu, sigma, tau] = matrix_steps(n, L);
  lambda = 0.5;
  exact = matrix_transport_cost(rho0, rho1, L, lambda, h);
  evalc("dist = symflow(rho0, rho1, L, lambda, mu, sigma, tau, 30000, 1, 1);");
  printf("dist %.6f, exact %.6f, relative difference %.2e\n", dist, exact, abs(dist - exact) / exact);
  assert(abs(dist - exact) / exact < 1e-3);
end

function cost = matrix_transport_cost(rho0, rho1, L, lambda, h)
  % Edge flows f (U = h f) for each of the nine entries and the exchange fluxes W of every
  % member at every point, both split into non-negative parts.
  n = rows(rho0);
  N = n * n;
  ell = size(L, 3);
  B = grid_incidence(n);
  E = columns(B);
  % S(W) at one point, entry q = a + 3b from entry m = 9l + c + 3d of W:
  % W_l(a, k) L_l(k, b) - L_l(a, k) W_l(k, b).
  S = zeros(9, 9 * ell);
  for l = 1:ell
    for a = 1:3
      for b = 1:3
        for c = 1:3
          for d = 1:3
            S(a + 3 * (b - 1), 9 * (l - 1) + c + 3 * (d - 1)) += ...
                (c == a) * L(d, b, l) - (d == b) * L(a, c, l);
          end
        end
      end
    end
  end
  flows = kron(speye(9), B);
  exchanges = kron(sparse(S), speye(N));
  A = [flows, -flows, exchanges, -exchanges];
  F = 9 * E;
  X = 9 * ell * N;
  [~, cost, status] = glpk([h * ones(2 * F, 1); lambda * ones(2 * X, 1)], A, rho0(:) - rho1(:), ...
                           zeros(2 * F + 2 * X, 1), [], repmat("S", 9 * N, 1), ...
                           repmat("C", 2 * F + 2 * X, 1), 1);
  assert(status, 0);
end
