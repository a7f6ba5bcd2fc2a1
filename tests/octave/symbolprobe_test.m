function symbolprobe_test()
  % Two calls in a row, with inputs or without, print the same fourteen lines each.
  expected = [{"point 1", "point 2", "got here?", "point 3"}, arrayfun(@num2str, 0:9, "UniformOutput", false)];
  for k = 1:2
    console = evalc("symbolprobe(1, 'ignored');");
    assert(strsplit(strtrim(console), "\n"), expected);
  end
  assert(strsplit(strtrim(evalc("symbolprobe")), "\n"), expected);
end
