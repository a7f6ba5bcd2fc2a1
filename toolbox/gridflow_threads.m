function count = gridflow_threads(new_count)
%GRIDFLOW_THREADS  The threads with which the CPU flavour runs a call.
%   COUNT = GRIDFLOW_THREADS() is the number of threads each module of the CPU
%   flavour works with in a call, itself included, as the modules read the
%   environment variable GRIDFLOW_THREADS: its value where it is written in
%   the digits 0 to 9 alone (no sign, blank or point) and is from 1 to 1024,
%   else the number of processors. Small grids take fewer.
%
%   GRIDFLOW_THREADS(COUNT) sets it for the calls that follow, in this session
%   and in the processes it starts: it sets GRIDFLOW_THREADS and clears the
%   modules, whose threads start anew on their next call. GRIDFLOW_THREADS(0),
%   or GRIDFLOW_THREADS([]), returns to the number of processors. Processes
%   that run solvers side by side (DISTANCE_MATRIX) should share the
%   processors this way, each with its part, rather than each run on all of
%   them. The GPU flavour has no such threads and ignores the setting.
%
%   Example: four processes on a machine of 16 processors, 4 threads each.
%     gridflow_threads(4);
%
%   See also DISTANCE_MATRIX, GRIDFLOW_FLAVOUR.
  if nargin == 0
    count = configured();
    return
  end
  if isempty(new_count) || (isscalar(new_count) && isnumeric(new_count) && new_count == 0)
    setenv('GRIDFLOW_THREADS', '');
  elseif isscalar(new_count) && isreal(new_count) && new_count == fix(new_count) ...
         && new_count >= 1 && new_count <= 1024
    setenv('GRIDFLOW_THREADS', sprintf('%d', new_count));
  else
    error('gridflow_threads: the count is a whole number from 1 to 1024, or 0');
  end
  clear plainflow fracflow mixflow symflow hermflow symbolprobe convergedflow
  count = configured();
end

% The modules' reading of the variable, character by character as they make it.
function count = configured()
  setting = getenv('GRIDFLOW_THREADS');
  count = processors();
  if ~isempty(setting) && all(setting >= '0' & setting <= '9')
    value = str2double(setting);
    if value >= 1 && value <= 1024
      count = value;
    end
  end
end

function count = processors()
  if exist('OCTAVE_VERSION', 'builtin')
    count = nproc();
  else
    count = feature('numcores');
  end
end
