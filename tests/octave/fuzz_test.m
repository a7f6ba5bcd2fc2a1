function fuzz_test(module, calls, seed, log_file)
  % Calls module with seeded random argument lists: every class, empty arrays, wrong counts,
  % shapes and sizes, NaN, Inf and huge scalars, 0 to 6 outputs. Each call must return outputs
  % of the documented shapes or fail with "error:error" or the assertion report. Every call is
  % written to log_file before it is made, so that a crash names the call that caused it.
  rand("state", seed);
  spec = module_spec(module);
  log = fopen(log_file, "w");
  tally = struct("returned", 0, "refused", 0, "asserted", 0, "unreturned", 0);
  longest = 0;
  slowest = 0;
  for call = 1:calls
    [args, nlhs] = random_call(spec);
    fprintf(log, "%d: [%d outputs] = %s(%s)\n", call, nlhs, module, describe(args));
    fflush(log);
    outputs = cell(1, nlhs);
    started = tic;
    try
      if (nlhs == 0)
        evalc("feval(module, args{:});");
      else
        evalc("[outputs{:}] = feval(module, args{:});");
      end
      outcome = "returned";
      check_outputs(spec, args, outputs, call);
    catch failure
      if (strcmp(failure.identifier, "fuzz:shape"))
        rethrow(failure);
      end
      outcome = classify(failure, module, nlhs, call);
    end
    if (toc(started) > longest)
      [longest, slowest] = deal(toc(started), call);
    end
    tally.(outcome) += 1;
  end
  fclose(log);
  printf("%s: %d calls fuzzed (seed %d): %d returned, %d refused, %d assertion reports, %d asked for outputs it has not; longest call %.2f s (call %d)\n",
         module, calls, seed, tally.returned, tally.refused, tally.asserted, tally.unreturned, longest, slowest);
  % The generator must reach past the argument checks often enough to exercise the solvers.
  assert(tally.returned >= calls / 20, "too few calls returned: %d", tally.returned);
end

function spec = module_spec(module)
  spec.name = module;
  spec.complex = false;
  switch (module)
    case "plainflow"
      spec.outputs = 3;
      spec.valid = @() plain_arguments(random_n([1 2 4 8 16 256], 0.02));
      spec.sizes = @(args, n) {[1 1], [n n 2], [n n]};
    case "fracflow"
      spec.outputs = 5;
      spec.valid = @() partial_arguments(random_n([32 64 16 256], 0.02));
      spec.sizes = @(args, n) {[1 1], [n n 2], [n n], [n n], [n n]};
    case "mixflow"
      spec.outputs = 4;
      spec.valid = @() species_arguments(random_n([1 2 4 8 16 256], 0.02));
      spec.sizes = @(args, n) {[1 1], [n n 3 2], [n n 3], [n n 3]};
    case {"symflow", "hermflow"}
      spec.outputs = 4;
      spec.complex = strcmp(module, "hermflow");
      spec.valid = @() matrix_arguments(random_n([1 2 4 8 16 256], 0.01), spec.complex);
      spec.sizes = @(args, n) {[1 1], [n n 3 3 2], [n n 3 3 size(args{3}, 3)], [n n 3 3]};
    case "symbolprobe"
      spec.outputs = 0;
      spec.valid = @() {};
      spec.sizes = @(args, n) {};
    otherwise
      error("fuzz:module", "no such module: %s", module);
  end
end

% One of the sizes, the last ones (the large grids) drawn with the given probability in all.
function n = random_n(sizes, large)
  if (rand() < large)
    n = sizes(end);
  else
    n = sizes(randi(numel(sizes) - 1));
  end
end

% Iteration counts that keep a valid call short; the huge ones convert to negative counts.
function count = iterations()
  counts = [0 1 2 3 12 -5 2.5 1e12 2^31 NaN Inf];
  count = counts(randi(numel(counts)));
end

function args = plain_arguments(n)
  args = {rand(n), rand(n), 0.01, 1, iterations(), randi(2)};
end

function args = partial_arguments(n)
  warm = {true, false, 1};
  args = {rand(n), rand(n), 0.3 * n^2 * rand(), 0.05, 1, 0.1, iterations(), ...
          warm{randi(3)}, randi(2)};
end

function args = species_arguments(n)
  args = {rand(n, n, 3), rand(n, n, 3), 1, 2, 0.5, 1, 0.01, 0.1, 0.1, iterations(), ...
          randi(3), randi(2)};
end

function args = matrix_arguments(n, complex_values)
  ell = randi([2 3]);
  if (rand() < 0.004)
    % A stack of a million members: refused beside a large grid, computed beside a point.
    n = [1 64](randi(2));
    ell = 1e6;
  end
  members = repmat(eye(3), [1 1 ell]);
  members(:, :, 1:2) = rand(3, 3, 2);
  rho0 = rand(n, n, 3, 3);
  rho1 = rand(n, n, 3, 3);
  if (complex_values && rand() < 0.8)
    rho0 = complex(rho0, rand(n, n, 3, 3));
    members = complex(members, 0.1);
  end
  args = {rho0, rho1, members, 0.5, 0.01, 0.01, 0.1, iterations(), randi(3), randi(2)};
