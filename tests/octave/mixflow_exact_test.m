function mixflow_exact_test()
  % With l1 spatial and l1 exchange norms, the iteration's fixed point solves a linear program
  % over three grid layers joined at every point by exchange edges: one unit of W carries c
  % units of mass between a pair of species and costs lambda*c^2, so moving one unit of mass
  % costs lambda*c. With all costs 1 dist is the optimum; otherwise the optimum is
  % sum |U| + lambda * sum of c^2 |W|, formed from the returned fields.
  n = 16;
  [rho0, rho1] = species_densities(n);
  h = 1 / (n - 1);
  lambda = 0.3;
  mu = sqrt(0.9 * h^2 / 8 * 1e-3);
  sigma = mu;
  tau = 0.9 / (8 * mu / h^2 + 4 * sigma);
  for costs = {[1, 1, 1], [2, 0.5, 0.5]}
    c = costs{1};
    exact = species_transport_cost(rho0, rho1, c, lambda, h);
    evalc("[dist, U, W, phi] = mixflow(rho0, rho1, c(1), c(2), c(3), lambda, mu, sigma, tau, 20000, 1, 1);");
    formed = sum(abs(U(:))) + lambda * sum(c .^ 2 .* squeeze(sum(sum(abs(W), 1), 2))');
    printf("costs %s: dist %.6f, formed %.6f, exact %.6f, relative difference %.2e\n", ...
           mat2str(c), dist, formed, exact, abs(formed - exact) / exact);
    assert(abs(formed - exact) / exact < 1e-3);
    if (all(c == 1))
      assert(abs(dist - exact) / exact < 1e-3);
    else
      assert(dist, sum(abs(U(:))) + lambda * sum(abs(W(:))), 1e-5 * dist);
    end
  end
end

function cost = species_transport_cost(rho0, rho1, c, lambda, h)
  % min h*sum |f| + lambda * sum over pairs of c*|g|: f the edge flows of each species, g the
  % mass each pair exchanges at each point, species s's net outflow plus its net exchange equal
  % to rho0 - rho1 there (the exchanges E_1 = -g12 - g13, E_2 = g12 - g23, E_3 = g23 + g13).
  n = rows(rho0);
  N = n * n;
  B = grid_incidence(n);
  E = columns(B);
  flows = [B, -B];
  none = sparse(N, 2 * E);
  I = speye(N);
  O = sparse(N, N);
  A = [flows, none, none, -I, I, O, O, -I, I;
       none, flows, none, I, -I, -I, I, O, O;
       none, none, flows, O, O, I, -I, I, -I];
  objective = [h * ones(6 * E, 1); lambda * kron(c(:), ones(2 * N, 1))];
  [~, cost, status] = glpk(objective, A, rho0(:) - rho1(:), zeros(6 * E + 6 * N, 1), [], ...
                           repmat("S", 3 * N, 1), repmat("C", 6 * E + 6 * N, 1), 1);
  assert(status, 0);
end
