function plainflow_exact_test()
  % With the l1 ground norm, dist converges to the exact transport cost: a linear program on
  % the grid graph whose edge flows f give the solver's flux as m = h*f.
  n = 32;
  [rho0, rho1] = bump_densities(n);
  h = 1 / (n - 1);
  exact = h * grid_graph_transport_cost(rho0, rho1);

  ratio = 1e-6;  % mu/tau: small fluxes, potentials of order one
  mu = sqrt(0.9 * h^2 / 8 * ratio);
  tau = 0.9 * h^2 / 8 / mu;
  evalc("dist = plainflow(rho0, rho1, mu, tau, 20000, 1);");
  printf("dist %.6f, exact %.6f, relative difference %.2e\n", dist, exact, abs(dist - exact) / exact);
  assert(abs(dist - exact) / exact < 1e-3);
end
