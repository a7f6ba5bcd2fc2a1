%MIXFLOW  Optimal transport of three species that may also change species.
%   DIST = MIXFLOW(RHO0, RHO1, C_C12, C_C23, C_C13, LAMBDA, MU, SIGMA, TAU,
%   MAXITER, NORMTYPE, NORMTYPEW) moves three species of mass on the n x n grid
%   over the unit square (grid spacing h = 1/(n-1)) from RHO0 to RHO1: each
%   species along its own spatial flux U, and from one species to another at a
%   point through the exchange flux W. It returns the cost after MAXITER
%   primal-dual iterations.
%
%   [DIST, U, W, PHI] = MIXFLOW(...) also returns the fluxes and potentials.
%
%   [DIST, U, W, PHI] = MIXFLOW(..., NORMTYPEW, U0, W0, PHI0) starts from the
%   fields of an earlier call instead of zero: on the same grid MAXITER more
%   iterations give what one call of all the iterations gives; fields of the
%   grid of half the side are prolonged on the device so that every coarse
%   cell keeps its balance (the potentials bilinearly, the fluxes per edge, a
%   quarter of the exchange in each of a coarse cell's four cells).
%
%   Inputs
%     RHO0, RHO1           real n x n x 3 double arrays, page s the density of
%                          species s, n = 1, 2, 4, ..., 4096; only the total
%                          masses of all species together need to agree
%     C_C12, C_C23, C_C13  exchange costs of the pairs 1-2, 2-3 and 1-3: one
%                          unit of W carries c units of mass
%     LAMBDA               weight of the exchange in DIST; moving one unit of
%                          mass between a pair costs LAMBDA times its cost
%     MU, SIGMA, TAU       steps of U, of W and of the potentials
%     MAXITER              number of iterations, truncated to an integer
%     NORMTYPE             spatial norm: 1 l1, 2 l2 over the six components of
%                          a point, 3 l12 (each species' two directions)
%     NORMTYPEW            exchange norm: 1 l1, 2 l2 over the three pairs
%   MAXITER, NORMTYPE and NORMTYPEW are truncated to integers and must be
%   finite and lie, truncated, in the int range -2147483648 to 2147483647;
%   Inf, NaN or 2^31 is refused.
%
%   Outputs
%     DIST  (norm of U) + LAMBDA * (norm of W). With costs other than 1 the
%           transport cost the iteration minimises is, for l1 norms,
%           sum(abs(U(:))) + LAMBDA * sum over pairs of c^2 * sum(abs(W(:,:,pair)(:)));
%           DIST weighs W by LAMBDA alone.
%     U     spatial fluxes, n x n x 3 x 2: U(r, c, s, 1) flows from point
%           (r, c) to (r+1, c) in species s, U(r, c, s, 2) to (r, c+1)
%     W     exchange fluxes, n x n x 3: page 1 between species 1 and 2, page 2
%           between 2 and 3, page 3 between 1 and 3; a positive value
%           carries c units of mass from the second species of the pair to the
%           first, a negative one the other way
%     PHI   the potentials of the three species, n x n x 3
%
%   Step sizes: TAU*(8*MU/h^2 + 4*SIGMA) < 1 converges. For densities of unit
%   mass a small MU and a larger SIGMA converge fastest: MU = sqrt(0.9*h^2/8 *
%   1e-5), SIGMA = 10*MU and TAU = 0.9/(8*MU/h^2 + 4*SIGMA) reach a residual
%   (below) of 1e-4 in 20000 iterations on a 32 x 32 grid.
%
%   Is it converged? RESIDUAL = MIXFLOW_RESIDUAL(RHO0, RHO1, C_C12, C_C23,
%   C_C13, U, W) is the relative residual of the balance of every species at
%   every point (spatial divergence plus exchange); it falls towards 0 as the
%   iteration converges (below 1e-3: converged).
%
%   Iterations: they grow about like n^2 to n^3. CONVERGED_DISTANCE('mixflow',
%   ...) runs until the residual is below a tolerance. To 1e-3 from its
%   default steps, three species of bumps, costs 1: 512 at n = 16, 2048 at
%   n = 32, 16384 at n = 64.
%
%   Errors, with the identifier "error:error": "wrong number of inputs." (not
%   twelve), "output should be dist or [dist U W phi]", "rho0 must be a real
%   n x n x 3 double array.", "rho1 must be a real double array of the size of
%   rho0.", "c_c12 must be a real double scalar." (and every other scalar),
%   "maxIter must be finite and within the int range (-2147483648 to
%   2147483647 after truncation)." (and normType, normTypeW), "n has to be a
%   power of 2". A selector out of range or a failure of the
%   CUDA runtime ends the call with an assertion report.
%
%   Inputs that are well formed but meaningless are computed as given: a zero
%   exchange cost divides SIGMA by 0 and makes W, the potentials and DIST NaN;
%   NaN in the densities spreads into the outputs, and so does a negative MU.
%
%   Example
%     n = 32; h = 1/(n-1); [x, y] = ndgrid(linspace(0, 1, n));
%     bump = @(a, b) exp(-((x-a).^2 + (y-b).^2)/0.01);
%     rho0 = cat(3, bump(0.3, 0.3), 0*x, 0*x); rho0 = rho0/sum(rho0(:));
%     rho1 = cat(3, 0*x, 0*x, bump(0.7, 0.7)); rho1 = rho1/sum(rho1(:));
%     mu = sqrt(0.9*h^2/8 * 1e-5); sigma = 10*mu; tau = 0.9/(8*mu/h^2 + 4*sigma);
%     [dist, U, W, phi] = mixflow(rho0, rho1, 1, 1, 1, 0.5, mu, sigma, tau, 20000, 1, 1);
%
%   See also PLAINFLOW, MIXFLOW_RESIDUAL.
