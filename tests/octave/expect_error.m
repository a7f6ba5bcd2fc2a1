function expect_error(call, identifier, message)
  % Runs call, asking for one output, which must fail with this identifier (empty: any) and
  % this message.
  try
    result = call();
  catch failure
    if (! isempty(identifier))
      assert(failure.identifier, identifier);
    end
    assert(failure.message, message);
    return;
  end
  error("test:expect_error", "no error; expected: %s", message);
end
