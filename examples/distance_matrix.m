function D = distance_matrix(densities, distance, parallel)
%DISTANCE_MATRIX  Transport distances between all pairs of densities, from all cores.
%   D = DISTANCE_MATRIX(DENSITIES, DISTANCE) is the symmetric k x k matrix of
%   DISTANCE(DENSITIES{i}, DENSITIES{j}) for the k densities of the cell array
%   DENSITIES, zero on its diagonal. DISTANCE is a function handle such as
%     @(rho0, rho1) quiet_distance(@plainflow, rho0, rho1, mu, tau, 20000, 2)
%   Every solver call is independent of every other, so the pairs run at once:
%   in Octave one process per core through parcellfun of the parallel package
%   (Debian's octave-parallel), each process with its share of the CPU
%   flavour's threads (GRIDFLOW_THREADS), in MATLAB through parfor (which runs
%   the loop serially without the Parallel Computing Toolbox; in a pool, give
%   each worker its threads with parfevalOnAll(@gridflow_threads, 0, 1)).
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
    % The processes share the processors: each runs its solver calls on its part of them.
    processes = max(1, min(nproc(), numel(first)));
    previous = getenv('GRIDFLOW_THREADS');
    restore = onCleanup(@() restore_threads(previous));
    gridflow_threads(max(1, floor(gridflow_threads() / processes)));
    values = parcellfun(processes, @(i, j) distance(densities{i}, densities{j}), ...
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

% The setting as it was, read by the modules alone (gridflow_threads takes only counts).
function restore_threads(setting)
  setenv('GRIDFLOW_THREADS', setting);
  clear plainflow fracflow mixflow symflow hermflow symbolprobe
end
