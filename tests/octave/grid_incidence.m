function incidence = grid_incidence(n)
  % The incidence matrix of the n x n grid graph: a column per edge, +1 at the point it leaves
  % (i, j) and -1 at the point it enters, (i+1, j) for the edges along the first index, then
  % (i, j+1) for those along the second.
  N = n * n;
  index = reshape(1:N, n, n);
  tail = [reshape(index(1:n-1, :), [], 1); reshape(index(:, 1:n-1), [], 1)];
  head = [reshape(index(2:n, :), [], 1); reshape(index(:, 2:n), [], 1)];
  E = numel(tail);
  incidence = sparse([tail; head], [1:E, 1:E]', [ones(E, 1); -ones(E, 1)], N, E);
end
