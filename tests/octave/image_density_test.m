function image_density_test()
  % image_density averages each axis onto the grid by the share of each pixel in each cell,
  % keeps the picture's rows as the first index, makes RGB grey, adds the floor, sums to one,
  % and refuses what it cannot make a density of.
  blocks = reshape(1:16, 4, 4);
  means = [mean(blocks(1:2, 1:2)(:)), mean(blocks(1:2, 3:4)(:)); mean(blocks(3:4, 1:2)(:)), mean(blocks(3:4, 3:4)(:))];
  assert(image_density(blocks, 2), means / sum(means(:)), 1e-15);
  % Cells of 1.5 pixels: the middle pixel counts half in each.
  three = magic(3);
  split = [1, 0.5, 0; 0, 0.5, 1] / 1.5;
  expected = split * three * split';
  assert(image_density(three, 2), expected / sum(expected(:)), 1e-15);
  % Every pixel counts in full, also between sizes that do not divide: a bright pixel moves
  % its whole share of the mass.
  picture = rand(37, 53);
  rho = image_density(picture, 16);
  assert(abs(sum(rho(:)) - 1) < 1e-12);
  assert(image_density(picture, 1), 1);
  brighter = picture;
  brighter(20, 30) += 1;
  gained = image_density(brighter, 16) * sum(brighter(:)) - rho * sum(picture(:));
  assert(abs(sum(gained(:)) - 1) < 1e-12);
  % Upward it repeats pixels.
  assert(image_density([1, 2; 3, 4], 4), kron([1, 2; 3, 4], ones(2)) / 40, 1e-15);
  % The first index is the picture's row from the top, the second its column.
  corner = zeros(64, 48);
  corner(1, end) = 255;
  rho = image_density(uint8(corner), 8);
  [i, j] = find(rho == max(rho(:)));
  assert([i, j], [1, 8]);
  rgb = cat(3, ones(4), 2 * ones(4), 3 * ones(4));
  rgb(1, 1, :) = [9, 0, 0];
  grey = 0.2989 * rgb(:, :, 1) + 0.5870 * rgb(:, :, 2) + 0.1140 * rgb(:, :, 3);
  assert(image_density(rgb, 4), grey / sum(grey(:)), 1e-15);
  % RGBA, as PNGs come: the colour alone.
  assert(image_density(cat(3, rgb, rand(4)), 4), image_density(rgb, 4));
  % The floor is a fraction of the mean grey value.
  assert(image_density([0, 0; 0, 4], 2, 1), [1, 1; 1, 5] / 8, 1e-15);

  refused = {
    {ones(8), 3}, "image_density: N is a power of two from 1 to 4096";
    {ones(8), 8192}, "image_density: N is a power of two from 1 to 4096";
    {ones(8), 4, -1}, "image_density: FLOOR is a number of at least 0";
    {ones(8), 4, Inf}, "image_density: FLOOR is a number of at least 0";
    {-ones(8), 4}, "image_density: PICTURE has negative or non-finite values";
    {[1, NaN; 1, 1], 2}, "image_density: PICTURE has negative or non-finite values";
    {ones(4, 4, 2), 2}, "image_density: PICTURE is a real m x k matrix, or an m x k x 3 (RGB) or m x k x 4 (RGBA) array";
    {"camera.pgm", 2}, "image_density: PICTURE is the picture, not its file name: read it first (imread)";
    {zeros(8), 4}, "image_density: PICTURE is black everywhere: give a FLOOR";
  };
  for k = 1:rows(refused)
    [args, message] = refused{k, :};
    expect_error(@() image_density(args{:}), "", message);
  end
end
