%RESIDUALS  The arithmetic of the residual helpers, compiled.
%   RESIDUAL = RESIDUALS(1, RHO0, RHO1, U)
%   [RESIDUAL, GAP] = RESIDUALS(1, RHO0, RHO1, U, PHI, NORMTYPE)
%   RESIDUAL = RESIDUALS(2, RHO0, RHO1, C_C12, C_C23, C_C13, U, W)
%   RESIDUAL = RESIDUALS(3, RHO0, RHO1, L, U, W)
%   are FLOW_RESIDUAL, MIXFLOW_RESIDUAL and MATRIXFLOW_RESIDUAL of double
%   arrays: call those, which say what the measures mean. The Python package's
%   helpers of the same names call it too, so both front ends measure alike.
%
%   Errors, with the identifier "error:error" and the helper's name: inputs
%   that do not fit one another ("flow_residual: U is 8 x 8 x 2, as the solver
%   returns it"), a NORMTYPE other than 1 or 2, costs that are no real numbers.
%
%   Example
%     rho0 = zeros(4); rho0(1, 1) = 1; rho1 = zeros(4); rho1(2, 1) = 1;
%     U = zeros(4, 4, 2); U(1, 1, 1) = 1 / 3;
%     residual = residuals(1, rho0, rho1, U)
%
%   See also FLOW_RESIDUAL, MIXFLOW_RESIDUAL, MATRIXFLOW_RESIDUAL.
