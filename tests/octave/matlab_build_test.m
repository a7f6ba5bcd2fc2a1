function matlab_build_test(root)
  % The MATLAB build script, with stand-ins for mex and mexcuda that note their given, and
  % for ispc, to take both the Linux and the Windows way: every module is compiled from the
  % files sources.txt names, all of which exist, and the help texts and functions land beside
  % the modules.
  stand_ins = tempname();
  output = tempname();
  mkdir(stand_ins);
  for compiler = {"mex", "mexcuda"}
    handle = fopen(fullfile(stand_ins, [compiler{1} ".m"]), "w");
    fprintf(handle, "function %s(varargin)\n  global compiled\n  compiled{end+1} = varargin;\nend\n", ...
            compiler{1});
    fclose(handle);
  end
  warning("off", "Octave:shadowed-function", "local");
  addpath(stand_ins, root);
  global compiled
  unwind_protect
    modules = {"plainflow", "fracflow", "mixflow", "symflow", "hermflow", "symbolprobe", "convergedflow", ...
               "residuals", "levelproblem"};
    listed = str2double(strsplit(strtrim(fileread(fullfile(root, "cmake", "cuda_architectures.txt"))), "\n"));
    listed = listed(! isnan(listed));
    for windows = [false, true]
      handle = fopen(fullfile(stand_ins, "ispc.m"), "w");
      fprintf(handle, "function answer = ispc()\n  answer = %d;\nend\n", windows);
      fclose(handle);
      rehash();
      clear ispc build_gridflow
      for flavour = {"cpu", "gpu"}
        compiled = {};
        build_gridflow(flavour{1}, "/usr", output);
        assert(numel(compiled), numel(modules));
        for k = 1:numel(modules)
          given = compiled{k};
          assert(any(strcmp(given, "-R2017b")), "separate complex parts expected");
          if (windows && strcmp(flavour{1}, "gpu"))
            flags = given(strncmp(given, "COMPFLAGS=", 10));
            assert(numel(flags), 1);
            assert(! isempty(strfind(flags{1}, "/fp:precise")), "MSVC must keep the order");
          else
            flags = given(strncmp(given, "CXXFLAGS=", 9));
            assert(numel(flags), 1);
            assert(! isempty(strfind(flags{1}, "-ffp-contract=off")), "contraction must be off");
          end
          files = given(cellfun(@(a) exist(a, "file") == 2, given));
          assert(any(strcmp(files, fullfile(root, "frame", "call.cpp"))), "no frame");
          if (strcmp(flavour{1}, "gpu"))
            assert(files{1}, fullfile(root, modules{k}, [modules{k} ".cu"]));
            % Machine code for the architectures of the list that the toolkit builds, portable
            % code of the newest, fracflow from 3.0; the legacy default stream.
            nvcc = given(strncmp(given, "NVCCFLAGS=", 10)){1};
            assert(! isempty(strfind(nvcc, "--default-stream=legacy")));
            machine = regexp(nvcc, "code=sm_(\\d+)", "tokens");
            machine = cellfun(@(c) str2double(c{1}), machine);
            portable = regexp(nvcc, "code=compute_(\\d+)", "tokens");
            assert(numel(portable), 1);
            assert(str2double(portable{1}{1}), max(machine));
            assert(isequal(machine, unique(machine)) && all(ismember(machine, listed)), nvcc);
            assert(all(machine >= 30) || ! strcmp(modules{k}, "fracflow"));
          else
            assert(any(strcmp(files, fullfile(root, "platform", "cpu_runtime", "src", "launch.cpp"))));
            fibers = {"fiber_boost.cpp", "fiber_windows.cpp"}{windows + 1};
            assert(any(strcmp(files, fullfile(root, "platform", "cpu_runtime", "src", fibers))), fibers);
            assert(any(strcmp(given, "-lboost_context")), ! windows);
            assert(! isempty(strfind(flags{1}, "-march=native -fno-trapping-math --param=")), "kernel options expected");
          end
          assert(exist(fullfile(output, [modules{k} ".m"]), "file") == 2);
        end
      end
    end
    for name = {"flow_residual", "mixflow_residual", "matrixflow_residual"}
      assert(exist(fullfile(output, [name{1} ".m"]), "file") == 2, name{1});
    end
  unwind_protect_cleanup
    rmpath(stand_ins, root);
    confirm_recursive_rmdir(false, "local");
    rmdir(stand_ins, "s");
    if (exist(output, "dir"))
      rmdir(output, "s");
    end
  end_unwind_protect
end
