function every_module_session(rounds)
  % Calls every module on valid inputs, on refused ones and on ones that end with an assertion
  % report, each with one output and with all, rounds times: the session a memory checker
  % watches.
  [p0, p1] = unit_peak_densities(32);
  [s0, s1] = species_densities(4);
  [m0, m1, L] = matrix_densities(4, false);
  [h0, h1, K] = matrix_densities(4, true);
  calls = {
    3, @() plainflow(p0(1:8, 1:8), p1(1:8, 1:8), 0.01, 1, 3, 1);
    3, @() plainflow(p0, p1, 0.01, 1, 3, 2);
    3, @() plainflow(p0, single(p1), 0.01, 1, 3, 1);
    3, @() plainflow(p0, p1, 0.01, 1, 3, 5);
    5, @() fracflow(p0, p1, 10, 0.05, 1, 0.1, 12, true, 1);
    5, @() fracflow(p0, p1, 10, 0.05, 1, 0.1, 3, false, 2);
    5, @() fracflow(p0, p1, "10", 0.05, 1, 0.1, 3, false, 2);
    5, @() fracflow(p0(1:16, 1:16), p1(1:16, 1:16), 10, 0.05, 1, 0.1, 3, false, 2);
    4, @() mixflow(s0, s1, 1, 2, 1, 1, 0.01, 0.1, 0.1, 3, 3, 2);
    4, @() mixflow(s0, s1, 1, 1, 1, 1, 0.01, 0.1, 0.1, 3, 1, 1);
    4, @() mixflow(s0, s1(:, :, 1:2), 1, 1, 1, 1, 0.01, 0.1, 0.1, 3, 1, 1);
    4, @() mixflow(s0, s1, 1, 1, 1, 1, 0.01, 0.1, 0.1, 3, 4, 1);
    4, @() symflow(m0, m1, L, 1, 0.01, 0.01, 0.1, 3, 1, 2);
    4, @() symflow(m0, m1, L, 1, 0.01, 0.01, 0.1, 3, 2, 1);
    4, @() symflow(m0, m1, L(:, :, 1), 1, 0.01, 0.01, 0.1, 3, 1, 1);
    4, @() symflow(m0, m1, L, 1, 0.01, 0.01, 0.1, 3, 3, 1);
    4, @() hermflow(h0, h1, K, 1, 0.01, 0.01, 0.1, 3, 2, 2);
    4, @() hermflow(h0, m1, L, 1, 0.01, 0.01, 0.1, 3, 1, 1);
    4, @() hermflow(h0, h1, {K}, 1, 0.01, 0.01, 0.1, 3, 1, 1);
    4, @() hermflow(h0, h1, K, 1, 0.01, 0.01, 0.1, 3, 0, 1);
  };
  for round = 1:rounds
    for k = 1:rows(calls)
      [all_outputs, call] = calls{k, :};
      for count = [1 all_outputs]
        results = cell(1, count);
        try
          evalc("[results{:}] = call();");
        catch
        end
      end
    end
    evalc("symbolprobe();");
  end
  disp("session done");
end
