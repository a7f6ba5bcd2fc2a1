function current = gridflow_flavour(choice)
%GRIDFLOW_FLAVOUR  Which build of the gridflow modules is on the path: 'cpu' or 'gpu'.
%   GRIDFLOW_FLAVOUR returns the flavour in use: 'gpu' for the modules built
%   with the CUDA toolkit, which run on an NVIDIA GPU, or 'cpu' for those that
%   run the same kernels on the CPU through gridflow's own stand-in for the
%   CUDA runtime. Both compute the same single-precision arithmetic.
%
%   GRIDFLOW_FLAVOUR('gpu') and GRIDFLOW_FLAVOUR('cpu') switch. The GPU flavour
%   is there only when nvcc was found as the package was installed. Where there
%   is no NVIDIA driver or GPU, its modules print "no NVIDIA driver or GPU
%   found; the CPU flavour is gridflow_flavour('cpu')" and end with an error.
%
%   pkg load gridflow chooses the GPU flavour where it was built and an NVIDIA
%   device is present (/dev/nvidia0), and the CPU flavour otherwise; setting
%   the environment variable GRIDFLOW_FLAVOUR to cpu or gpu before it decides.
%
%   See also PLAINFLOW, SYMBOLPROBE.
  folders = struct('cpu', fullfile(fileparts(mfilename('fullpath')), 'cpu'), ...
                   'gpu', fullfile(fileparts(mfilename('fullpath')), 'cuda'));
  if nargin == 0
    current = on_path(folders);
    return
  end
  switch choice
    case 'default'
      choice = getenv('GRIDFLOW_FLAVOUR');
      if isempty(choice)
        choice = 'cpu';
        if exist(folders.gpu, 'dir') && exist('/dev/nvidia0', 'file')
          choice = 'gpu';
        end
      end
      gridflow_flavour(choice);
    case 'none'
      leave_path(folders);
    case {'cpu', 'gpu'}
      if ~exist(folders.(choice), 'dir')
        error('gridflow_flavour: the %s flavour was not built (no nvcc at install time)', choice);
      end
      leave_path(folders);
      addpath(folders.(choice));
    otherwise
      error('gridflow_flavour: choose ''cpu'' or ''gpu'', not ''%s''', choice);
  end
  if nargout > 0
    current = on_path(folders);
  end
end

function name = on_path(folders)
  name = '';
  entries = strsplit(path(), pathsep());
  for flavour = {'cpu', 'gpu'}
    if any(strcmp(entries, folders.(flavour{1})))
      name = flavour{1};
    end
  end
end

function leave_path(folders)
  entries = strsplit(path(), pathsep());
  for flavour = {'cpu', 'gpu'}
    if any(strcmp(entries, folders.(flavour{1})))
      rmpath(folders.(flavour{1}));
    end
  end
end
