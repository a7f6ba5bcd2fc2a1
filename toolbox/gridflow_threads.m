function count = gridflow_threads(new_count)
%GRIDFLOW_THREADS  The threads with which the CPU flavour runs a call.
%   COUNT = GRIDFLOW_THREADS() is the number of threads each module of the CPU
%   flavour works with in a call, itself included: the value of the
%   environment variable GRIDFLOW_THREADS where it is a whole number from 1 to
%   1024, else the number of processors. Small grids take fewer.
%
%   GRIDFLOW_THREADS(COUNT) sets it for the calls that follow, in this session
%   and in the processes it starts: it sets GRIDFLOW_THREADS and clears the
%   modules, whose threads start anew on their next call. GRIDFLOW_THREADS([])
%   returns to the number of processors. Processes that run solvers side by
%   side (DISTANCE_MATRIX) should share the processors this way, each with
%   its part, rather than each run on all of them. The GPU flavour has no such
%   threads and ignores the setting.
%
%   Example: four processes on a machine of 16 processors, 4 threads each.
%     gridflow_threads(4);
%
%   See also DISTANCE_MATRIX, GRIDFLOW_FLAVOUR.
  if nargin == 0
    count = configured();
    return
  end
  if isempty(new_count)
    setenv('GRIDFLOW_THREADS', '');
  elseif isscalar(new_count) && isreal(new_count) && new_count == fix(new_count) ...
         && new_count >= 1 && new_count <= 1024
    setenv('GRIDFLOW_THREADS', sprintf('%d', new_count));
  else
    error('gridflow_threads: the count is a whole number from 1 to 1024, or []');
  end
  clear plainflow fracflow mixflow symflow hermflow symbolprobe
  count = configured();
end

function count = configured()
  count = str2double(getenv('GRIDFLOW_THREADS'));
  if ~(count >= 1 && count <= 1024 && count == fix(count))
    count = processors();
  end
end

function count = processors()
  if exist('OCTAVE_VERSION', 'builtin')
    count = nproc();
  else
    count = feature('numcores');
  end
end
