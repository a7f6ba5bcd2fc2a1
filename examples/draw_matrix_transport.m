function draw_matrix_transport(rho0, rho1, U, dist)
%DRAW_MATRIX_TRANSPORT  Three panels of a SYMFLOW or HERMFLOW result in the current figure.
%   Both n x n x 3 x 3 densities as ellipses (DRAW_ELLIPSES; of complex
%   densities the real parts, the Hermitian matrices' symmetric part), then the
%   trace of RHO0 - RHO1 with the trace of the flux U (n x n x 3 x 3 x 2) over
%   it (the mass that moves, whatever its matrix), titled with the distance DIST.
  traces = @(field) real(field(:, :, 1, 1) + field(:, :, 2, 2) + field(:, :, 3, 3));
  parts = '';
  if ~isreal(rho0) || ~isreal(rho1)
    parts = ', real parts';
  end
  subplot(1, 3, 1);
  draw_ellipses(rho0, ['rho0' parts]);
  subplot(1, 3, 2);
  draw_ellipses(rho1, ['rho1' parts]);
  subplot(1, 3, 3);
  draw_flux(traces(rho0 - rho1), traces(U(:, :, :, :, 1)), traces(U(:, :, :, :, 2)), ...
            sprintf('trace flux, dist = %.4f', dist));
end
