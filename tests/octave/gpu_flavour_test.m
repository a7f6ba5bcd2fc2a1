function gpu_flavour_test(probe)
  % The GPU flavour, where probe tells what a first allocation gives: without a usable device
  % the module prints the runtime's text for it and ends with the assertion report; with one it
  % behaves as a user expects.
  [~, status] = system(probe);
  status = strtrim(status);
  if (strcmp(status, "no error"))
    plainflow_usage_test();
    return;
  end
  message = "";
  console = evalc("d = plainflow(eye(4), eye(4), 1e-3, 1, 2, 1);", "message = lasterr();");
  lines = strsplit(strtrim(console), "\n");
  assert(lines(1:2), {"Allocating GPU memory", status});
  assert(strncmp(message, "plainflow: Assertion failed: false, at line ", 44), message);
  assert(message(end-5:end), "\nerror");
  assert(! exist("d", "var"));
end
