function cost = grid_graph_transport_cost(rho0, rho1)
  % min sum |f_e| over edge flows f with net outflow rho0 - rho1 at every point.
  N = numel(rho0);
  incidence = grid_incidence(rows(rho0));
  E = columns(incidence);
  % f = forward - backward, both non-negative.
  [~, cost, status] = glpk(ones(2 * E, 1), [incidence, -incidence], rho0(:) - rho1(:), ...
                           zeros(2 * E, 1), [], repmat("S", N, 1), repmat("C", 2 * E, 1), 1);
  assert(status, 0);
end
