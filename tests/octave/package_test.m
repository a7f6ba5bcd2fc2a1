function package_test(tarball)
  % The Octave package as a user installs it: pkg install builds it into a fresh prefix,
  % pkg load puts one flavour of every module on the path, each module runs and has its
  % help, pkg unload takes them off the path and pkg uninstall removes them.
  prefix = tempname();
  mkdir(prefix);
  pkg("prefix", fullfile(prefix, "share"), fullfile(prefix, "lib"));
  pkg("local_list", fullfile(prefix, "octave_packages"));
  unwind_protect
    evalc("pkg('install', '-local', tarball)");
    pkg("load", "gridflow");
    [package] = pkg("list", "gridflow");
    folder = package{1}.dir;
    names = {"plainflow", "fracflow", "mixflow", "symflow", "hermflow", "symbolprobe", ...
             "flow_residual", "mixflow_residual", "matrixflow_residual", "converged_distance", ...
             "image_density", "gridflow_threads"};
    flavours = struct("cpu", "cpu", "gpu", "cuda");
    chosen = gridflow_flavour();
    assert(any(strcmp(chosen, {"cpu", "gpu"})), "pkg load put no flavour on the path");
    assert(fileparts(which("plainflow")), fullfile(folder, flavours.(chosen)));

    gridflow_flavour("cpu");
    for k = 1:numel(names)
      assert(fileparts(which(names{k})), fullfile(folder, "cpu"), names{k});
      assert(! isempty(strfind(help(names{k}), "Example")), "%s has no help", names{k});
    end
    runs_every_module();
    overview = help("gridflow");
    for k = 1:numel(names)
      assert(! isempty(strfind(overview, names{k})), "help gridflow does not name %s", names{k});
    end
    for example = {"distance_matrix", "quiet_distance", "plainflow_example", "image_example"}
      assert(fileparts(which(example{1})), fullfile(folder, "examples"), example{1});
    end
    runs_the_functions();
    runs_every_help_example([names, {"convergedflow", "residuals", "levelproblem"}]);

    if (exist(fullfile(folder, "cuda"), "dir"))
      gridflow_flavour("gpu");
      assert(fileparts(which("plainflow")), fullfile(folder, "cuda"));
      try
        evalc("d = plainflow(ones(4), ones(4), 1e-3, 1e-3, 1, 1);");
      catch failure
        % Without a device the runtime's failure ends the call, reported as such.
        assert(! isempty(strfind(failure.message, "Assertion failed")), failure.message);
      end
    end

    pkg("unload", "gridflow");
    assert(isempty(which("plainflow")), "plainflow stayed on the path");
    evalc("pkg('uninstall', '-local', 'gridflow')");
    assert(isempty(pkg("list", "gridflow")), "still installed");
    assert(! exist(folder, "dir"), "the package's folder stayed");
  unwind_protect_cleanup
    confirm_recursive_rmdir(false, "local");
    rmdir(prefix, "s");
  end_unwind_protect
end

function runs_every_module()
  console = evalc("[d, U, Phi] = plainflow(eye(4), fliplr(eye(4)), 1e-2, 1e-2, 20, 2);");
  assert(size(U), [4, 4, 2]);
  console = evalc("[d, m, Phi, t0, t1] = fracflow(ones(32), ones(32), 100, 1e-2, 1, 1e-3, 5, false, 1);");
  assert(sum(t0(:)), 100, 0.01);
  console = evalc("[d, U, W, phi] = mixflow(ones(4, 4, 3), ones(4, 4, 3), 1, 1, 1, 1, 1e-2, 1e-2, 1e-3, 5, 1, 1);");
  assert(size(W), [4, 4, 3]);
  L = cat(3, [0 1 0; 1 0 0; 0 0 0], [0 0 1; 0 0 0; 1 0 0]);
  rho = repmat(reshape(eye(3), [1, 1, 3, 3]), [2, 2]);
  console = evalc("[d, U, W, Phi] = symflow(rho, rho, L, 1, 1e-2, 1e-3, 1e-3, 5, 1, 1);");
  assert(size(W), [2, 2, 3, 3, 2]);
  console = evalc("[d, U, W, Phi] = hermflow(complex(rho), rho, L, 1, 1e-2, 1e-3, 1e-3, 5, 1, 1);");
  assert(size(Phi), [2, 2, 3, 3]);
  lines = strsplit(strtrim(evalc("symbolprobe")), "\n");
  assert(numel(lines), 14);
end

% The example of every help text, pasted as it stands into a session in an empty folder.
function runs_every_help_example(names)
  home = pwd();
  work = tempname();
  mkdir(work);
  cd(work);
  setting = getenv("GRIDFLOW_THREADS");
  unwind_protect
    for k = 1:numel(names)
      lines = strsplit(help(names{k}), "\n");
      first = find(! cellfun(@isempty, regexp(lines, "^\\s*Example", "once")), 1);
      last = first;
      % The example's lines are indented past its heading.
      while (last < numel(lines) && ! isempty(regexp(lines{last + 1}, "^\\s{5,}\\S", "once")))
        last = last + 1;
      end
      code = strjoin(lines(first + 1:last), "\n");
      assert(! isempty(strtrim(code)), "%s: an empty example", names{k});
      try
        run_pasted(code);
      catch failure
        error("the example of %s fails: %s", names{k}, failure.message);
      end
    end
  unwind_protect_cleanup
    % gridflow_threads' example takes 4 threads: the count as it was.
    if (isempty(setting))
      gridflow_threads([]);
    else
      gridflow_threads(str2double(setting));
    end
    cd(home);
    confirm_recursive_rmdir(false, "local");
    rmdir(work, "s");
  end_unwind_protect
end

% Code run in a workspace of its own, its output kept off the log.
function run_pasted(code)
  evalc(code);
end

% The package's own functions and an example, as a user runs them: from a folder of their own.
function runs_the_functions()
  home = pwd();
  work = tempname();
  mkdir(work);
  cd(work);
  unwind_protect
    setting = gridflow_threads();
    assert(gridflow_threads(2), 2);
    gridflow_threads([]);
    assert(gridflow_threads(), setting);
    rho0 = image_density((1:16)' * ones(1, 16), 8, 0.1);
    rho1 = image_density(ones(16, 1) * (1:16), 8, 0.1);
    assert(abs(sum(rho0(:)) - 1) < 1e-12);
    evalc("[dist, report] = converged_distance('plainflow', rho0, rho1, 1e-3);");
    assert(report.converged && dist > 0);
    output = evalc("image_example");
    assert(! isempty(regexp(output, "dist = [0-9.]+", "once")));
    assert(exist(fullfile(work, "image_example.png"), "file") == 2);
  unwind_protect_cleanup
    cd(home);
    confirm_recursive_rmdir(false, "local");
    rmdir(work, "s");
  end_unwind_protect
end
