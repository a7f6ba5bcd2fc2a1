function lifetime_test(calls, rounds, tools)
  % Repetition: calls (100 or more) of every module in one session, one in ten refused, keep no
  % memory: what the process holds from malloc does not grow over the second half of the calls
  % (a module that keeps 4 KiB a call, run the same way, must fail that). The resident size is
  % no measure of it: the allocator settles for hundreds of calls, at its own pace under load.
  % Lifetime: the six modules cleared in random orders and called again, round after round,
  % still give the same results and console lines, captured by evalc.
  addpath(tools);
  [p0, p1] = unit_peak_densities(32);
  % Large enough for the CPU flavour to start its worker threads.
  [q0, q1] = unit_peak_densities(256);
  [s0, s1] = species_densities(4);
  [m0, m1, L] = matrix_densities(4, false);
  [h0, h1, K] = matrix_densities(4, true);
  modules = {
    "plainflow", 3, {q0, q1, 0.01, 1, 3, 2};
    "fracflow", 5, {p0, p1, 10, 0.05, 1, 0.1, 3, false, 1};
    "mixflow", 4, {s0, s1, 1, 2, 1, 1, 0.01, 0.1, 0.1, 3, 3, 2};
    "symflow", 4, {m0, m1, L, 1, 0.01, 0.01, 0.1, 3, 1, 2};
    "hermflow", 4, {h0, h1, K, 1, 0.01, 0.01, 0.1, 3, 2, 1};
    "symbolprobe", 0, {};
  };
  without_modules = threads();

  % A leak of 4 KiB a call keeps at least 4096 bytes a call. The bound leaves the host a quarter
  % of that: Octave 7's MEX layer itself keeps about 270 bytes a hermflow call (the dimensions
  % of a complex input that mxGetPi converts after mxGetDimensions has read them).
  bound = 1024;
  leak = growth_per_call("leaky_module", 1, {}, calls);
  assert(leak >= 4096, "a leak of 4 KiB a call shows as %g bytes a call", leak);
  for k = 1:rows(modules)
    [name, outputs, args] = modules{k, :};
    growth = growth_per_call(name, outputs, args, calls);
    printf("%s: %g bytes a call held from malloc over calls %d to %d\n", name, growth, calls / 2, calls);
    assert(growth < bound, "%s keeps %g bytes a call", name, growth);
  end

  [first_results, first_lines] = call_each(modules);
  most = threads();
  for round = 1:rounds
    for k = randperm(rows(modules))
      clear(modules{k, 1});
    end
    % Clearing a module joins its worker threads.
    assert(threads() == without_modules, "round %d: %d threads", round, threads());
    order = randperm(rows(modules));
    [results, lines] = call_each(modules(order, :));
    assert(isequal(results, first_results(order)), "round %d: other results", round);
    assert(isequal(lines, first_lines(order)), "round %d: other console lines", round);
    most = max(most, threads());
  end
  printf("%d rounds of clearing all six modules and calling them again: %d threads with the modules loaded, %d without; resident size %d KiB\n",
         rounds, most, without_modules, resident_kib());
  assert(most > without_modules);
end

% Each module's outputs and console lines, the lines that report times left out.
function [results, lines] = call_each(modules)
  results = cell(1, rows(modules));
  lines = results;
  for k = 1:rows(modules)
    [name, outputs, args] = modules{k, :};
    results{k} = cell(1, outputs);
    console = evalc("[results{k}{:}] = feval(name, args{:});");
    shown = strsplit(strtrim(console), "\n");
    lines{k} = shown(cellfun(@isempty, regexp(shown, "runtime|per iteration", "once")));
    assert(! isempty(lines{k}{1}), "%s printed nothing", name);
  end
end

% The growth, in bytes a call, of what the process holds from malloc over the second half of
% calls calls of name (every tenth refused for a wrong number of inputs).
function growth = growth_per_call(name, outputs, args, calls)
  half = floor(calls / 2);
  for call = 1:calls
    if (call == half)
      at_half = heap_in_use();
    end
    if (mod(call, 10) == 0 && numel(args) > 0)
      try
        evalc("feval(name, args{1:end - 1});");
      catch failure
        assert(failure.message, [name ": wrong number of inputs."]);
      end
    else
      results = cell(1, outputs);
      evalc("[results{:}] = feval(name, args{:});");
    end
  end
  growth = (heap_in_use() - at_half) / (calls - half);
end

function kib = resident_kib()
  kib = status_field("VmRSS");
end

function count = threads()
  count = status_field("Threads");
end

function value = status_field(name)
  status = fileread("/proc/self/status");
  value = str2double(regexp(status, [name ':\s*(\d+)'], "tokens", "once"){1});
end
