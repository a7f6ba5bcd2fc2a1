%HERMFLOW  Optimal transport of densities whose values are complex 3 x 3 matrices.
%   DIST = HERMFLOW(RHO0, RHO1, L, LAMBDA, MU, SIGMA, TAU, MAXITER, NORMTYPE,
%   NORMTYPEW) moves a density of complex 3 x 3 matrices on the n x n grid over the
%   unit square (grid spacing h = 1/(n-1)) onto another: between neighbouring
%   points through the flux U, and inside a point through the flux W, which
%   acts through the commutators with the matrices of the stack L. It returns
%   the cost after MAXITER primal-dual iterations. At the solution, at every
%   point,
%     RHO0 - RHO1 = (divergence of U)/h + sum over l of (W_l*L_l - L_l*W_l),
%   so the densities need equal total trace.
%
%   [DIST, U, W, PHI] = HERMFLOW(...) also returns the fluxes and the potential.
%
%   [DIST, U, W, PHI] = HERMFLOW(..., NORMTYPEW, U0, W0, PHI0) starts from the
%   fields of an earlier call instead of zero: on the same grid MAXITER more
%   iterations give what one call of all the iterations gives; fields of the
%   grid of half the side are prolonged on the device entry by entry, so that
%   every coarse cell keeps its balance (the potential bilinearly, the flux per
%   edge, a quarter of W in each of a coarse cell's four cells).
%   U0, W0 and PHI0 may be complex or real.
%
%   Inputs
%     RHO0, RHO1  complex n x n x 3 x 3 double arrays, element (r, c, a, b)
%                 entry (a, b) of the matrix at point (r, c); n = 1, 2, 4, ...
%                 4096. A real array counts as having zero imaginary parts (MATLAB
%                 stores a complex array whose imaginary parts are all zero as
%                 real).
%     L           complex 3 x 3 x ell double array, ell >= 2 members (an array
%                 of one member has only two dimensions and is refused)
%     LAMBDA      weight of W in DIST; with SIGMA the threshold of its
%                 shrinkage
%     MU, SIGMA, TAU  steps of U, of W and of the potential
%     MAXITER     number of iterations, truncated to an integer; it and the
%                 selectors below must be finite and lie, truncated, in the
%                 int range -2147483648 to 2147483647 (Inf, NaN or 2^31 is
%                 refused)
%     NORMTYPE, NORMTYPEW  norms of U and of W: 1 l1 (the modulus of each
%                 entry alone), 2 l2 (all real and imaginary parts of a point
%                 together)
%
%   Outputs (complex; Octave returns an array whose imaginary parts are all
%   zero as real)
%     DIST  (norm of U) + LAMBDA * (norm of W)
%     U     the spatial flux, n x n x 3 x 3 x 2: U(:,:,:,:,1) along the first
%           grid index, U(:,:,:,:,2) along the second
%     W     the flux inside points, n x n x 3 x 3 x ell, one matrix per member
%     PHI   the potential, n x n x 3 x 3
%   With Hermitian densities and members, PHI and U stay Hermitian and W
%   anti-Hermitian. On real data HERMFLOW agrees with SYMFLOW up to rounding.
%
%   Step sizes: TAU*(8*MU/h^2 + SIGMA*s) < 1 converges, s the sum over members
%   of (2*norm(L(:,:,l)))^2. For densities of unit total trace, for instance
%   MU = sqrt(0.9*h^2/8 * 1e-3), SIGMA = MU and TAU = 0.9/(8*MU/h^2 + SIGMA*s)
%   reach a residual (below) of 1e-3 in 20000 iterations on a 16 x 16 grid.
%
%   Is it converged? RESIDUAL = MATRIXFLOW_RESIDUAL(RHO0, RHO1, L, U, W) is the
%   relative residual of the balance above; it falls towards 0 as the
%   iteration converges (below 1e-3: converged).
%
%   Iterations: they grow about like n^3 and depend much on the densities.
%   CONVERGED_DISTANCE('hermflow', ...) runs until the residual is below a
%   tolerance. To 1e-3 from its default steps, smooth Hermitian positive
%   definite densities, two members: 65536 at n = 8, 524288 at n = 16.
%
%   Errors, with the identifier "error:error": "wrong number of inputs." (not
%   ten), "output should be dist or [dist U W Phi]", "L must be 3x3xell."
%   (checked before n), "L must be a double array.", "rho0 must be an
%   n x n x 3 x 3 double array.", "rho1 must be a double array of the size of
%   rho0.", "lambda must be a real double scalar." (and every other scalar),
%   "maxIter must be finite and within the int range (-2147483648 to
%   2147483647 after truncation)." (and normType, normTypeW),
%   "n has to be a power of 2", "L has too many matrices for a grid of this
%   size." (18*ell*n^2 beyond the kernels' 32-bit indices). A selector out of
%   range or a failure of the CUDA runtime ends the call with an assertion
%   report.
%
%   Inputs that are well formed but meaningless are computed as given: NaN in
%   the densities or in L spreads into the outputs, and so does a negative MU
%   or SIGMA; densities of unequal trace never balance: the residual stays
%   large and PHI grows without bound.
%
%   Example
%     n = 8; h = 1/(n-1); rho0 = complex(zeros(n, n, 3, 3)); rho1 = rho0;
%     rho0(2, 2, :, :) = eye(3); rho1(7, 6, :, :) = [1 1i 0; -1i 1 0; 0 0 1];
%     L = cat(3, [0 1 0; 1 0 0; 0 0 0], [0 -1i 0; 1i 0 0; 0 0 0]);
%     s = sum(arrayfun(@(l) (2*norm(L(:,:,l)))^2, 1:2));
%     mu = sqrt(0.9*h^2/8 * 1e-3); sigma = mu; tau = 0.9/(8*mu/h^2 + sigma*s);
%     [dist, U, W, Phi] = hermflow(rho0, rho1, L, 1, mu, sigma, tau, 20000, 1, 1);
%
%   See also SYMFLOW, MATRIXFLOW_RESIDUAL.
