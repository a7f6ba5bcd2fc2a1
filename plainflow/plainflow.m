%PLAINFLOW  Optimal transport distance between two densities on a square grid.
%   DIST = PLAINFLOW(RHO0, RHO1, MU, TAU, MAXITER, NORMTYPE) moves the density
%   RHO0 onto RHO1 at least cost on the n x n grid over the unit square, grid
%   spacing h = 1/(n-1), and returns that cost. It runs MAXITER primal-dual
%   iterations (on the GPU, or on the CPU in the CPU flavour); there is no
%   convergence test, see "Is it converged?" below.
%
%   [DIST, U, PHI] = PLAINFLOW(...) also returns the flux and the potential.
%
%   [DIST, U, PHI] = PLAINFLOW(RHO0, RHO1, MU, TAU, MAXITER, NORMTYPE, U0, PHI0)
%   starts from the flux U0 and potential PHI0 of an earlier call instead of
%   zero: on the same grid MAXITER more iterations give what one call of all
%   the iterations gives; fields of the grid of half the side (n/2 x n/2 x 2
%   and n/2 x n/2) are prolonged on the device, the potential bilinearly and
%   the flux per edge, each scaled to the finer grid spacing.
%
%   Inputs
%     RHO0, RHO1  real n x n double matrices, n = 1, 2, 4, ..., 4096. Element
%                 (i, j) is the mass at grid point (i, j). They are not
%                 normalised: give them equal total mass.
%     MU          flux step size, also the shrinkage threshold (double scalar)
%     TAU         potential step size (double scalar)
%     MAXITER     number of iterations, truncated to an integer; 0 or less
%                 runs none and returns zeros
%     NORMTYPE    ground norm: 1 for l1 (a step costs |dx| + |dy|), 2 for l2
%                 (the Euclidean length), truncated to an integer
%   MAXITER and NORMTYPE must be finite and, truncated, lie in the int range
%   -2147483648 to 2147483647; Inf, NaN or 2^31 is refused.
%
%   Outputs
%     DIST  the transport cost: the sum over grid points of the ground norm of
%           U. For densities of unit mass it approximates the Wasserstein-1
%           distance on the unit square.
%     U     the flux, n x n x 2: U(:,:,1) flows from point (i, j) to (i+1, j),
%           U(:,:,2) from (i, j) to (i, j+1). Its divergence (differences over
%           h) is RHO0 - RHO1; no flux leaves the grid.
%     PHI   the potential, n x n: the dual variable of that mass balance.
%
%   Step sizes: the iteration converges when MU*TAU is below about h^2/8. For
%   densities of unit mass a small MU against TAU converges fastest, for
%   instance MU = sqrt(0.9*h^2/8 * 1e-6) and TAU = 0.9*h^2/8 / MU, with which
%   20000 iterations on a 64 x 64 grid come within 0.1 % of the exact cost.
%
%   Is it converged? [RESIDUAL, GAP] = FLOW_RESIDUAL(RHO0, RHO1, U, PHI,
%   NORMTYPE) gives the relative mass-balance residual of U and the relative
%   primal-dual gap; both fall towards 0 as the iteration converges. Below
%   1e-3 for both, DIST is as good as the grid allows; a residual of 1e-1 or
%   more means MAXITER was far too small.
%
%   Iterations: they grow about like n^2. CONVERGED_DISTANCE('plainflow', ...)
%   runs until the residual and |gap| are below a tolerance. To 1e-3 from
%   its default steps, between two bumps (l1): 8192 at n = 32, 32768 at
%   n = 64, 65536 at n = 128; to a relative error of 1e-3 of the exact
%   distance, some 2e4 at n = 64, 6e4 to 1e5 at n = 128, 4e5 to 5e5 at 256.
%
%   The module prints its progress and the run time per iteration. Errors,
%   with the identifier "error:error":
%     "wrong number of inputs."                   not six inputs
%     "output should be dist or [dist U Phi]"     not one or three outputs
%     "rho0 must be a real n x n double matrix."  and likewise for the size
%                                                 and class of RHO1
%     "mu must be a real double scalar."          and tau, maxIter, normType
%     "maxIter must be finite and within the int range (-2147483648 to
%     2147483647 after truncation)."              and normType
%     "n has to be a power of 2"                  n is no power of two
%     "n has to be at most 4096"                  n is a larger one
%   A NORMTYPE other than 1 or 2, or a failure of the CUDA runtime (no device,
%   out of memory), ends the call with the runtime's text and an assertion
%   report.
%
%   Inputs that are well formed but meaningless are computed as given: NaN or
%   Inf in the densities spreads into DIST, U and PHI; a negative MU makes the
%   flux NaN; a negative TAU or steps above the bound make the iteration
%   diverge.
%
%   Example
%     n = 64; h = 1/(n-1); [x, y] = ndgrid(linspace(0, 1, n));
%     rho0 = exp(-((x-0.3).^2 + (y-0.3).^2)/0.005); rho0 = rho0/sum(rho0(:));
%     rho1 = exp(-((x-0.7).^2 + (y-0.6).^2)/0.005); rho1 = rho1/sum(rho1(:));
%     mu = sqrt(0.9*h^2/8 * 1e-6); tau = 0.9*h^2/8 / mu;
%     [dist, U, Phi] = plainflow(rho0, rho1, mu, tau, 20000, 2);
%     dist    % about 0.5, the length of the shift (0.4, 0.3)
%
%   See also FRACFLOW, MIXFLOW, SYMFLOW, HERMFLOW, FLOW_RESIDUAL.
