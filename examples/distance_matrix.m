function D = distance_matrix(densities, distance, parallel)
%DISTANCE_MATRIX  Transport distances between all pairs of densities, from all cores.
%   D = DISTANCE_MATRIX(DENSITIES, DISTANCE) is the symmetric k x k matrix of
%   DISTANCE(DENSITIES{i}, DENSITIES{j}) for the k densities of the cell array
%   DENSITIES, zero on its diagonal. DISTANCE is a function handle such as
%     @(rho0, rho1) quiet_distance(@plainflow, rho0, rho1, mu, tau, 20000, 2)
%   Every solver call is independent of every other, so the pairs run at once:
%   in Octave one process per core through parcellfun of the parallel package
%   (Debian's octave-parallel), in MATLAB through parfor (which runs the loop
%   serially without the Parallel Computing Toolbox).
%
%   D = DISTANCE_MATRIX(DENSITIES, DISTANCE, false) runs the pairs one after
%   the other, for comparison.
  if nargin < 3
    parallel = true;
  end
  k = numel(densities);
  [first, second] = find(triu(true(k), 1));
  values = zeros(numel(first), 1);
  if parallel && exist('OCTAVE_VERSION', 'builtin')
    pkg load parallel
    values = parcellfun(nproc(), @(i, j) distance(densities{i}, densities{j}), ...
                        num2cell(first), num2cell(second), 'VerboseLevel', 0);
  elseif parallel
    parfor pair = 1:numel(first)
      values(pair) = distance(densities{first(pair)}, densities{second(pair)});
    end
  else
    for pair = 1:numel(first)
      values(pair) = distance(densities{first(pair)}, densities{second(pair)});
    end
  end
  D = zeros(k);
  D(sub2ind([k, k], first, second)) = values;
  D = D + D';
end
