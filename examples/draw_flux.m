function draw_flux(field, flux_first, flux_second, heading)
%DRAW_FLUX  A scalar field on the unit square with a flux drawn over it as arrows.
%   FIELD, FLUX_FIRST and FLUX_SECOND are n x n; the flux runs along the first
%   index (x) and the second (y). About 20 arrows a side are
%   drawn; a field with negative values has zero as its middle colour, one
%   without runs from zero up; a colour bar gives the scale.
  n = size(field, 1);
  axis_values = linspace(0, 1, n);
  imagesc(axis_values, axis_values, field');
  axis xy image;
  colormap(jet(64));
  limit = max(abs(field(:)));
  if limit > 0 && any(field(:) < 0)
    caxis([-limit, limit]);   % zero in the middle of the colour scale
  elseif limit > 0
    caxis([0, limit]);
  end
  hold on;
  k = 1:max(1, round(n / 20)):n;
  [x, y] = ndgrid(axis_values(k));
  quiver(x, y, flux_first(k, k), flux_second(k, k), 1.5, 'k');
  hold off;
  colorbar('fontsize', 8);
  label_panel(heading);
end
