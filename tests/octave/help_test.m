function help_test()
  % help of every module prints its own text, and calling the name still runs the module.
  calls = {"plainflow", "DIST = PLAINFLOW(RHO0, RHO1, MU, TAU, MAXITER, NORMTYPE)";
           "fracflow", "[DIST, M, PHI, T_RHO0, T_RHO1] = FRACFLOW(...)";
           "mixflow", "[DIST, U, W, PHI] = MIXFLOW(...)";
           "symflow", "[DIST, U, W, PHI] = SYMFLOW(...)";
           "hermflow", "[DIST, U, W, PHI] = HERMFLOW(...)";
           "symbolprobe", "SYMBOLPROBE writes"};
  for k = 1:rows(calls)
    [name, form] = calls{k, :};
    text = help(name);
    assert(! isempty(strfind(text, form)), "%s: no call form in its help", name);
    assert(! isempty(strfind(text, "Example")), "%s: no example in its help", name);
    if (! strcmp(name, "symbolprobe"))
      assert(! isempty(regexp(text, "Step sizes: .*converge", "once")), "%s: no step sizes", name);
      assert(! isempty(strfind(text, "error:error")), "%s: no refusals", name);
      assert(! isempty(strfind(text, "_RESIDUAL(")), "%s: no convergence check", name);
    end
    [~, ~, extension] = fileparts(which(name));
    assert(strcmp(extension, ".mex"), "%s: the help text shadows the module", name);
  end
  for name = {"flow_residual", "mixflow_residual", "matrixflow_residual"}
    assert(! isempty(strfind(help(name{1}), "Example")), "%s: no help", name{1});
  end
end
