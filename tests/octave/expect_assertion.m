function expect_assertion(call, module, condition)
  % Runs call, asking for one output, which must end with the assertion report for condition.
  try
    result = call();
  catch failure
    prefix = sprintf("%s: Assertion failed: %s, at line ", module, condition);
    assert(strncmp(failure.message, prefix, numel(prefix)), failure.message);
    assert(! isempty(regexp(failure.message, 'of file "[^"]+"\.\nerror$', "once")), failure.message);
    return;
  end
  error("test:expect_assertion", "no assertion; expected: %s", condition);
end
