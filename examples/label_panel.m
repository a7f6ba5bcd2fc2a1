function label_panel(heading)
%LABEL_PANEL  Title and axis labels of an example's panel of the unit square.
  title(heading, 'interpreter', 'none', 'fontsize', 10);
  set(gca, 'fontsize', 9);
  xlabel('x (first index)');
  ylabel('y (second index)');
end
