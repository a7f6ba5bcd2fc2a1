function threads_test()
  % The CPU flavour's threads follow gridflow_threads and the environment variable it sets,
  % read anew whenever a module's workers start: a call that wakes its workers leaves the
  % process with the configured count less one (the calling thread works too) more threads.
  % At n = 128 every call does: a launch's work is several times what waking a worker costs,
  % however fast the moment (Octave keeps the module loaded, and what its launches cost).
  [m0, m1, L] = matrix_densities(128, false);
  call = @() symflow(m0, m1, L, 1, 0.01, 0.01, 0.1, 20, 1, 1);
  clear symflow
  base = threads();
  for count = [3, 1, 2]
    assert(gridflow_threads(count) == count);
    evalc("d = call();");
    assert(threads() - base == count - 1, "%d threads configured, %d more running", count, threads() - base);
  end
  setenv("GRIDFLOW_THREADS", "4");
  clear symflow
  evalc("d = call();");
  assert(threads() - base == 3, "GRIDFLOW_THREADS=4 left %d more threads", threads() - base);
  assert(gridflow_threads() == 4);
  for unusable = {"0", "2000", "two", "3.5"}
    setenv("GRIDFLOW_THREADS", unusable{1});
    assert(gridflow_threads() == nproc(), "GRIDFLOW_THREADS=%s is not the processor count", unusable{1});
  end
  assert(gridflow_threads([]) == nproc());
  evalc("d = call();");
  assert(threads() - base == nproc() - 1);
  % 0 returns to the processors as [] does, and as Python's gridflow.threads(0).
  assert(gridflow_threads(2) == 2);
  assert(gridflow_threads(0) == nproc() && isempty(getenv("GRIDFLOW_THREADS")));
  evalc("d = call();");
  assert(threads() - base == nproc() - 1, "gridflow_threads(0) left %d more threads", threads() - base);
  for refused = {1.5, -2, [1, 2], 2000}
    expect_error(@() gridflow_threads(refused{1}), "", "gridflow_threads: the count is a whole number from 1 to 1024, or 0");
  end
end

function count = threads()
  status = fileread("/proc/self/status");
  count = str2double(regexp(status, 'Threads:\s*(\d+)', "tokens", "once"){1});
end
