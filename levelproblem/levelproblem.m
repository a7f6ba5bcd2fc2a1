%LEVELPROBLEM  What CONVERGED_DISTANCE iterates on at one grid, compiled.
%   [A, B, STEPS, FACTS] = LEVELPROBLEM(SOLVER, RHO0, RHO1, SIDE, GIVEN, STEPS, MASS, L)
%   is the problem CONVERGED_DISTANCE solves by doubled attempts, for the
%   solver numbered SOLVER (1 plainflow, 2 fracflow, 3 mixflow, 4 symflow,
%   5 hermflow): the densities RHO0 and RHO1 restricted to the grid of side
%   SIDE (n divided by a power of 2) by sums of blocks of cells, A and B
%   those divided by the scale; STEPS = [mu, sigma, tau, nu], the steps the
%   solver takes (NaN for the others), chosen from SIDE unless GIVEN (four
%   numbers, 1 for a step given) says they were given in STEPS; FACTS = [scale, stability,
%   scaled MASS, first total, second total, negative entries, totals differ,
%   mass above a total]. MASS is fracflow's and L the matrix solvers'
%   stack; pass [] for the others. Call CONVERGED_DISTANCE, which says what
%   the scale and the steps are; the Python package's converged_distance
%   calls it too, so both front ends solve alike.
%
%   Errors, with the identifier "error:error": densities not of the solver's
%   shape, steps the solver does not take or some of its steps without the
%   others, fracflow without a MASS, a matrix solver without its L.
%
%   Example
%     rho = ones(16) / 256;
%     [a, b, steps, facts] = levelproblem(1, rho, rho, 8, zeros(1, 4), zeros(1, 4), [], []);
%
%   See also CONVERGED_DISTANCE.
