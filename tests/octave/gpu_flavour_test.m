function gpu_flavour_test(probe)
  % The GPU flavour, where probe tells what a first allocation gives: without a usable device
  % each module prints what to do (or the runtime's text, for other failures) and ends with the
  % assertion report; with one they behave as a user expects.
  [~, status] = system(probe);
  status = strtrim(status);
  if (strcmp(status, "no error"))
    plainflow_usage_test();
    fracflow_usage_test();
    mixflow_usage_test();
    symbolprobe_test();
    symflow_usage_test();
    return;
  end
  calls = {"plainflow", "d = plainflow(eye(4), eye(4), 1e-3, 1, 2, 1);";
           "fracflow", "d = fracflow(ones(32), ones(32), 100, 1e-3, 1, 1, 2, false, 1);";
           "mixflow", "d = mixflow(ones(4, 4, 3), ones(4, 4, 3), 1, 1, 1, 1, 1e-3, 1e-3, 1, 2, 1, 1);";
           "symflow", "d = symflow(ones(4, 4, 3, 3), ones(4, 4, 3, 3), ones(3, 3, 2), 1, 1, 1, 1, 2, 1, 1);";
           "hermflow", "d = hermflow(ones(4, 4, 3, 3), ones(4, 4, 3, 3), ones(3, 3, 2), 1, 1, 1, 1, 2, 1, 1);";
           "symbolprobe", "symbolprobe();"};
  % Without the driver or a device a module says what to do instead of the runtime's words.
  expected = status;
  if (any(strcmp(status, {"CUDA driver version is insufficient for CUDA runtime version", ...
                          "no CUDA-capable device is detected"})))
    expected = "no NVIDIA driver or GPU found; the CPU flavour is gridflow_flavour('cpu')";
  end
  for k = 1:rows(calls)
    message = "";
    console = evalc(calls{k, 2}, "message = lasterr();");
    lines = strsplit(strtrim(console), "\n");
    assert(lines{end}, expected);
    prefix = sprintf("%s: Assertion failed: false, at line ", calls{k, 1});
    assert(strncmp(message, prefix, numel(prefix)), message);
    assert(message(end-5:end), "\nerror");
  end
end
