function memory_refusal_test(tools)
  % Run under an address-space limit (ulimit -v) far below what the call needs: hermflow on
  % 256 x 256 points with a stack of 1820 members needs 25.8 GB, and is refused with the bytes
  % needed and available before it takes any memory; the session goes on and the next call works.
  addpath(tools);
  n = 256;
  rho = zeros(n, n, 3, 3);
  rho(:, :, 1, 1) = 1 / n^2;
  L = repmat(eye(3), [1, 1, 1820]);
  held = heap_in_use();
  try
    dist = hermflow(rho, rho, L, 1, 0.01, 0.01, 0.1, 1, 1, 1);
    error("test:memory", "a call of 25.8 GB was accepted");
  catch failure
    assert(failure.identifier, "gridflow:outOfMemory");
    assert(! isempty(regexp(failure.message, ['^hermflow: not enough memory for this call: it needs 25\.8 GB ' ...
                        '\(25837202888 bytes\), [0-9.]+ GB \([0-9]+ bytes\) are available\.$'], "once")), ...
           failure.message);
  end
  assert(heap_in_use() - held < 1e6, "the refused call holds %d bytes", heap_in_use() - held);
  small = rho(1:4, 1:4, :, :);
  evalc("dist = hermflow(small, small, L(:, :, 1:2), 1, 0.01, 0.01, 0.1, 2, 1, 1);");
  assert(dist, 0);
end
