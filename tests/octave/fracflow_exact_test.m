function fracflow_exact_test()
  % With the l1 ground norm, dist converges to the exact partial transport cost: a linear
  % program on the grid graph that moves exactly mass, taking at most rho0 from each point and
  % giving at most rho1 to each.
  n = 32;
  [rho0, rho1] = unit_peak_densities(n);
  mass = 0.6 * min(sum(rho0(:)), sum(rho1(:)));
  h = 1 / (n - 1);
  cost = partial_transport_cost(rho0, rho1, mass);
  exact = h * cost;

  mu = sqrt(0.9 * h^2 / 8 * 1e-2);
  tau = 0.9 / (8 * mu / h^2 + 2);  % the flux, both partial densities and the potential
  for warmStart = [false, true]
    evalc("[dist, m, Phi, t0, t1] = fracflow(rho0, rho1, mass, mu, 1, tau, 3000, warmStart, 1);");
    printf("warmStart %d: dist %.6f, exact %.6f, relative difference %.2e\n", warmStart, dist, ...
           exact, abs(dist - exact) / exact);
    assert(abs(dist - exact) / exact < 1e-3);
    % The partial densities within their bounds, with the mass, to the search's tolerance.
    assert(all(t0(:) >= 0 & t0(:) <= single(rho0(:))) && all(t1(:) >= 0 & t1(:) <= single(rho1(:))));
    assert([sum(t0(:)), sum(t1(:))], [mass, mass], 0.002 + 1e-5 * mass);
  end
end

function cost = partial_transport_cost(rho0, rho1, mass)
  % min sum |f_e| over edge flows f and partial densities 0 <= a <= rho0, 0 <= b <= rho1 of
  % total mass each, with net outflow a - b at every point.
  N = numel(rho0);
  incidence = grid_incidence(rows(rho0));
  E = columns(incidence);
  % Variables: forward flows, backward flows, a, b.
  A = [incidence, -incidence, -speye(N), speye(N);
       sparse(1, 2 * E), ones(1, N), sparse(1, N);
       sparse(1, 2 * E), sparse(1, N), ones(1, N)];
  [~, cost, status] = glpk([ones(2 * E, 1); zeros(2 * N, 1)], A, [zeros(N, 1); mass; mass], ...
                           zeros(2 * E + 2 * N, 1), [inf(2 * E, 1); rho0(:); rho1(:)], ...
                           repmat("S", N + 2, 1), repmat("C", 2 * E + 2 * N, 1), 1);
  assert(status, 0);
end
