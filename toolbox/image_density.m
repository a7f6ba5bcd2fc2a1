function rho = image_density(picture, n, floor_fraction)
%IMAGE_DENSITY  A density of unit mass on the n x n grid from an image or a matrix.
%   RHO = IMAGE_DENSITY(PICTURE, N) is the n x n density whose mass follows the
%   brightness of PICTURE: an m x k matrix (grey values, any real class, such
%   as IMREAD returns), an m x k x 3 array (RGB, made grey as
%   0.2989 R + 0.5870 G + 0.1140 B) or an m x k x 4 array (RGBA: its colour,
%   the alpha dropped). Each axis is resampled to N, a power of two
%   from 1 to 4096, by averaging: every grid cell takes the mean over the part of
%   the picture it covers (pixels cut by a cell's edge count by the share they
%   have in it). The result is non-negative and sums to 1.
%
%   The first grid index is the picture's row, from the top, the second its
%   column, from the left: RHO(i, j) covers the same place as PICTURE(i, j)
%   does after resampling, so IMAGESC(RHO) shows the picture upright. A picture
%   that is not square is stretched to the square grid: crop it first to keep
%   its proportions.
%
%   RHO = IMAGE_DENSITY(PICTURE, N, FLOOR) adds FLOOR times the mean grey
%   value everywhere before the mass is made 1, so that black regions are not
%   empty (empty regions slow the solvers' convergence). FLOOR is 0 by default.
%
%   Example
%     images = fullfile(fileparts(which('image_example')), 'images');  % the package's
%     rho0 = image_density(imread(fullfile(images, 'camera.pgm')), 64, 0.01);
%     rho1 = image_density(imread(fullfile(images, 'astronaut.pgm')), 64, 0.01);
%     dist = converged_distance('plainflow', rho0, rho1, 1e-3);
%
%   See also CONVERGED_DISTANCE, PLAINFLOW.
  if nargin < 3
    floor_fraction = 0;
  end
  if ~(isscalar(n) && any(n == 2.^(0:12)))
    error('image_density: N is a power of two from 1 to 4096');
  end
  if ~(isscalar(floor_fraction) && isreal(floor_fraction) && floor_fraction >= 0 ...
       && isfinite(floor_fraction))
    error('image_density: FLOOR is a number of at least 0');
  end
  if ischar(picture)
    error('image_density: PICTURE is the picture, not its file name: read it first (imread)');
  end
  if ~(isnumeric(picture) || islogical(picture)) || ~isreal(picture) || isempty(picture) ...
     || ndims(picture) > 3 || ~any(size(picture, 3) == [1, 3, 4])
    error('image_density: PICTURE is a real m x k matrix, or an m x k x 3 (RGB) or m x k x 4 (RGBA) array');
  end
  grey = double(picture(:, :, 1:min(3, end)));
  if size(grey, 3) == 3
    grey = 0.2989 * grey(:, :, 1) + 0.5870 * grey(:, :, 2) + 0.1140 * grey(:, :, 3);
  end
  if any(~isfinite(grey(:))) || any(grey(:) < 0)
    error('image_density: PICTURE has negative or non-finite values');
  end
  grey = averaging(size(grey, 1), n) * grey * averaging(size(grey, 2), n)';
  grey = grey + floor_fraction * mean(grey(:));
  total = sum(grey(:));
  if total == 0
    error('image_density: PICTURE is black everywhere: give a FLOOR');
  end
  rho = grey / total;
end

% The n x m matrix that averages m values over n equal cells: entry (r, p) is the share of cell
% r that pixel p covers, for pixel p over [p-1, p] and cell r over [(r-1)m/n, rm/n].
function A = averaging(m, n)
  cell_edges = (0:n) * m / n;
  A = zeros(n, m);
  for r = 1:n
    first = floor(cell_edges(r)) + 1;
    last = min(m, ceil(cell_edges(r + 1)));
    for p = first:last
      A(r, p) = min(p, cell_edges(r + 1)) - max(p - 1, cell_edges(r));
    end
    A(r, :) = A(r, :) / (cell_edges(r + 1) - cell_edges(r));
  end
end