end

function [args, nlhs] = random_call(spec)
  args = spec.valid();
  if (rand() < 0.1)
    count = randi([0 numel(args) + 2]);
    args(end + 1:count) = {junk(1)};
    args = args(1:count);
  end
  mutations = [0 0 0 1 1 1 1 2 2 3](randi(10));
  for m = 1:min(mutations, numel(args))
    k = randi(numel(args));
    args{k} = junk(args{k});
  end
  draw = rand();
  if (draw < 0.4)
    nlhs = 1;
  elseif (draw < 0.7)
    nlhs = spec.outputs;
  else
    nlhs = randi([0 6]);
  end
end

% A value put in place of x: another class, shape, size or content.
function value = junk(x)
  p = 2^randi([0 5]);
  if (! (isnumeric(x) || islogical(x)))
    x = rand(p);
  end
  switch (randi(12))
    case 1
      scalars = [NaN Inf -Inf 0 -0 -1 1 2 3 0.5 2.5 1e12 -1e12 2^31 2^32 -2^31 realmax ...
                 -realmax realmin eps 1e-30 1e30];
      value = scalars(randi(numel(scalars)));
    case 2
      classes = {"single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", ...
                 "uint64", "logical", "char"};
      value = cast_to(x, classes{randi(numel(classes))});
    case 3
      value = complex(double(x), 1);
    case 4
      value = sparse(rand(p) > 0.5);
    case 5
      value = {x};
    case 6
      value = struct("value", {x});
    case 7
      value = @sin;
    case 8
      empties = {[], zeros(0, 1), zeros(1, 0), zeros(0, 3, 3), single([]), {}, "", struct([])};
      value = empties{randi(numel(empties))};
    case 9
      % A first dimension that is a power of two with fewer elements than it implies, among
      % other wrong shapes.
      shapes = {[p 1], [p max(p / 2, 1)], [p p 2], [p p 3 2], [3 3], [5 5 3], [p p 3 3], ...
                [3 3 randi(4)], [3 3 1], [p p 3 3 2], [1 p], [p p 1 3]};
      value = rand(shapes{randi(numel(shapes))});
    case 10
      fills = [NaN Inf -Inf -1 0 1e39];
      value = fills(randi(numel(fills))) * ones(size(x));
    case 11
      value = double(x);
      if (! isempty(value))
        value(randi(numel(value))) = NaN;
      end
    case 12
      value = -double(x);
  end
end

function value = cast_to(x, class_name)
  x = full(real(x));
  x(isnan(x)) = 0;
  if (strcmp(class_name, "logical"))
    value = x != 0;
  elseif (strcmp(class_name, "char"))
    value = char(65 + mod(abs(round(max(min(double(x), 1e6), -1e6))), 26));
  else
    value = cast(x, class_name);
  end
end

function check_outputs(spec, args, outputs, call)
  if (strcmp(spec.name, "symbolprobe"))
    return;
  end
  n = size(args{1}, 1);
  sizes = spec.sizes(args, n);
  for k = 1:numel(outputs)
    value = outputs{k};
    if (! (isa(value, "double") && ! issparse(value) && isequal(size(value), sizes{k}) &&
           (spec.complex || isreal(value))))
      error("fuzz:shape", "call %d: output %d is a %s of size %s, expected a double of size %s",
            call, k, class(value), mat2str(size(value)), mat2str(sizes{k}));
    end
  end
end

function outcome = classify(failure, module, nlhs, call)
  report = sprintf("%s: Assertion failed: ", module);
  unreturned = {"value on right hand side of assignment is undefined", ...
                "element number 1 undefined in return list"};
  if (strcmp(failure.identifier, "error:error") && strncmp(failure.message, [module ": "], numel(module) + 2))
    outcome = "refused";
  elseif (strncmp(failure.message, report, numel(report)) &&
          ! isempty(regexp(failure.message, 'of file "[^"]+"\.\nerror$', "once")))
    outcome = "asserted";
  elseif (strcmp(module, "symbolprobe") && nlhs > 0 && any(strcmp(failure.message, unreturned)))
    % The probe returns nothing; Octave itself refuses to assign what it did not return.
    outcome = "unreturned";
  else
    error("fuzz:unexpected", "call %d: unexpected error (%s): %s", call, failure.identifier, failure.message);
  end
end

function text = describe(args)
  text = "";
  for k = 1:numel(args)
    if (k > 1)
      text = [text ", "];
    end
    text = [text describe_one(args{k})];
  end
end

function text = describe_one(x)
  shape = sprintf("%dx", size(x));
  text = [class(x) " " shape(1:end - 1)];
  if (isnumeric(x) && iscomplex(x))
    text = [text " complex"];
  end
  if (issparse(x))
    text = [text " sparse"];
  end
  if ((isnumeric(x) || islogical(x)) && isscalar(x))
    text = [text " " sprintf("%.17g", double(x))];
  elseif (isnumeric(x) && ! isempty(x) && any(! isfinite(x(:))))
    text = [text " with non-finite values"];
  end
end
