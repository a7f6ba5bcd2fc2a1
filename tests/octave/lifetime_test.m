function lifetime_test(calls, rounds)
  % Repetition: calls (100 or more) of every module in one session, one in ten refused, keep the
  % resident size flat. Lifetime: the six modules cleared in random orders and called again, round after
  % round, still give the same results and console lines, captured by evalc.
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

  for k = 1:rows(modules)
    [name, outputs, args] = modules{k, :};
    for call = 1:calls
      if (call == 10)
        at_ten = resident_kib();
      elseif (call == 100)
        at_hundred = resident_kib();
      end
      if (mod(call, 10) == 0 && outputs > 0)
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
    at_end = resident_kib();
    printf("%s: resident size %d KiB at call 10, %d KiB at call %d\n", name, at_ten, at_end, calls);
    % The allocator settles within the first hundred calls of large buffers; after it, nothing grows.
    assert(at_end - at_hundred < 1024, "%s grew by %d KiB after call 100", name, at_end - at_hundred);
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
