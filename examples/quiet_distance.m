function dist = quiet_distance(solver, varargin)
%QUIET_DISTANCE  The distance a solver returns for these inputs, without its console lines.
%   DIST = QUIET_DISTANCE(@PLAINFLOW, RHO0, RHO1, MU, TAU, MAXITER, NORMTYPE), for instance.
  evalc('dist = solver(varargin{:});');
end
