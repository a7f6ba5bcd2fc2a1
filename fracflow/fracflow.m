%FRACFLOW  Partial optimal transport on a square grid: only a given mass moves.
%   DIST = FRACFLOW(RHO0, RHO1, MASS, MU, NU, TAU, MAXITER, WARMSTART, NORMTYPE)
%   chooses partial densities T_RHO0 (between 0 and RHO0 at every point) and
%   T_RHO1 (between 0 and RHO1), each of total MASS, and the cheapest flux that
%   moves one onto the other, on the n x n grid over the unit square, grid
%   spacing h = 1/(n-1). It returns the cost of that flux after MAXITER
%   primal-dual iterations.
%
%   [DIST, M, PHI, T_RHO0, T_RHO1] = FRACFLOW(...) also returns the flux, the
%   potential and the two partial densities.
%
%   [...] = FRACFLOW(..., NORMTYPE, M0, PHI0, T_RHO0_0, T_RHO1_0) starts from the
%   fields of an earlier call instead of zero flux and potential and the whole
%   densities: on the same grid, with WARMSTART false, MAXITER more iterations
%   give what one call of all the iterations gives (a warm start begins
%   afresh, its history not being among the fields); fields of the grid of
%   half the side are prolonged on the device so that every coarse cell keeps
%   its balance (the potential bilinearly, the flux per edge, a quarter of a
%   partial density in each of a coarse cell's four cells).
%
%   Inputs
%     RHO0, RHO1  non-negative real n x n double matrices, n = 32, 64, ...,
%                 4096; their totals need not agree
%     MASS        the mass to move, at most the smaller of the two totals
%     MU, TAU     flux and potential step sizes, as in PLAINFLOW
%     NU          step size of the partial densities, truncated to a whole
%                 number: 0.9 acts as 0, 2.7 as 2
%     MAXITER     number of iterations, truncated to an integer
%   NU, MAXITER and NORMTYPE must be finite and, truncated, lie in the int
%   range -2147483648 to 2147483647; Inf, NaN or 2^31 is refused.
%     WARMSTART   the logical true brackets each iteration's mass projection
%                 around the shifts of the ten iterations before it (the
%                 number 1 is not true); false starts every search afresh
%     NORMTYPE    ground norm: 1 for l1, 2 for l2
%
%   Outputs
%     DIST            the sum over grid points of the ground norm of M
%     M               the flux, n x n x 2, laid out as U of PLAINFLOW; its
%                     divergence is T_RHO0 - T_RHO1
%     PHI             the potential, n x n
%     T_RHO0, T_RHO1  the partial densities, n x n
%   Every iteration projects each partial density back onto its bounds and
%   total by a bisection over GPU reductions, to within 0.001 of MASS or a
%   millionth of the shift.
%
%   Step sizes: NU = 1 and TAU*(8*MU/h^2 + 2*NU) < 1 converge. For densities
%   with values of order one, MU = sqrt(0.9*h^2/8 * 1e-2) and
%   TAU = 0.9/(8*MU/h^2 + 2) come within 1e-3 of the exact cost in 3000
%   iterations on a 32 x 32 grid.
%
%   Is it converged? RESIDUAL = FLOW_RESIDUAL(T_RHO0, T_RHO1, M) is the
%   relative mass-balance residual of the flux between the partial densities;
%   it falls towards 0 as the iteration converges (below 1e-3: converged).
%
%   Iterations: they grow about like n^2. CONVERGED_DISTANCE('fracflow', ...)
%   runs until the residual is below a tolerance. To 1e-3 from its default
%   steps, a quarter of the smaller mass of two bumps moving: 4096 at
%   n = 32, 8192 at n = 64, 32768 at n = 128.
%
%   Errors, with the identifier "error:error": "wrong number of inputs." (not
%   nine), "output should be dist or [dist m Phi t_rho0 t_rho1]", the input
%   checks of PLAINFLOW ("rho0 must be a real n x n double matrix.", "mass
%   must be a real double scalar.", ...), "nu must be finite and within the
%   int range (-2147483648 to 2147483647 after truncation)." (and maxIter,
%   normType) and "n has to be a power of 2". A grid
%   below 32 x 32 ends with the assertion report for "(n*n)%1024==0", as does
%   a NORMTYPE other than 1 or 2 or a failure of the CUDA runtime.
%
%   Inputs that are well formed but meaningless are computed as given: a MASS
%   above a total cannot be met, so the partial densities stay near their
%   bounds, their totals differ and the iteration diverges; NaN in the
%   densities spreads into DIST, M and PHI (the partial densities stay
%   finite); a negative MU makes the flux NaN.
%
%   Example
%     n = 32; h = 1/(n-1); [x, y] = ndgrid(linspace(0, 1, n));
%     rho0 = double(x < 0.25); rho1 = 2*double(x > 0.75 & y > 0.5);
%     mu = sqrt(0.9*h^2/8 * 1e-2); tau = 0.9/(8*mu/h^2 + 2);
%     [dist, m, Phi, t0, t1] = fracflow(rho0, rho1, 50, mu, 1, tau, 3000, false, 1);
%     [dist, sum(t0(:)), sum(t1(:))]
%
%   See also PLAINFLOW, FLOW_RESIDUAL.
