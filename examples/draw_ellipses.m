function draw_ellipses(rho, heading)
%DRAW_ELLIPSES  A field of 3 x 3 matrices drawn as ellipses of their upper-left 2 x 2 blocks.
%   RHO is n x n x 3 x 3 (real parts are drawn). At each point the ellipse has
%   the eigenvectors of the block as axes and half-axes proportional to the
%   square roots of its eigenvalues, the largest in the field spanning most of a
%   grid spacing; its colour is the trace of the whole matrix.
  n = size(rho, 1);
  rho = real(rho);
  traces = rho(:, :, 1, 1) + rho(:, :, 2, 2) + rho(:, :, 3, 3);
  largest_trace = max(1e-300, max(abs(traces(:))));
  blocks = cell(n, n);
  largest_value = 1e-300;
  for r = 1:n
    for c = 1:n
      block = reshape(rho(r, c, 1:2, 1:2), 2, 2);
      [vectors, values] = eig((block + block') / 2);
      values = max(diag(values), 0);
      blocks{r, c} = vectors * diag(sqrt(values));
      largest_value = max([largest_value; values]);
    end
  end
  spacing = 1 / max(n - 1, 1);
  angle = linspace(0, 2 * pi, 40);
  circle = [cos(angle); sin(angle)];
  colours = jet(64);
  hold on;
  for r = 1:n
    for c = 1:n
      outline = blocks{r, c} * circle * (0.45 * spacing / sqrt(largest_value));
      centre = ([r, c] - 1) * spacing;
      shade = colours(1 + round(63 * max(0, min(1, traces(r, c) / largest_trace))), :);
      fill(centre(1) + outline(1, :), centre(2) + outline(2, :), shade, 'edgecolor', 'none');
    end
  end
  hold off;
  axis([-spacing, 1 + spacing, -spacing, 1 + spacing]);
  axis square;
  % The colour scale of the fills: the trace, from 0 to the largest.
  colormap(jet(64));
  caxis([0, largest_trace]);
  colorbar('fontsize', 8);
  label_panel(heading);
end
