function label_panel(heading)
%LABEL_PANEL  Title and axis labels of an example's panel of the unit square.
%   The label of the second axis goes on the panels at the left edge of the
%   figure only, where it does not run into the panel beside it.
  title(heading, 'interpreter', 'none', 'fontsize', 10);
  set(gca, 'fontsize', 9, 'xtick', [0, 0.5, 1], 'ytick', [0, 0.5, 1]);
  xlabel('x (first index)');
  position = get(gca, 'position');
  if position(1) < 0.2
    ylabel('y (second index)');
  end
end
