%CONVERGEDFLOW  Transport distance between two densities to a certified tolerance.
%   DIST = CONVERGEDFLOW(RHO0, RHO1, TOL, NORMTYPE, MAXITER) is the distance
%   PLAINFLOW computes between the n x n densities RHO0 and RHO1 (equal totals),
%   solved until a lower and an upper bound of it are within the relative
%   tolerance TOL of each other. CONVERGED_DISTANCE('plainflow', ...) calls it.
%
%   [DIST, BOUNDS, ITERATIONS, SECONDS, CERTIFIED, U, PHI] = CONVERGEDFLOW(...)
%   ... = CONVERGEDFLOW(RHO0, RHO1, TOL, NORMTYPE, MAXITER, STEPTYPE)
%
%   Inputs
%     RHO0, RHO1  non-negative real n x n double matrices with equal totals,
%                 n = 1, 2, 4, ..., 4096
%     TOL         relative tolerance of the bracket, a positive number
%     NORMTYPE    ground norm: 1 for l1, 2 for l2
%     MAXITER     the most iterations of each level
%     STEPTYPE    the potential step: 2 preconditioned (the default), 1
%                 PLAINFLOW's own, with steps mu*tau = 0.99 h^2/8
%
%   Outputs
%     DIST        the middle of BOUNDS: within TOL/2 of the distance
%     BOUNDS      [LOWER UPPER]: LOWER from the potential PHI, whose slope
%                 (differences over h = 1/(n-1)) has a dual norm of at most 1;
%                 UPPER the cost of the flux U, which balances RHO0 - RHO1
%     ITERATIONS  the iterations of each level, coarsest first
%     SECONDS     the time of the solve
%     CERTIFIED   1 where UPPER - LOWER <= TOL * LOWER on the finest level, 0
%                 where MAXITER ended it first
%     U, PHI      the flux (n x n x 2) and the potential (n x n), as PLAINFLOW's
%
%   How: the grid is solved from 16 x 16 up, each level started from the
%   solution of the one before; each iteration is PLAINFLOW's flux step and a
%   potential step preconditioned by the inverse grid Laplacian, one multigrid
%   cycle (mu*tau = 0.95), or PLAINFLOW's own with STEPTYPE 1. The ratio of
%   the two steps adapts to the problem as it runs. Each level prints a line
%   with its iterations and bounds.
%
%   Errors, with the identifier "error:error": "rho0 and rho1 must be finite",
%   "rho0 and rho1 must be non-negative", "the totals of rho0 and rho1 differ:
%   ...", "tol must be a positive number", "normType must be 1 or 2",
%   "maxIter must be at least 1", "stepType must be 1 or 2", "the iteration
%   diverged", and PLAINFLOW's
%   for the sizes and kinds of the inputs.
%
%   Example
%     [x, y] = ndgrid(linspace(0, 1, 64));
%     rho0 = exp(-((x-0.3).^2 + (y-0.3).^2) / 0.01); rho0 = rho0 / sum(rho0(:));
%     rho1 = exp(-((x-0.7).^2 + (y-0.6).^2) / 0.01); rho1 = rho1 / sum(rho1(:));
%     [dist, bounds] = convergedflow(rho0, rho1, 1e-3, 1, 10000);
%
%   See also CONVERGED_DISTANCE, PLAINFLOW.
