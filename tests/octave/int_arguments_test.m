function int_arguments_test()
  % Every count and selector that a module truncates to int: values that are not finite or lie
  % outside int are refused, naming the argument, before the module prints or allocates
  % anything; values inside int behave as they always have.
  [p0, p1] = unit_peak_densities(32);
  [s0, s1] = species_densities(4);
  [m0, m1, L] = matrix_densities(4, false);
  [h0, h1, K] = matrix_densities(4, true);
  % Each module's good arguments and the positions of its int arguments.
  modules = {
    "plainflow", {p0, p1, 0.01, 1, 3, 2}, {5, "maxIter"; 6, "normType"};
    "fracflow", {p0, p1, 10, 0.05, 1, 0.1, 3, false, 1}, {5, "nu"; 7, "maxIter"; 9, "normType"};
    "mixflow", {s0, s1, 1, 2, 1, 1, 0.01, 0.1, 0.1, 3, 3, 2}, ...
      {10, "maxIter"; 11, "normType"; 12, "normTypeW"};
    "symflow", {m0, m1, L, 1, 0.01, 0.01, 0.1, 3, 1, 2}, ...
      {8, "maxIter"; 9, "normType"; 10, "normTypeW"};
    "hermflow", {h0, h1, K, 1, 0.01, 0.01, 0.1, 3, 2, 1}, ...
      {8, "maxIter"; 9, "normType"; 10, "normTypeW"};
  };
  refused = [2^31, -2^31 - 1, 5e9, 1e12, -1e12, Inf, -Inf, NaN];
  range = "must be finite and within the int range (-2147483648 to 2147483647 after truncation).";
  for k = 1:rows(modules)
    [name, args, ints] = modules{k, :};
    for a = 1:rows(ints)
      [position, argument] = ints{a, :};
      for value = refused
        given = args;
        given{position} = value;
        console = evalc("failure = refusal(name, given);");
        assert(failure.identifier, "error:error");
        assert(strcmp(failure.message, sprintf("%s: %s %s", name, argument, range)), ...
               "%s = %g: %s", argument, value, failure.message);
        assert(isempty(console), "%s printed before refusing %s = %g", name, argument, value);
      end
    end

    % Inside int: the ends of the range truncate into it, and no iterations (zero or negative
    % maxIter) give zero outputs.
    iterations = ints{strcmp(ints(:, 2), "maxIter"), 1};
    for value = [0, -1, -2147483648.5]
      given = args;
      given{iterations} = value;
      outputs = cell(1, 2);
      evalc("[outputs{:}] = call_full(name, given);");
      assert(outputs{1} == 0, "%s, maxIter %g: dist %g", name, value, outputs{1});
      assert(all(outputs{2}(:) == 0), "%s, maxIter %g: a flux moved", name, value);
    end
    % A selector outside the table still ends at the assertion where it is first used.
    selector = ints{strcmp(ints(:, 2), "normType"), 1};
    given = args;
    given{selector} = 2147483647.9;
    expect_assertion(@() feval(name, given{:}), name, "false");
  end
end

function failure = refusal(name, args)
  try
    dist = feval(name, args{:});
  catch failure
    return;
  end
  error("test:int_arguments", "%s: no refusal", name);
end

% dist and the first flux, with all outputs asked for.
function [dist, flux] = call_full(name, args)
  outputs = cell(1, 5);
  count = struct("plainflow", 3, "fracflow", 5, "mixflow", 4, "symflow", 4, "hermflow", 4).(name);
  [outputs{1:count}] = feval(name, args{:});
  [dist, flux] = outputs{1:2};
end
