function build_gridflow(flavour, boost, output)
%BUILD_GRIDFLOW  Builds the gridflow MEX modules with MATLAB's own compilers.
%   BUILD_GRIDFLOW('gpu') compiles every module with MEXCUDA for an NVIDIA GPU
%   (MATLAB's CUDA support: the Parallel Computing Toolbox and its toolkit).
%   BUILD_GRIDFLOW('cpu', BOOST) compiles them with MEX against gridflow's
%   stand-in for the CUDA runtime, which runs the same kernels on the CPU; on
%   Linux it needs Boost.Context, installed under the prefix BOOST (its include
%   and lib folders; '/usr' on Debian, package libboost-context-dev). On
%   Windows it needs MinGW-w64 as MEX's C++ compiler (mex -setup C++) and no
%   BOOST: BUILD_GRIDFLOW('cpu'). The GPU flavour on Windows compiles with
%   MSVC under nvcc. The kernels are built for the processor of the machine
%   that builds them.
%
%   The modules, their help texts and functions land in build/matlab/FLAVOUR,
%   or in the folder OUTPUT; addpath that folder. The source lists are those of sources.txt, which
%   CMake reads too. Not run in MATLAB where it was written (no MATLAB there).
  root = fileparts(mfilename('fullpath'));
  groups = read_sources(fullfile(root, 'sources.txt'));
  if nargin < 3
    output = fullfile(root, 'build', 'matlab', flavour);
  end
  if ~exist(output, 'dir')
    mkdir(output);
  end
  % Single precision in the order the sources state: no contraction, no fast-math. Separate
  % real and imaginary parts (R2017b). mex supplies mexfilerequiredapiversion itself.
  common = {'-R2017b', ['-I' root], '-outdir', output};
  cxxflags = 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math -fvisibility=hidden';
  if ispc
    % MSVC, the host compiler of nvcc on Windows: precise, without contraction (its default).
    hostflags = 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise';
  else
    hostflags = cxxflags;
  end
  frame = fullfile(root, groups.frame);
  if strcmp(flavour, 'gpu')
    architectures = device_architectures(root);
  end
  for k = 1:numel(groups.modules)
    name = groups.modules{k};
    driver = fullfile(root, groups.(name){1});
    switch flavour
      case 'gpu'
        % fracflow's reductions need warp shuffles, which begin at compute capability 3.0. The
        % legacy default stream orders symflow's streams before the step that follows them.
        wanted = architectures;
        if strcmp(name, 'fracflow')
          wanted = wanted(cellfun(@str2double, wanted) >= 30);
        end
        mexcuda(common{:}, hostflags, ['NVCCFLAGS=$NVCCFLAGS -std=c++11 --fmad=false --prec-div=true ' ...
                            '--prec-sqrt=true --default-stream=legacy ' device_code(wanted)], ...
                driver, frame{:}, '-lut');
      case 'cpu'
        % mex compiles .cu files only through mexcuda: a C++ file includes the driver.
        wrapper = fullfile(tempdir, [name '.cpp']);
        handle = fopen(wrapper, 'w');
        fprintf(handle, '#include "%s"\n', driver);
        fclose(handle);
        % Fibers from Windows itself there, elsewhere from Boost.Context.
        if ispc
          runtime = fullfile(root, [groups.cpu_runtime, groups.cpu_runtime_windows]);
          % No MinGW-w64 library needed beside the module.
          libraries = {'LDFLAGS=$LDFLAGS -static', '-lut'};
        else
          runtime = fullfile(root, [groups.cpu_runtime, groups.cpu_runtime_posix]);
          libraries = {['-I' fullfile(boost, 'include')], ['-L' fullfile(boost, 'lib')], ...
                       '-lboost_context', '-lpthread', '-lut'};
        end
        % Kernels built for this machine's processor, with the options CMake gives them.
        kernel_options = strjoin(read_lines(fullfile(root, 'cmake', 'cpu_kernel_options.txt')), ' ');
        mex(common{:}, [cxxflags ' -march=native ' kernel_options], ['-I' fullfile(root, 'platform', 'cpu_runtime', 'include')], ...
            wrapper, frame{:}, runtime{:}, libraries{:});
        delete(wrapper);
      otherwise
        error('build_gridflow: the flavour is ''gpu'' or ''cpu'', not ''%s''', flavour);
    end
    copyfile(fullfile(root, name, [name '.m']), output);
  end
  for k = 1:numel(groups.functions)
    copyfile(fullfile(root, groups.functions{k}), output);
  end
  fprintf('gridflow modules: %s\n', output);
end

function groups = read_sources(file)
  % Each line of the list: a group's name and its files.
  groups = struct();
  lines = read_lines(file);
  for k = 1:numel(lines)
    words = strsplit(lines{k});
    groups.(words{1}) = words(2:end);
  end
end

function architectures = device_architectures(root)
  % The architectures of cmake/cuda_architectures.txt that the toolkit builds, where its nvcc
  % says (MW_NVCC_PATH, as mexcuda takes it, or nvcc on the path); else all of them.
  architectures = read_lines(fullfile(root, 'cmake', 'cuda_architectures.txt'));
  nvcc = getenv('MW_NVCC_PATH');
  if isempty(nvcc) || ~exist(nvcc, 'file') || any(nvcc == '"')
    nvcc = 'nvcc';
  end
  [status, listed] = system(['"' nvcc '" --list-gpu-code']);
  if status == 0
    codes = regexp(listed, 'sm_(\d+)', 'tokens');
    codes = cellfun(@(c) c{1}, codes, 'UniformOutput', false);
    architectures = architectures(ismember(architectures, codes));
  end
end

function flags = device_code(architectures)
  % Machine code for each architecture, and portable code of the newest.
  pairs = [architectures; architectures];
  flags = sprintf('-gencode=arch=compute_%s,code=sm_%s ', pairs{:});
  flags = [flags sprintf('-gencode=arch=compute_%s,code=compute_%s', architectures{end}, architectures{end})];
end

function lines = read_lines(file)
  % The lines of a list that are neither empty nor comments (# first).
  lines = strtrim(strsplit(fileread(file), sprintf('\n')));
  lines = lines(~cellfun(@isempty, lines));
  lines = lines(~strncmp(lines, '#', 1));
end
